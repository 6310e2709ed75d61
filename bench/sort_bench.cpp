// The sort (menu choice "5"):
//  3. the whole action on the Name and on the Zip, with its fsync and
//     rename, beside copying the file (read all, write all, fsync);
//  6. the peak memory of a sort, measured in a child process of its own
//     so that nothing this program holds counts against it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "screens/sort_list.h"

extern char** environ;

namespace maillist::bench {
namespace {

void sort_vs_copy(benchmark::State& state, Lists& lists, std::int64_t n, const char* answer) {
  BenchDir dir;
  const std::string& list = lists.get(n);
  Paired times;
  std::string keys = std::string(answer) + "\n";
  for (auto _ : state) {
    dir.put(kDataFileName, list);
    double baseline = time_it([&] { copy_file(dir.fd(), kDataFileName, "copy", true); });
    dir.remove("copy");
    Session s(dir.fd());
    double action = time_it([&] { s.drive(sort_list, keys); });
    if (dir.size_of(kDataFileName) != static_cast<std::int64_t>(list.size()) || dir.size_of("temp") >= 0) {
      std::fprintf(stderr, "maillist_bench: the sort did not leave a whole MAILDAT:\n%s", s.screen.text().c_str());
      std::exit(1);
    }
    times.add(action, baseline);
    state.SetIterationTime(action);
  }
  times.report(state, n, limit_from(n, 1000000, 2.5));
}

// The high-water mark of this process's resident memory, in bytes.
std::int64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return -1;
}

void sort_peak_memory(benchmark::State& state, Lists& lists, std::int64_t n) {
  BenchDir dir;
  const std::string& list = lists.get(n);
  double peak = 0, before = 0;
  for (auto _ : state) {
    dir.put(kDataFileName, list);
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe";
    std::vector<std::string> args = {"maillist_bench", "--peak-sort-child", dir.path()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string report;
    char buf[256];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(seconds_since(start));
    long long hwm_before = 0, hwm_after = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(report.c_str(), "%lld %lld", &hwm_before, &hwm_after) != 2) {
      std::fprintf(stderr, "maillist_bench: the sort child failed: %s\n", report.c_str());
      std::exit(1);
    }
    before = static_cast<double>(hwm_before);
    peak = static_cast<double>(hwm_after);
  }
  double file = static_cast<double>(list.size());
  state.counters["file_MiB"] = file / (1 << 20);
  state.counters["start_MiB"] = before / (1 << 20);
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["peak_per_file"] = peak / file;
  state.counters["added_per_file"] = (peak - before) / file;
  state.counters["limit"] = limit_from(n, 1000000, 2.0);
}

}  // namespace

// Run as the child: sorts the data file of the directory it is given on the
// Name and reports the high-water mark before and after.
int peak_sort_child(int argc, char** argv) {
  if (argc != 3) return 2;
  int dir_fd = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 1;
  std::int64_t before;
  {
    Session s(dir_fd);
    before = peak_resident_bytes();
    s.drive(sort_list, "N\n");
  }
  std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(peak_resident_bytes()));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

void register_sort(Lists& lists) {
  for (std::int64_t n : kSizes) {
    // At least five sorts of the largest list: its limit is the one that counts.
    int iterations = std::max(5, iterations_for(n, 40));
    register_figure("3_sort_name_vs_copy", lists, n, iterations, benchmark::kMillisecond, sort_vs_copy, "N");
    register_figure("3_sort_zip_vs_copy", lists, n, iterations, benchmark::kMillisecond, sort_vs_copy, "Z");
    register_figure("6_sort_peak_memory", lists, n, 1, benchmark::kMillisecond, sort_peak_memory);
  }
}

}  // namespace maillist::bench
