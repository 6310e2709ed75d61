// Starting the threads of a shared job.
#include "core/store/parallel.h"

#include <sched.h>

#include <system_error>
#include <thread>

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

WorkerPool::WorkerPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // the threads there are do the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_came_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::help(std::unique_lock<std::mutex>& lock) {
  while (next_ < parts_) {
    const int part = next_++;
    const int parts = parts_;
    const Work& work = *work_;
    lock.unlock();
    work(part, parts);
    lock.lock();
    if (--pending_ == 0) work_done_.notify_all();
  }
}

void WorkerPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_came_.wait(lock, [this] { return stopping_ || next_ < parts_; });
    if (stopping_) return;
    help(lock);
  }
}

void WorkerPool::post(int parts, const Work* work, std::unique_lock<std::mutex>& lock) {
  work_ = work;
  parts_ = parts;
  next_ = 0;
  pending_ = parts;
  lock.unlock();
  work_came_.notify_all();
}

void WorkerPool::run(int parts, const Work& work) {
  std::unique_lock lock(mutex_);
  post(parts, &work, lock);
  lock.lock();
  help(lock);
  work_done_.wait(lock, [this] { return pending_ == 0; });
  parts_ = next_ = 0;
  work_ = nullptr;
}

void WorkerPool::start(int parts, Work work) {
  if (threads_.empty()) {
    for (int part = 0; part < parts; ++part) work(part, parts);
    return;
  }
  std::unique_lock lock(mutex_);
  owned_ = std::move(work);
  post(parts, &owned_, lock);
}

void WorkerPool::wait() {
  std::unique_lock lock(mutex_);
  work_done_.wait(lock, [this] { return pending_ == 0; });
  parts_ = next_ = 0;
  work_ = nullptr;
  owned_ = nullptr;
}

}  // namespace maillist
