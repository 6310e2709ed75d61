// Work shared out over a few threads: how many a job of a given size gets
// and each thread's share of it.  The name index and the sort keys use it.
// A small job runs on the calling thread alone, so a small list never
// starts a thread; a large one gets one thread a CPU, up to a cap that
// leaves a shared machine room.  The answer is the same for any number of
// threads: only the time differs.
#pragma once

#include <cstddef>
#include <functional>

namespace maillist {

// Below this many bytes of work a second thread costs more than it saves.
inline constexpr std::size_t kParallelFromBytes = std::size_t{8} << 20;
inline constexpr int kMaxWorkers = 8;

// Threads for a job over `bytes` bytes: 1 below kParallelFromBytes, else the
// hardware concurrency, no more than the CPUs this process may use, capped.
[[nodiscard]] int worker_count(std::size_t bytes);

// The items [first, last) of share `part` of `parts` over `count` items.
struct Share {
  std::size_t first;
  std::size_t last;
};
[[nodiscard]] inline Share share_of(std::size_t count, int part, int parts) {
  const auto p = static_cast<std::size_t>(part), n = static_cast<std::size_t>(parts);
  return {count * p / n, count * (p + 1) / n};
}

// Runs work(part, parts) for each part on its own thread, the calling thread
// taking part 0, and returns when all are done.  When a thread cannot be
// started its part runs on the calling thread.
void run_shares(int parts, const std::function<void(int part, int parts)>& work);

}  // namespace maillist
