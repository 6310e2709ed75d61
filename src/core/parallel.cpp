// Starting the threads of a shared job.
#include "core/parallel.h"

#include <system_error>
#include <thread>

namespace maillist {

int worker_count(std::size_t bytes) {
  if (bytes < kParallelFromBytes) return 1;
  const unsigned cpus = std::thread::hardware_concurrency();  // 0 when it cannot tell
  return std::clamp(static_cast<int>(cpus), 1, kMaxWorkers);
}

void run_shares(int parts, const std::function<void(int part, int parts)>& work) {
  std::vector<std::thread> threads;
  std::vector<int> inline_parts;
  for (int part = 1; part < parts; ++part) {
    try {
      threads.emplace_back(work, part, parts);
    } catch (const std::system_error&) {
      inline_parts.push_back(part);  // no thread to be had: the work is done all the same
    }
  }
  work(0, parts);
  for (int part : inline_parts) work(part, parts);
  for (auto& thread : threads) thread.join();
}

}  // namespace maillist
