// Work shared out over a few threads: how many a job of a given size gets,
// each thread's share of it, and a sort of many keys on several threads.
// A small job runs on the calling thread alone, so a small list never
// starts a thread; a large one gets one thread a CPU, up to a cap that
// leaves a shared machine room.  The answer is the same for any number of
// threads: only the time differs.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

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

// Threads kept for many shared jobs in a row: starting seven threads costs
// a quarter of a millisecond here, a job handed to threads that wait for
// it a few microseconds.  A job's parts are taken by whichever thread is
// free, so a job may have more parts than the pool has threads.
class WorkerPool {
 public:
  using Work = std::function<void(int part, int parts)>;
  // `threads` threads beside the caller (fewer when the system gives fewer).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }
  // Runs work(part, parts) for each part, the calling thread taking its
  // share of them, and returns when all are done.
  void run(int parts, const Work& work);
  // Starts work(part, parts) for each part on the pool's threads alone
  // (on the caller's when the pool has none); wait() returns once all are done.
  void start(int parts, Work work);
  void wait();

 private:
  void serve();
  // Hands a job to the threads; `lock` (held) is let go.
  void post(int parts, const Work* work, std::unique_lock<std::mutex>& lock);
  // Takes and does parts of the job until none is left.
  void help(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable work_came_, work_done_;
  const Work* work_ = nullptr;
  Work owned_;  // a started job's work
  int parts_ = 0, next_ = 0, pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Merges the sorted runs [first, middle) and [middle, last) in place, with
// `room` elements of scratch at `scratch`: a run that fits is moved out and
// merged back; otherwise the two runs are cut so that each half fits
// better, and the middle pieces swapped round.  Equal elements keep their
// order.
template <class It, class T>
void merge_in_place(It first, It middle, It last, T* scratch, std::size_t room) {
  const auto left = static_cast<std::size_t>(middle - first), right = static_cast<std::size_t>(last - middle);
  if (left == 0 || right == 0) return;
  if (left <= room) {
    T* out_end = std::move(first, middle, scratch);
    T* from = scratch;
    It to = first;
    while (from != out_end && middle != last) *to++ = *middle < *from ? std::move(*middle++) : std::move(*from++);
    std::move(from, out_end, to);
    return;
  }
  if (right <= room) {
    T* out_end = std::move(middle, last, scratch);
    T* from = out_end;
    It to = last;
    while (from != scratch && middle != first) *--to = *(from - 1) < *(middle - 1) ? std::move(*--middle) : std::move(*--from);
    std::move_backward(scratch, from, to);
    return;
  }
  It cut_left, cut_right;
  if (left > right) {
    cut_left = first + static_cast<std::ptrdiff_t>(left / 2);
    cut_right = std::lower_bound(middle, last, *cut_left);
  } else {
    cut_right = middle + static_cast<std::ptrdiff_t>(right / 2);
    cut_left = std::upper_bound(first, middle, *cut_right);
  }
  It new_middle = std::rotate(cut_left, middle, cut_right);
  merge_in_place(first, cut_left, new_middle, scratch, room);
  merge_in_place(new_middle, cut_right, last, scratch, room);
}

// Sorts [first, last) with `workers` threads: each sorts a share, then the
// shares are merged pairwise, the merges of one round side by side.  The
// merges share scratch of an eighth of the elements, so a large sort needs
// little memory beyond what it sorts.
template <class It>
void parallel_sort(It first, It last, int workers) {
  using T = typename std::iterator_traits<It>::value_type;
  const auto count = static_cast<std::size_t>(last - first);
  if (workers <= 1 || count < 2) {
    std::sort(first, last);
    return;
  }
  std::vector<std::size_t> bounds;
  for (int part = 0; part <= workers; ++part) bounds.push_back(share_of(count, part, workers).first);
  auto at = [&](int part) { return first + static_cast<std::ptrdiff_t>(bounds[static_cast<std::size_t>(std::min(part, workers))]); };
  run_shares(workers, [&](int part, int) { std::sort(at(part), at(part + 1)); });
  std::vector<T> scratch(std::max<std::size_t>(count / 8, std::min<std::size_t>(count, 1024)));
  for (int width = 1; width < workers; width *= 2) {
    const int merges = (workers + 2 * width - 1) / (2 * width);
    const std::size_t room = scratch.size() / static_cast<std::size_t>(merges);
    run_shares(merges, [&](int m, int) {
      const int left = m * 2 * width;
      if (left + width < workers)
        merge_in_place(at(left), at(left + width), at(left + 2 * width), scratch.data() + static_cast<std::size_t>(m) * room, room);
    });
  }
}

}  // namespace maillist
