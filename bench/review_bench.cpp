// The review list (menu choice "2") into the screen model:
//  5. the time per record, beside reading the file, at every size; the
//     list scrolls the screen once for every three records.
#include <string>

#include "bench_support.h"
#include "screens/review.h"

namespace maillist::bench {
namespace {

void review(benchmark::State& state, Lists& lists, std::int64_t n) {
  walk_vs_read(state, lists, n, review_record_names, "\n", 0);
}

}  // namespace

void register_review(Lists& lists) {
  for (std::int64_t n : kSizes)
    register_figure("5_review_list_vs_read", lists, n, iterations_for(n, 100), benchmark::kMillisecond, review);
}

}  // namespace maillist::bench
