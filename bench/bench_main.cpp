// The benchmark program's entry: the usual console report, then a summary
// of every figure beside its baseline (ratio, limit, verdict) and of how the
// cost per record grows from 10,000 to 1,000,000 records.  With
// --peak-sort-child it is instead the child whose peak memory a sort of a
// whole list is measured in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace maillist::bench {

// Results flow one way: `main` registers the figures, the library runs them and hands finished
// runs to `ReportRuns`, which prints them as usual and keeps a flattened `Row` of each. After the
// last run `Finalize` prints the tables from the kept rows. A table picks its rows by the counters
// they carry, so a benchmark joins one simply by setting a counter of the right name, and renaming
// a counter on either side drops the figure from the table. Child mode branches off before any of
// this.
int peak_sort_child(int argc, char** argv);

namespace {

// One run reduced to what the tables need. A counter the benchmark did not set stays absent from
// the map, which is different from being present with the value 0.
struct Row {
  std::string figure;  // the name before the size
  std::int64_t records = 0;
  std::map<std::string, double> counters;
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A run that ended in an error still appears in the console report above but adds no row.
      if (run.error_occurred) continue;
      Row row;
      std::string name = run.benchmark_name();
      auto slash = name.rfind("/records:");
      row.figure = name.substr(0, slash);
      // The marker is 9 characters long, and `stoll` stops at the first non-digit, so
      // "/records:10000/iterations:5" gives 10000. Without the marker the whole name is the figure
      // and the records stay 0, which keeps the row out of the tables by size.
      if (slash != std::string::npos) row.records = std::stoll(name.substr(slash + 9));
      for (const auto& [key, counter] : run.counters) row.counters[key] = counter.value;
      rows_.push_back(row);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    print_ratios();
    print_memory();
    print_by_size("ns_per_rec", "ns per record",
                  "work linear in the file keeps 1M / 10k near 1; n log n work gives log 1e6 / log 1e4 = 1.5");
    print_by_size("us_per_key", "us per key typed", "a cost that does not grow with the list keeps 1M / 10k near 1");
    print_by_size("us_per_action", "us per action", "a cost that does not grow with the list keeps 1M / 10k near 1");
  }

 private:
  // A limit of 0 or less means none applies and shows as "-". The limit itself still passes: 1.5
  // against 1.5 holds.
  static const char* verdict(double ratio, double limit) {
    return limit <= 0 ? "-" : ratio <= limit ? "holds" : "MISSES";
  }
  static std::string limit_text(double limit) {
    char text[16] = "";
    if (limit > 0) std::snprintf(text, sizeof text, "%.1f", limit);
    return text;
  }

  // An absent counter reads as 0, so a row without a limit is treated as having none. Callers test
  // `count` first where absence matters.
  double get(const Row& row, const char* key) const {
    auto it = row.counters.find(key);
    return it == row.counters.end() ? 0 : it->second;
  }

  // Lets a table be left out, heading included, when a filtered run produced nothing for it.
  bool any(const char* counter) const {
    for (const Row& row : rows_)
      if (row.counters.count(counter)) return true;
    return false;
  }

  void print_ratios() const {
    if (!any("ratio")) return;
    std::printf("\n%-44s %9s %12s %12s %8s %6s  %s\n", "figure", "records", "action ms", "baseline ms", "ratio",
                "limit", "verdict");
    for (const Row& row : rows_) {
      if (!row.counters.count("ratio")) continue;
      double ratio = get(row, "ratio"), limit = get(row, "limit");
      std::printf("%-44s %9lld %12.3f %12.3f %8.3f %6s  %s\n", row.figure.c_str(),
                  static_cast<long long>(row.records), get(row, "action_ms"), get(row, "base_ms"), ratio,
                  limit_text(limit).c_str(), verdict(ratio, limit));
      // Figures beside a second baseline show it on a line of their own.
      std::string extra;
      // The text is cut to 7 characters, not rounded: `x_find_ms` at 1234.567 prints as "find_ms
      // 1234.56".
      for (const auto& [key, value] : row.counters)
        if (key.rfind("x_", 0) == 0) extra += "  " + key.substr(2) + " " + std::to_string(value).substr(0, 7);
      if (!extra.empty()) std::printf("    %s\n", extra.c_str());
    }
  }

  void print_memory() const {
    if (!any("peak_MiB")) return;
    std::printf("\n%-44s %9s %12s %12s %12s %8s %6s  %s\n", "memory", "records", "file MiB", "start MiB", "peak MiB",
                "peak/file", "limit", "verdict");
    for (const Row& row : rows_) {
      if (!row.counters.count("peak_MiB")) continue;
      double ratio = get(row, "peak_per_file"), limit = get(row, "limit");
      std::printf("%-44s %9lld %12.1f %12.1f %12.1f %8.3f %6s  %s\n", row.figure.c_str(),
                  static_cast<long long>(row.records), get(row, "file_MiB"), get(row, "start_MiB"),
                  get(row, "peak_MiB"), ratio, limit_text(limit).c_str(), verdict(ratio, limit));
    }
  }

  // One counter of every figure that has it, by list size, and how it grew.
  void print_by_size(const char* counter, const char* title, const char* note) const {
    std::map<std::string, std::map<std::int64_t, double>> by_figure;
    // The map sorts figures by name; this list keeps the order in which they first ran.
    std::vector<std::string> order;
    for (const Row& row : rows_) {
      if (!row.counters.count(counter) || row.records <= 0) continue;
      // Must precede the assignment below, whose `operator[]` inserts the figure. A size reported
      // twice keeps its last value.
      if (!by_figure.count(row.figure)) order.push_back(row.figure);
      by_figure[row.figure][row.records] = get(row, counter);
    }
    if (order.empty()) return;
    std::printf("\n%-44s %12s %12s %12s %10s\n", title, "10,000", "100,000", "1,000,000", "1M / 10k");
    for (const std::string& figure : order) {
      const auto& sizes = by_figure[figure];
      auto at = [&](std::int64_t n) {
        auto it = sizes.find(n);
        return it == sizes.end() ? 0.0 : it->second;
      };
      // A size that was not run shows as 0, and growth is 0 without a 10,000 figure. With 50 at
      // 10,000 and 75 at 1,000,000 it is 1.50.
      double small = at(10000), large = at(1000000);
      std::printf("%-44s %12.2f %12.2f %12.2f %10.2f\n", figure.c_str(), small, at(100000), large,
                  small > 0 ? large / small : 0.0);
    }
    std::printf("(%s)\n", note);
  }

  std::vector<Row> rows_;
};

}  // namespace
}  // namespace maillist::bench

int main(int argc, char** argv) {
  using namespace maillist::bench;
  // Tested before `Initialize`, since the library does not know this flag and the check below
  // would reject it.
  if (argc >= 2 && std::strcmp(argv[1], "--peak-sort-child") == 0) return peak_sort_child(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The registered benchmarks hold a reference to this object, so it must live until they have
  // run. It starts empty and makes a list when one is first asked for.
  Lists lists;
  register_search(lists);
  register_sort(lists);
  register_labels(lists);
  register_review(lists);
  register_entry(lists);
  // Colours only for a terminal: the report is often kept in a file.
  SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
