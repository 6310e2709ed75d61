// The entry form (menu choice "3"): one record typed and appended to a list
// of each size.  Its cost must not grow with the list, since the form takes
// the file's length once and writes one record; what it costs per key typed
// is reported too.
#include <string>

#include "bench_support.h"
#include "entry/entry_form.h"

namespace maillist::bench {
namespace {

const std::string kTyped = "Keystone Supply Co.\nMary A. Johnston JR.\n27310 Walnut Drive Suite 193\nColumbus, OH 43241-2872\n6145550187\n";

void append_one(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  std::vector<double> times;
  const std::string keys = kTyped + "0\n";
  for (auto _ : state) {
    Session s(dir.fd());
    double t = time_it([&] { s.drive(entry_form, keys); });
    times.push_back(t);
    state.SetIterationTime(t);
  }
  double t = median(times);
  state.counters["us_per_record"] = t * 1e6;
  state.counters["us_per_key"] = t * 1e6 / static_cast<double>(keys.size());
}

}  // namespace

void register_entry(Lists& lists) {
  for (std::int64_t n : kSizes)
    register_figure("7_entry_form_one_record", lists, n, 200, benchmark::kMicrosecond, append_one);
}

}  // namespace maillist::bench
