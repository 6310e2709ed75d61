// Printing all labels (menu choice "4") to "MAILDAT.LST":
//  4. the whole action beside copying the file, which writes as many bytes
//     less one a record.
#include <string>

#include "bench_support.h"
#include "screens/label_printing.h"

namespace maillist::bench {
namespace {

constexpr const char* kLabelFile = "MAILDAT.LST";
constexpr std::int64_t kLabelSize = 129;
// Whether the label output is synced to disk before the action ends; the
// copy it stands beside does the same, so both pay for the same durability.
constexpr bool kLabelsSynced = false;

void labels_vs_copy(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  dir.put(kDataFileName, lists.get(n));
  Paired times;
  // One program for every print, as an operator who prints the list again:
  // its buffers are already there, and the figure is the print's own.
  Session s(dir.fd());
  for (auto _ : state) {
    // Both write a new file, so neither pays for emptying an old one.
    dir.remove(kLabelFile);
    dir.remove("copy");
    double baseline = time_it([&] { copy_file(dir.fd(), kDataFileName, "copy", kLabelsSynced); });
    s.prog.choice[0] = '4';
    double action = time_it([&] { s.drive(print_all_labels, "y\n"); });
    if (dir.size_of(kLabelFile) != n * kLabelSize) {
      std::fprintf(stderr, "maillist_bench: %s is not %lld labels:\n%s", kLabelFile, static_cast<long long>(n),
                   s.screen.text().c_str());
      std::exit(1);
    }
    times.add(action, baseline);
    state.SetIterationTime(action);
  }
  times.report(state, n, 2.0);
}

}  // namespace

void register_labels(Lists& lists) {
  for (std::int64_t n : kSizes)
    register_figure("4_all_labels_to_file_vs_copy", lists, n, iterations_for(n, 100), benchmark::kMillisecond,
                    labels_vs_copy);
}

}  // namespace maillist::bench
