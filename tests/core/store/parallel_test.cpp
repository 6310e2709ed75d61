// Work shared out over threads: the shares cover the job exactly once, a
// pool runs each part of each job once, and a sort or a run on any number
// of threads gives what one thread gives.
#include "core/store/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

namespace maillist {
namespace {

TEST(Parallel, SmallJobsStayOnOneThreadAndLargeOnesAreCapped) {
  EXPECT_EQ(worker_count(0), 1);
  EXPECT_EQ(worker_count(kParallelFromBytes - 1), 1);
  const int large = worker_count(std::size_t{1} << 30);
  EXPECT_GE(large, 1);
  EXPECT_LE(large, kMaxWorkers);
}

// Held to one CPU (as under `taskset -c 0`), a large job gets one thread:
// more would only take turns on it.
TEST(Parallel, AThreadHeldToOneCpuWorksAlone) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(worker_count(std::size_t{1} << 30), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(Parallel, SharesCoverEveryItemOnceInOrder) {
  for (std::size_t count : {0u, 1u, 2u, 7u, 8u, 9u, 1000u}) {
    for (int parts = 1; parts <= 9; ++parts) {
      std::size_t next = 0;
      for (int part = 0; part < parts; ++part) {
        Share s = share_of(count, part, parts);
        EXPECT_EQ(s.first, next) << count << " items, part " << part << " of " << parts;
        EXPECT_LE(s.first, s.last);
        next = s.last;
      }
      EXPECT_EQ(next, count) << count << " items in " << parts << " parts";
    }
  }
}

TEST(Parallel, EveryPartRunsOnce) {
  for (int parts : {1, 2, 5, 8}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
    run_shares(parts, [&](int part, int of) {
      EXPECT_EQ(of, parts);
      ++runs[static_cast<std::size_t>(part)];
    });
    for (auto& r : runs) EXPECT_EQ(r.load(), 1) << parts << " parts";
  }
}

// A pool runs job after job, each part exactly once, whether it has fewer
// threads than parts or none; a started job runs while the caller goes on.
TEST(Parallel, APoolRunsEveryPartOfEveryJobOnce) {
  for (int threads : {0, 1, 3, 7}) {
    WorkerPool pool(threads);
    for (int job = 0; job < 50; ++job) {
      const int parts = 1 + job % 11;
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
      auto work = [&](int part, int of) {
        EXPECT_EQ(of, parts);
        ++runs[static_cast<std::size_t>(part)];
      };
      if (job % 2 == 0) {
        pool.run(parts, work);
      } else {
        pool.start(parts, work);
        pool.wait();
      }
      for (auto& r : runs) EXPECT_EQ(r.load(), 1) << threads << " threads, job " << job;
    }
    pool.wait();  // nothing started: returns at once
  }
}

TEST(Parallel, SortOnAnyNumberOfThreadsOrdersAsOneDoes) {
  std::mt19937_64 random(7);
  for (std::size_t count : {0u, 1u, 2u, 3u, 7u, 100u, 4097u}) {
    std::vector<std::uint64_t> keys(count);
    // Few distinct values: runs of equal keys across the shares' seams.
    for (auto& k : keys) k = random() % 50;
    std::vector<std::uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    for (int workers = 1; workers <= 9; ++workers) {
      std::vector<std::uint64_t> sorted = keys;
      parallel_sort(sorted.begin(), sorted.end(), workers);
      EXPECT_EQ(sorted, expected) << count << " keys, " << workers << " threads";
    }
  }
}

}  // namespace
}  // namespace maillist
