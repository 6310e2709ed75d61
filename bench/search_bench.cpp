// The search (menu choice "1") for a key no record holds:
//  1. the first search, which loads the name index, beside reading the file;
//  2. a later search, with the index loaded, beside memmem and
//     std::string_view::find of the same key over the same bytes (the index
//     itself), for a key of a rare and one of a common first letter;
//  and what one more key typed at the prompt costs, at every size.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "bench_support.h"
#include "generator.h"
#include "core/search/name_index.h"
#include "screens/search.h"
#include "core/store/data_file.h"
#include "core/store/huge_pages.h"

namespace maillist::bench {
namespace {

const std::string kMissKeys = std::string(tools::kAbsentKey) + "\n\n";

void expect_no_match(const Session& s) {
  if (s.screen.text().find("No Match Found") == std::string::npos) {
    std::fprintf(stderr, "maillist_bench: the search found something:\n%s", s.screen.text().c_str());
    std::exit(1);
  }
}

std::string_view index_of(const Session& s) {
  return {reinterpret_cast<const char*>(s.prog.name_index.data()), static_cast<std::size_t>(s.prog.name_index.byte_length())};
}

// The least any load and search must do: read the file, copy the first 50
// bytes of each record into a fresh table, scan the table once.
void load_floor(int dir_fd, std::int64_t records, std::string_view key) {
  std::vector<std::uint8_t> table;
  table.reserve(static_cast<std::size_t>(records) * NameIndex::kEntrySize);
  advise_huge_pages(table.data(), table.capacity());
  int fd = ::openat(dir_fd, kDataFileName, O_RDONLY | O_CLOEXEC);
  constexpr std::size_t kBlock = 1024 * kRecordSize;
  PageAlignedBytes block = make_page_aligned(kBlock);
  for (ssize_t got; (got = ::read(fd, block.get(), kBlock)) > 0;)
    for (ssize_t r = 0; r + kRecordSize <= got; r += kRecordSize)
      table.insert(table.end(), block.get() + r, block.get() + r + NameIndex::kEntrySize);
  ::close(fd);
  benchmark::DoNotOptimize(memmem(table.data(), table.size(), key.data(), key.size()));
}

void load_and_miss(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Paired times;
  std::vector<double> floor;
  for (auto _ : state) {
    // A fresh program: nothing loaded, nothing allocated yet.
    Session s(dir.fd());
    double action = time_it([&] { s.drive(search_for_record, kMissKeys); });
    double baseline = time_it([&] { read_sequentially(dir.fd(), kDataFileName); });
    floor.push_back(time_it([&] { load_floor(dir.fd(), n, tools::kAbsentKey); }));
    expect_no_match(s);
    times.add(action, baseline);
    state.SetIterationTime(action);
  }
  times.report(state, n, 1.5);
  state.counters["x_floor_ms"] = median(floor) * 1e3;
  state.counters["x_floor_per_read"] = median(floor) * 1e3 / state.counters["base_ms"];
}

// `key` is one that no record holds; the baseline is memmem, the routine the
// search itself uses, and std::string_view::find is shown beside it: it
// hops from one occurrence of the key's first letter to the next, so it
// beats memmem when that letter is rare and loses far when it is common.
void loaded_miss(benchmark::State& state, Lists& lists, std::int64_t n, const char* key_text) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Session s(dir.fd());
  const std::string keys = std::string(key_text) + "\n\n";
  s.drive(search_for_record, keys);
  const std::string_view index = index_of(s);
  const std::string_view key(key_text);
  Paired with_memmem;
  std::vector<double> with_find;
  for (auto _ : state) {
    double action = time_it([&] { s.drive(search_for_record, keys); });
    double mem = time_it([&] { benchmark::DoNotOptimize(memmem(index.data(), index.size(), key.data(), key.size())); });
    with_find.push_back(time_it([&] { benchmark::DoNotOptimize(index.find(key)); }));
    expect_no_match(s);
    with_memmem.add(action, mem);
    state.SetIterationTime(action);
  }
  with_memmem.report(state, n, 1.2);
  state.counters["x_find_ms"] = median(with_find) * 1e3;
  state.counters["x_action_per_find"] = state.counters["action_ms"] / state.counters["x_find_ms"];
}

// Each key typed at the prompt must cost the same at every size: the
// search needs the index once, not per key.
void per_key_typed(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Session s(dir.fd());
  s.drive(search_for_record, kMissKeys);
  per_key_cost(state, s, search_for_record, kMissKeys);
}

}  // namespace

void register_search(Lists& lists) {
  for (std::int64_t n : kSizes) {
    int iterations = iterations_for(n, 200);
    register_figure("1_index_load_and_miss_vs_read", lists, n, iterations, benchmark::kMillisecond, load_and_miss);
    register_figure("2_loaded_miss_vs_memmem", lists, n, iterations * 3, benchmark::kMillisecond, loaded_miss,
                    tools::kAbsentKey);
    register_figure("2_loaded_miss_common_letter_vs_memmem", lists, n, iterations * 3, benchmark::kMillisecond,
                    loaded_miss, tools::kAbsentKeyCommonStart);
    register_figure("2b_search_cost_per_key_typed", lists, n, iterations * 3, benchmark::kMillisecond,
                    per_key_typed);
  }
}

}  // namespace maillist::bench
