// Starting the threads of a shared job.
#include "core/store/parallel.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace maillist {

int worker_count(std::size_t bytes) {
  if (bytes < kParallelFromBytes) return 1;
  int cpus = static_cast<int>(std::thread::hardware_concurrency());  // 0 when it cannot tell
  // The CPUs this process may run on (taskset, a container's share) count,
  // not those the machine has: threads beyond them only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = std::min(cpus > 0 ? cpus : CPU_SETSIZE, CPU_COUNT(&allowed));
  return std::clamp(cpus, 1, kMaxWorkers);
}

void run_shares(int shares, const std::function<void(int share, int shares)>& work) {
  std::vector<std::thread> threads;
  std::vector<int> inline_shares;
  for (int share = 1; share < shares; ++share) {
    try {
      threads.emplace_back(work, share, shares);
    } catch (const std::system_error&) {
      inline_shares.push_back(share);  // no thread to be had: the work is done all the same
    }
  }
  work(0, shares);
  for (int share : inline_shares) work(share, shares);
  for (auto& thread : threads) thread.join();
}

}  // namespace maillist
