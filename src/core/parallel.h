// Work shared out over a few threads: how many a job of a given size gets,
// each thread's share of it, and a sort of many keys on several threads.
// A small job runs on the calling thread alone, so a small list never
// starts a thread; a large one gets one thread a CPU, up to a cap that
// leaves a shared machine room.  The answer is the same for any number of
// threads: only the time differs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace maillist {

// Below this many bytes of work a second thread costs more than it saves.
inline constexpr std::size_t kParallelFromBytes = std::size_t{8} << 20;
inline constexpr int kMaxWorkers = 8;

// Threads for a job over `bytes` bytes: 1 below kParallelFromBytes, else the
// hardware concurrency, capped.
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

// Sorts [first, last) with `workers` threads: each sorts a share, then the
// shares are merged pairwise, the merges of one round side by side.
template <class It>
void parallel_sort(It first, It last, int workers) {
  const auto count = static_cast<std::size_t>(last - first);
  if (workers <= 1 || count < 2) {
    std::sort(first, last);
    return;
  }
  std::vector<std::size_t> bounds;
  for (int part = 0; part <= workers; ++part) bounds.push_back(share_of(count, part, workers).first);
  auto at = [&](int part) { return first + static_cast<std::ptrdiff_t>(bounds[static_cast<std::size_t>(std::min(part, workers))]); };
  run_shares(workers, [&](int part, int) { std::sort(at(part), at(part + 1)); });
  for (int width = 1; width < workers; width *= 2) {
    const int merges = (workers + 2 * width - 1) / (2 * width);
    run_shares(merges, [&](int m, int) {
      const int left = m * 2 * width;
      if (left + width < workers) std::inplace_merge(at(left), at(left + width), at(left + 2 * width));
    });
  }
}

}  // namespace maillist
