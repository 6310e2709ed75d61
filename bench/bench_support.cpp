// Shared pieces of the benchmarks.
#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "console/ending.h"
#include "generator.h"
#include "core/store/data_file.h"

namespace maillist::bench {
namespace {

// Runs the program's real actions on files in a private directory and turns their times into
// counters. `BenchDir` owns the directory and lends its descriptor to the sessions and file
// helpers, which open names relative to it. `Session::drive` feeds an action its scripted keys,
// and `walk_vs_read` and `per_key_cost` time such runs in alternation and report medians. A file
// that cannot be opened or written, or a script that does not fit its action, ends the process, so
// callers get no error to handle.
constexpr std::size_t kCopyBlock = 128 * 1024;

// Call it straight after the failing call, before anything else can change `errno`.
[[noreturn]] void die(const char* what, const std::string& name) {
  std::fprintf(stderr, "maillist_bench: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

// `write` may accept only part of the bytes: if 200 of 300 go through, the next round offers the
// last 100. A result of 0 counts as failure, so the loop cannot spin without progress.
void write_all(int fd, const char* bytes, std::size_t n, const char* name) {
  while (n > 0) {
    ssize_t put = ::write(fd, bytes, n);
    if (put <= 0) die("cannot write", name);
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

}  // namespace

const std::string& Lists::get(std::int64_t records) {
  auto it = lists_.find(records);
  // Map nodes do not move, so a reference handed out earlier stays valid when another size is
  // added. Callers keep theirs for a whole benchmark.
  if (it == lists_.end()) it = lists_.emplace(records, tools::make_list(kSeed, records)).first;
  return it->second;
}

BenchDir::BenchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "maillist-bench-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  // `mkdtemp` needs a terminated, writable string because it replaces the X's in place; the real
  // path exists only after the call.
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) die("cannot make", pattern);
  path_ = buf.data();
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) die("cannot open", path_);
}

BenchDir::~BenchDir() {
  ::close(fd_);
  // The overload taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void BenchDir::put(const char* name, std::string_view bytes) const {
  // Truncating lets a benchmark put the same name again on every iteration, as the sort does to
  // restore its unsorted list.
  int fd = ::openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create", name);
  write_all(fd, bytes.data(), bytes.size(), name);
  if (::fsync(fd) != 0 || ::close(fd) != 0) die("cannot finish", name);
}

std::string BenchDir::get(const char* name) const {
  int fd = ::openat(fd_, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", name);
  std::string bytes;
  std::vector<char> block(kCopyBlock);
  for (;;) {
    ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) die("cannot read", name);
    if (got == 0) break;
    bytes.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Returns -1 when the file cannot be examined, which sets a missing file apart from an empty one;
// the sort benchmark relies on this to see that "temp" is gone.
std::int64_t BenchDir::size_of(const char* name) const {
  struct stat st;
  if (::fstatat(fd_, name, &st, 0) != 0) return -1;
  return st.st_size;
}

// The result is ignored because the name may not exist yet, as on a first iteration.
void BenchDir::remove(const char* name) const { ::unlinkat(fd_, name, 0); }

void Session::drive(void (*action)(Program&), std::string_view typed) {
  // Typed as the keys-from-a-pipe mode reads them: a line feed is Enter.
  for (char c : typed) keys.type_key(StreamKeyboard::translate(static_cast<std::uint8_t>(c)));
  try {
    action(prog);
  } catch (const InputEnded&) {
    std::fprintf(stderr, "maillist_bench: the action wanted more keys than '%.*s'\n%s", static_cast<int>(typed.size()),
                 typed.data(), screen.text().c_str());
    std::exit(1);
  }
  // Leftover keys would also reach the next action driven in this session.
  if (keys.remaining() != 0) {
    std::fprintf(stderr, "maillist_bench: the action left %zu of its keys unread\n%s", keys.remaining(),
                 screen.text().c_str());
    std::exit(1);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts. An even count averages the middle two: {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The ratio is that of the two medians, not the median of per-iteration ratios. With 3 ms against
// 2 ms over 10,000 records, it is 1.5 and 300 ns per record. Call it before reading these counters
// back from the state, as some benchmarks do.
void Paired::report(benchmark::State& state, std::int64_t records, double limit) const {
  double action = median(action_);
  double baseline = median(baseline_);
  state.counters["action_ms"] = action * 1e3;
  state.counters["base_ms"] = baseline * 1e3;
  state.counters["ratio"] = baseline > 0 ? action / baseline : 0;
  state.counters["limit"] = limit;
  state.counters["ns_per_rec"] = records > 0 ? action * 1e9 / static_cast<double>(records) : 0;
}

void walk_vs_read(benchmark::State& state, Lists& lists, std::int64_t n, void (*action)(Program&),
                  std::string_view keys, double limit, void (*check)(const Session&)) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Paired times;
  for (auto _ : state) {
    // A fresh program: nothing loaded, nothing allocated yet.
    Session s(dir.fd());
    double act = time_it([&] { s.drive(action, keys); });
    double baseline = time_it([&] { read_sequentially(dir.fd(), kDataFileName); });
    // Checked outside both timed stretches, so its cost enters neither figure.
    if (check) check(s);
    times.add(act, baseline);
    state.SetIterationTime(act);
  }
  times.report(state, n, limit);
}

void per_key_cost(benchmark::State& state, Session& s, void (*action)(Program&), const std::string& keys) {
  constexpr int kExtraKeys = 48;
  std::string corrected;
  // Each pair types a letter and erases it, so both runs submit the same text and differ only by
  // the 48 extra keys.
  for (int i = 0; i < kExtraKeys / 2; ++i) corrected += "x\b";
  corrected += keys;
  std::vector<double> plain, typed;
  for (auto _ : state) {
    plain.push_back(time_it([&] { s.drive(action, keys); }));
    typed.push_back(time_it([&] { s.drive(action, corrected); }));
    state.SetIterationTime(plain.back());
  }
  state.counters["x_us_plain"] = median(plain) * 1e6;
  // Subtracting cancels what both runs share: medians of 196 and 100 us leave 96, or 2 us a key.
  // Noise can make a very small cost come out negative.
  state.counters["us_per_key"] = (median(typed) - median(plain)) * 1e6 / kExtraKeys;
}

void read_sequentially(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", name);
  PageAlignedBytes block = make_page_aligned(kCopyBlock);
  while (::read(fd, block.get(), kCopyBlock) > 0) {
  }
  benchmark::DoNotOptimize(block.get());
  ::close(fd);
}

void copy_file(int dir_fd, const char* from, const char* to, bool sync) {
  int in = ::openat(dir_fd, from, O_RDONLY | O_CLOEXEC);
  if (in < 0) die("cannot open", from);
  // `O_EXCL` makes the copy fail if the target exists, so callers that repeat it remove the old
  // copy first.
  int out = ::openat(dir_fd, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) die("cannot create", to);
  PageAlignedBytes block = make_page_aligned(kCopyBlock);
  for (;;) {
    ssize_t got = ::read(in, block.get(), kCopyBlock);
    if (got < 0) die("cannot read", from);
    if (got == 0) break;
    write_all(out, reinterpret_cast<const char*>(block.get()), static_cast<std::size_t>(got), to);
  }
  // Without `sync` the test goes straight to `close`, whose result is checked as well because it
  // can report a late write error.
  if ((sync && ::fsync(out) != 0) || ::close(out) != 0) die("cannot finish", to);
  ::close(in);
}

}  // namespace maillist::bench
