// The pool: every item of a loop done exactly once, whatever the thread count, and loops of
// several callers at once, which must neither wait for each other nor mix their items.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/pool.h"

namespace {

using kv::PARFOR;
using kv::POOLTHREADS;

TEST(Pool, EveryItemOnceForAnyThreadCountAndLength) {
  for (int NT : {1, 2, 3, POOLTHREADS(), kv::MAXTHR + 5}) {
    for (int N : {0, 1, 2, 7, 1000}) {
      std::vector<std::atomic<int>> HITS(static_cast<std::size_t>(N));
      auto BODY = [&](int K) { HITS[static_cast<std::size_t>(K)].fetch_add(1); };
      PARFOR(N, NT, BODY);
      for (int K = 0; K < N; ++K) ASSERT_EQ(HITS[static_cast<std::size_t>(K)].load(), 1)
          << "item " << K << " of " << N << " on " << NT << " threads";
    }
  }
}

TEST(Pool, ThreadCountsOfARun) {
  const int SIZE = POOLTHREADS();
  EXPECT_GE(SIZE, 1);
  EXPECT_LE(SIZE, kv::MAXTHR);
  EXPECT_EQ(kv::LOOPTHREADS(0, 10, 24), 1);        // small: no pool
  EXPECT_EQ(kv::LOOPTHREADS(0, 24, 24), SIZE);
  EXPECT_EQ(kv::LOOPTHREADS(1, 1000, 24), 1);
  EXPECT_EQ(kv::LOOPTHREADS(2, 2, 24), SIZE < 2 ? SIZE : 2);   // asked for: whatever the size
  EXPECT_EQ(kv::LOOPTHREADS(kv::MAXTHR + 1, 2, 24), SIZE);
}

// Callers on their own threads, each running many loops at once with the others: the one
// that finds the pool busy runs its loop itself; every loop is complete and only its own.
TEST(Pool, ConcurrentCallersEachGetTheirWholeLoop) {
  constexpr int CALLERS = 4, LOOPS = 200, N = 64;
  std::atomic<int> BAD{0};
  std::vector<std::thread> T;
  for (int C = 0; C < CALLERS; ++C) {
    T.emplace_back([&BAD, C] {
      for (int L = 0; L < LOOPS; ++L) {
        int OUT[N] = {};
        auto BODY = [&](int K) { OUT[K] += 1000 * C + K; };
        PARFOR(N, 0, BODY);
        for (int K = 0; K < N; ++K) BAD += OUT[K] != 1000 * C + K;
      }
    });
  }
  for (auto& X : T) X.join();
  EXPECT_EQ(BAD.load(), 0);
}

// Last in this file: the pool cannot be used after POOLEND. Loops still do every item.
TEST(PoolEnd, LoopsAfterTheEndRunOnTheCaller) {
  std::vector<int> HITS(100, 0);
  auto BODY = [&](int K) { ++HITS[static_cast<std::size_t>(K)]; };
  PARFOR(100, 0, BODY);
  kv::POOLEND();
  kv::POOLEND();
  PARFOR(100, 0, BODY);
  for (int K = 0; K < 100; ++K) EXPECT_EQ(HITS[static_cast<std::size_t>(K)], 2) << "item " << K;
}

}  // namespace
