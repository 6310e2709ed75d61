// The search (menu choice "1") for a key no record holds:
//  1. the first search, which loads the name index, beside reading the file;
//  2. a later search, with the index loaded, beside std::string_view::find
//     and memmem of the same key over the same bytes (the index itself);
//  and what one more key typed at the prompt costs, at every size.
#include <string.h>

#include <string>
#include <string_view>

#include "bench_support.h"
#include "generator.h"
#include "search/record_view.h"

namespace maillist::bench {
namespace {

const std::string kMissKeys = std::string(tools::kAbsentKey) + "\n\n";

void expect_no_match(const Session& s) {
  if (s.screen.text().find("No Match Found") == std::string::npos) {
    std::fprintf(stderr, "maillist_bench: the search found something:\n%s", s.screen.text().c_str());
    std::exit(1);
  }
}

void load_and_miss(benchmark::State& state, Lists& lists, std::int64_t n) {
  walk_vs_read(state, lists, n, search_for_record, kMissKeys, 1.5, expect_no_match);
}

void loaded_miss(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Session s(dir.fd());
  s.drive(search_for_record, kMissKeys);
  const std::string_view index(reinterpret_cast<const char*>(s.prog.name_index.data()),
                               static_cast<std::size_t>(s.prog.index_length));
  const std::string_view key(tools::kAbsentKey);
  Paired with_find;
  std::vector<double> with_memmem;
  for (auto _ : state) {
    double action = time_it([&] { s.drive(search_for_record, kMissKeys); });
    double find = time_it([&] { benchmark::DoNotOptimize(index.find(key)); });
    double mem = time_it([&] { benchmark::DoNotOptimize(memmem(index.data(), index.size(), key.data(), key.size())); });
    expect_no_match(s);
    with_find.add(action, find);
    with_memmem.push_back(mem);
    state.SetIterationTime(action);
  }
  with_find.report(state, n, 1.2);
  // The baseline is the faster of the two ways the library offers.
  double find_ms = state.counters["base_ms"];
  double memmem_ms = median(with_memmem) * 1e3;
  state.counters["find_ms"] = find_ms;
  state.counters["memmem_ms"] = memmem_ms;
  if (memmem_ms < find_ms) {
    state.counters["base_ms"] = memmem_ms;
    state.counters["ratio"] = state.counters["action_ms"] / memmem_ms;
  }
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
    register_figure("2_loaded_miss_vs_find", lists, n, iterations * 3, benchmark::kMillisecond, loaded_miss);
    register_figure("2b_search_cost_per_key_typed", lists, n, iterations * 3, benchmark::kMillisecond,
                    per_key_typed);
  }
}

}  // namespace maillist::bench
