// Work shared out over threads: the shares cover the job exactly once and
// each part runs once.
#include "core/store/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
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

}  // namespace
}  // namespace maillist
