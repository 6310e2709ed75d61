// What every benchmark stands on: generated lists cached per size, a fresh
// directory per benchmark, a session that drives the real procedures with
// scripted keys on the real file system, and timing of an action beside
// its baseline, turn about, so that both see the same machine and the same
// page cache.  The ratio of their medians is what a figure reports.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "screens/program.h"
#include "core/store/io.h"

namespace maillist::bench {

inline constexpr std::uint64_t kSeed = 1;
inline constexpr std::int64_t kSizes[] = {10000, 100000, 1000000};

// The benchmark lists, each made once per run: get(n) is the first n
// records of the list of kSeed.
class Lists {
 public:
  const std::string& get(std::int64_t records);

 private:
  std::map<std::int64_t, std::string> lists_;
};

// Each figure's file registers its benchmarks here.
void register_search(Lists& lists);
void register_sort(Lists& lists);
void register_labels(Lists& lists);
void register_review(Lists& lists);
void register_entry(Lists& lists);

// A fresh directory under the system's temporary directory, removed with
// what it holds at the end.
class BenchDir {
 public:
  BenchDir();
  ~BenchDir();
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Writes the file, synced to disk so that no write-back of it falls into
  // a later measurement.  Aborts on failure: a figure on a half-written
  // file would mean nothing.
  void put(const char* name, std::string_view bytes) const;
  std::string get(const char* name) const;
  std::int64_t size_of(const char* name) const;
  void remove(const char* name) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// The program's state on one directory, with keys typed by a script.
struct Session {
  explicit Session(int dir_fd) : io(dir_fd) {}
  ScriptKeyboard keys;
  Screen screen;
  Console console{screen, keys};
  PosixIo io;
  Program prog{console, io};

  // Runs `action` with `keys` typed (a line feed is Enter); aborts unless it used every key, since
  // a benchmark whose keys went astray measures some other screen.
  void drive(void (*action)(Program&), std::string_view keys);
};

double seconds_since(std::chrono::steady_clock::time_point start);

template <typename F>
double time_it(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return seconds_since(start);
}

// Times of an action and of its baseline, one of each per iteration.
class Paired {
 public:
  void add(double action_seconds, double baseline_seconds) {
    action_.push_back(action_seconds);
    baseline_.push_back(baseline_seconds);
  }
  // Counters: the medians in ms, their ratio, the limit (0: none at this
  // size), ns per record; the iteration time is the action's.
  void report(benchmark::State& state, std::int64_t records, double limit) const;

 private:
  std::vector<double> action_;
  std::vector<double> baseline_;
};

double median(std::vector<double> v);

// Reads the whole file in 128 KiB blocks into a page-aligned buffer, as cat
// and cp do; the figure a walk over the file stands beside.
void read_sequentially(int dir_fd, const char* name);

// Copies a file in 128 KiB blocks (page-aligned, as cp) to a new file, optionally fsyncs the copy,
// closes both: the figure a rewrite of the whole file stands beside.
void copy_file(int dir_fd, const char* from, const char* to, bool sync);

// Registers fn(state, lists, n, extra...) as "name/records:n", timed by
// the action's own measurement.
template <typename F, typename... Extra>
void register_figure(const std::string& name, Lists& lists, std::int64_t n, int iterations, benchmark::TimeUnit unit,
                     F fn, Extra... extra) {
  benchmark::RegisterBenchmark((name + "/records:" + std::to_string(n)).c_str(), fn, std::ref(lists), n, extra...)
      ->UseManualTime()
      ->Iterations(iterations)
      ->Unit(unit);
}

// Iterations that keep each size's figure to a few seconds: `small` at
// 10,000 records, fewer for the larger lists.
inline int iterations_for(std::int64_t records, int small) {
  return records >= 1000000 ? std::max(3, small / 20) : records >= 100000 ? std::max(5, small / 5) : small;
}

// A figure of a walk over the file: `action` run with `keys` in a fresh
// program on the list of n records, beside reading the file; `check` looks
// at the screen the action left.
void walk_vs_read(benchmark::State& state, Lists& lists, std::int64_t n, void (*action)(Program&),
                  std::string_view keys, double limit, void (*check)(const Session&) = nullptr);

// What one key typed costs: `action` run in turn with `keys` and with
// `keys` preceded by 48 keys that type and erase a letter, in the same
// session; the difference of the medians per extra key is the counter
// us_per_key, the plain run's median x_us_plain.
void per_key_cost(benchmark::State& state, Session& s, void (*action)(Program&), const std::string& keys);

// The limit that applies to a figure at `records` records: `limit` from
// `from_records` on, none below.
inline double limit_from(std::int64_t records, std::int64_t from_records, double limit) {
  return records >= from_records ? limit : 0;
}

}  // namespace maillist::bench
