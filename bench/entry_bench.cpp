// The entry form (menu choice "3"): one record typed and appended to a list
// of each size.  Neither the record nor a key typed may cost more on a
// larger list: the form takes the file's length once and writes one record.
#include <string>

#include "bench_support.h"
#include "screens/entry_form.h"

namespace maillist::bench {
namespace {

const std::string kTyped = "Keystone Supply Co.\nMary A. Johnston JR.\n27310 Walnut Drive Suite 193\nColumbus, OH 43241-2872\n6145550187\n";

void append_one(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Session s(dir.fd());
  per_key_cost(state, s, [](Program& p) { entry_form(p, FormMode::create); }, kTyped + "0\n");
  state.counters["us_per_action"] = state.counters["x_us_plain"];
}

}  // namespace

void register_entry(Lists& lists) {
  for (std::int64_t n : kSizes)
    register_figure("7_entry_form_one_record", lists, n, 200, benchmark::kMicrosecond, append_one);
}

}  // namespace maillist::bench
