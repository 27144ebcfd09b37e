#include "core/pool.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include <sched.h>

namespace kv {

namespace {

// Rounds of polling before a waiting thread sleeps: loops of a run follow each other
// closely, and a worker that is still polling starts without a wake-up.
constexpr int SPIN = 1000;

inline void RELAX() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A worker's mailbox: the number of the last loop it was handed.
struct alignas(64) MAILBOX {
  std::atomic<unsigned> SEQ{0};
};

struct POOL {
  int SIZE = 1;                       // threads of a full loop, the caller's included
  std::atomic<int> STATE{0};          // 0 not started, 1 started, 2 no thread could be started
  std::atomic<bool> BUSY{false};      // a loop is on the pool
  std::atomic<bool> STOP{false};
  std::thread T[MAXTHR];              // T[0] starts the others, then works like them
  MAILBOX BOX[MAXTHR];

  // The loop on the pool; written by its caller before the mailboxes are filled.
  void (*BODY)(void*, int) = nullptr;
  void* ARG = nullptr;
  int N = 0;
  int NW = 0;                         // workers handed the loop: 0 .. NW - 1
  unsigned SEQ = 0;
  int LIVE = 0;                       // workers T[0] could start, itself included; T[0]'s own
  alignas(64) std::atomic<int> NEXT{0};   // next item to take
  alignas(64) std::atomic<int> DONE{0};   // workers finished with the loop

  POOL() {
    int CPUS = 0;
    cpu_set_t SET;
    if (sched_getaffinity(0, sizeof SET, &SET) == 0) CPUS = CPU_COUNT(&SET);
    if (CPUS <= 0) CPUS = static_cast<int>(std::thread::hardware_concurrency());
    if (CPUS <= 0) CPUS = 1;
    if (const char* E = std::getenv("KORVELIN_THREADS")) {
      char* END = nullptr;
      const long V = std::strtol(E, &END, 10);
      if (END != E && *END == '\0' && V >= 1) CPUS = V > MAXTHR ? MAXTHR : static_cast<int>(V);
    }
    SIZE = CPUS > MAXTHR ? MAXTHR : CPUS;
  }

  ~POOL() {
    if (STATE.load() != 1) return;
    STOP.store(true);
    for (int W = 0; W + 1 < SIZE; ++W) {
      BOX[W].SEQ.fetch_add(1);
      BOX[W].SEQ.notify_one();
    }
    T[0].join();   // T[0] has started every other worker before it returns
    for (int W = 1; W < LIVE; ++W) T[W].join();
  }

  void TAKE() {
    for (int K = NEXT.fetch_add(1, std::memory_order_relaxed); K < N;
         K = NEXT.fetch_add(1, std::memory_order_relaxed)) {
      BODY(ARG, K);
    }
  }

  void WORK(int W) {
    if (W == 0) {
      // A worker that cannot be started is stood in for by T[0], which reports it done
      // with each loop it is handed.
      LIVE = 1;
      try {
        for (; LIVE + 1 < SIZE; ++LIVE) T[LIVE] = std::thread([this, V = LIVE] { WORK(V); });
      } catch (...) {
      }
    }
    unsigned SEEN = 0;
    for (;;) {
      unsigned S = BOX[W].SEQ.load(std::memory_order_acquire);
      for (int I = 0; I < SPIN && S == SEEN; ++I) {
        RELAX();
        S = BOX[W].SEQ.load(std::memory_order_acquire);
      }
      while (S == SEEN) {
        BOX[W].SEQ.wait(SEEN, std::memory_order_acquire);
        S = BOX[W].SEQ.load(std::memory_order_acquire);
      }
      SEEN = S;
      if (STOP.load(std::memory_order_acquire)) return;
      TAKE();
      const int ME = W == 0 && NW > LIVE ? 1 + NW - LIVE : 1;
      if (DONE.fetch_add(ME, std::memory_order_acq_rel) + ME == SIZE - 1) DONE.notify_one();
    }
  }
};

POOL& THEPOOL() {
  static POOL P;
  return P;
}

// Starts T[0] once; false when no thread can be started.
bool START(POOL& P) {
  int WAS = 0;
  if (P.STATE.compare_exchange_strong(WAS, 1)) {
    try {
      P.T[0] = std::thread([&P] { P.WORK(0); });
    } catch (...) {
      P.STATE.store(2);
    }
  }
  return P.STATE.load() == 1;
}

}  // namespace

int POOLTHREADS() { return THEPOOL().SIZE; }

int LOOPTHREADS(int NTHR, int WORK, int MINWORK) {
  const int SIZE = POOLTHREADS();
  if (NTHR == 0) return WORK < MINWORK ? 1 : SIZE;
  return NTHR < 1 ? 1 : NTHR > SIZE ? SIZE : NTHR;
}

void POOLSTART(int NTHR) {
  POOL& P = THEPOOL();
  if (P.SIZE > 1 && NTHR != 1) START(P);
}

void PARFOR(int N, int NTHR, void (*BODY)(void*, int), void* ARG) {
  POOL& P = THEPOOL();
  if (NTHR == 0) NTHR = P.SIZE;
  bool WAS = false;
  if (NTHR <= 1 || P.SIZE <= 1 || N <= 1 ||
      !P.BUSY.compare_exchange_strong(WAS, true, std::memory_order_acquire)) {
    for (int K = 0; K < N; ++K) BODY(ARG, K);
    return;
  }
  if (!START(P)) {
    P.BUSY.store(false, std::memory_order_release);
    for (int K = 0; K < N; ++K) BODY(ARG, K);
    return;
  }
  // The loop goes to the first NW workers only; the others sleep on.
  const int NW = (NTHR < P.SIZE ? NTHR : P.SIZE) - 1;
  P.NW = NW;
  P.BODY = BODY;
  P.ARG = ARG;
  P.N = N;
  P.NEXT.store(0, std::memory_order_relaxed);
  P.DONE.store(P.SIZE - 1 - NW, std::memory_order_relaxed);
  ++P.SEQ;
  for (int W = 0; W < NW; ++W) {
    P.BOX[W].SEQ.store(P.SEQ, std::memory_order_release);
    P.BOX[W].SEQ.notify_one();
  }
  P.TAKE();
  int D = P.DONE.load(std::memory_order_acquire);
  for (int I = 0; I < SPIN && D != P.SIZE - 1; ++I) {
    RELAX();
    D = P.DONE.load(std::memory_order_acquire);
  }
  while (D != P.SIZE - 1) {
    P.DONE.wait(D, std::memory_order_acquire);
    D = P.DONE.load(std::memory_order_acquire);
  }
  P.BUSY.store(false, std::memory_order_release);
}

}  // namespace kv
