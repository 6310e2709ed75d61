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

// The items [first, last) of share number `share` of `shares` over `count` items.
struct Share {
  std::size_t first;
  std::size_t last;
};
[[nodiscard]] inline Share share_of(std::size_t count, int share, int shares) {
  const auto p = static_cast<std::size_t>(share), n = static_cast<std::size_t>(shares);
  return {count * p / n, count * (p + 1) / n};
}

// Runs work(share, shares) for each share on its own thread, the calling
// thread doing share 0, and returns when all are done.  When a thread cannot
// be started its share runs on the calling thread.
void run_shares(int shares, const std::function<void(int share, int shares)>& work);

}  // namespace maillist
