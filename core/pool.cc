#include "core/pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv {

namespace {

// Rounds of polling (a few microseconds) before a waiting thread sleeps; a loop that
// follows at once then starts without a wake-up.
constexpr int SPIN = 200;

inline void RELAX() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeping and waking on a 32-bit word, straight on the system's futex: the library's
// atomic wait first spins and yields for a while, which costs a run of short loops more
// than it saves. A thread about to sleep raises the word's SLEEPERS first and looks once
// more; a waker calls the system only when someone may sleep.
struct WAITWORD {
  std::atomic<std::uint32_t> V{0};
  std::atomic<int> SLEEPERS{0};
};

void SLEEPUNTIL(WAITWORD& W, std::uint32_t OLD) {
  W.SLEEPERS.fetch_add(1, std::memory_order_seq_cst);
  while (W.V.load(std::memory_order_seq_cst) == OLD) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&W.V), FUTEX_WAIT_PRIVATE, OLD, nullptr,
            nullptr, 0);
  }
  W.SLEEPERS.fetch_sub(1, std::memory_order_seq_cst);
}

void WAKE(WAITWORD& W) {
  if (W.SLEEPERS.load(std::memory_order_seq_cst) != 0) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&W.V), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }
}

// The loop on the pool is one word: its number, its item count and the next item free.
// A thread reserves an item by raising NEXT while the word still names the loop and
// NEXT < N; a reserved item keeps the loop from ending, so BODY and ARG, written before
// the word was published, stay valid until the item is done. The loop ends when all N
// items are done, whichever threads did them: a worker that wakes late finds nothing
// left and holds nobody up.
constexpr int MAXITEMS = 0xffff;
constexpr int ROOTS = 4;
inline std::uint64_t WORD(std::uint32_t SEQ, int N, int NEXT) {
  return std::uint64_t{SEQ} << 32 | static_cast<std::uint64_t>(N) << 16 |
         static_cast<std::uint64_t>(NEXT);
}
inline std::uint32_t SEQOF(std::uint64_t X) { return static_cast<std::uint32_t>(X >> 32); }
inline int NOF(std::uint64_t X) { return static_cast<int>(X >> 16 & 0xffff); }
inline int NEXTOF(std::uint64_t X) { return static_cast<int>(X & 0xffff); }

// A worker's mailbox: the loop it was last handed (its number times 64) and the number of
// workers handed that loop. Workers are numbered 0 .. SIZE - 2 and form a binary tree:
// the caller hands a loop to worker 0, and each worker hands it on to 2W + 1 and 2W + 2,
// so the wake-ups (tens of microseconds each on a virtual machine) are made side by side.
// Starting a thread costs its starter about as much; the caller starts the first ROOTS
// workers and each of them every ROOTS-th of the others, so that all are started after
// two rounds and one that is slow to be scheduled holds up only a few.
struct alignas(64) MAILBOX {
  WAITWORD MAIL;
};

// The workers are detached and never stopped: at the end of the process they are asleep
// and end with it, which is cheaper than waking each one to join it.
struct POOL {
  int SIZE = 1;                       // threads of a full loop, the caller's included
  std::atomic<int> STATE{0};          // 0 not started, 1 started, 2 no thread could be started
  std::atomic<bool> BUSY{false};      // a caller's loop is on the pool (for ever after POOLEND)
  std::atomic<bool> ENDING{false};    // POOLEND: the workers return instead of working
  MAILBOX BOX[MAXTHR];

  // The loop on the pool: BODY and ARG written by its caller before the word is published.
  void (*BODY)(void*, int) = nullptr;
  void* ARG = nullptr;
  std::uint32_t SEQ = 0;              // the caller's count of loops
  alignas(64) std::atomic<std::uint64_t> LOOP{0};
  alignas(64) WAITWORD DONE;          // items of the loop done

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

  // Starts worker W; false when the system refuses a thread. A worker that could not be
  // started hands no loop on (nor do the workers it would have started): the loops are
  // then done by fewer threads.
  bool SPAWN(int W) {
    try {
      std::thread([this, W] { WORK(W); }).detach();
      return true;
    } catch (...) {
      return false;
    }
  }

  // Items of loop S, as long as there are any; the thread that does the last wakes the
  // caller.
  void TAKE(std::uint32_t S) {
    std::uint64_t X = LOOP.load(std::memory_order_acquire);
    for (;;) {
      if (SEQOF(X) != S || NEXTOF(X) >= NOF(X)) return;
      if (!LOOP.compare_exchange_weak(X, X + 1, std::memory_order_acquire,
                                      std::memory_order_acquire))
        continue;
      const int N = NOF(X);
      BODY(ARG, NEXTOF(X));
      if (static_cast<int>(DONE.V.fetch_add(1, std::memory_order_seq_cst)) + 1 == N) WAKE(DONE);
      X = LOOP.load(std::memory_order_acquire);
    }
  }

  // Hands loop S, for NW workers, to worker W.
  void HAND(int W, std::uint32_t MAIL) {
    BOX[W].MAIL.V.store(MAIL, std::memory_order_seq_cst);
    WAKE(BOX[W].MAIL);
  }

  void WORK(int W) {
    if (W < ROOTS) {
      for (int C = W + ROOTS; C + 1 < SIZE; C += ROOTS) SPAWN(C);
    }
    std::uint32_t SEEN = 0;
    for (;;) {
      std::uint32_t M = BOX[W].MAIL.V.load(std::memory_order_acquire);
      for (int I = 0; I < SPIN && M == SEEN; ++I) {
        RELAX();
        M = BOX[W].MAIL.V.load(std::memory_order_acquire);
      }
      if (M == SEEN) {
        SLEEPUNTIL(BOX[W].MAIL, SEEN);
        M = BOX[W].MAIL.V.load(std::memory_order_acquire);
      }
      SEEN = M;
      const int NW = static_cast<int>(M & 63u);
      for (int C = 2 * W + 1; C <= 2 * W + 2 && C < NW; ++C) HAND(C, M);
      if (ENDING.load(std::memory_order_acquire)) return;
      TAKE(M >> 6);
    }
  }
};

// Never destroyed: the workers may use it until the process ends.
POOL& THEPOOL() {
  static POOL* P = new POOL;
  return *P;
}

// Starts the first workers once; false when not even worker 0 can be started.
bool START(POOL& P) {
  int WAS = 0;
  if (P.STATE.compare_exchange_strong(WAS, 1)) {
    if (!P.SPAWN(0)) {
      P.STATE.store(2);
    } else {
      for (int W = 1; W < ROOTS && W + 1 < P.SIZE; ++W) P.SPAWN(W);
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

void POOLEND() {
  POOL& P = THEPOOL();
  bool WAS = false;
  if (P.STATE.load() != 1 || !P.BUSY.compare_exchange_strong(WAS, true)) return;
  P.ENDING.store(true, std::memory_order_seq_cst);
  P.SEQ = (P.SEQ + 1) & 0x3ffffffu;
  if (P.SEQ == 0) P.SEQ = 1;
  P.HAND(0, P.SEQ << 6 | static_cast<std::uint32_t>(P.SIZE - 1));
}

void PARFOR(int N, int NTHR, void (*BODY)(void*, int), void* ARG) {
  POOL& P = THEPOOL();
  if (NTHR == 0) NTHR = P.SIZE;
  bool WAS = false;
  if (NTHR <= 1 || P.SIZE <= 1 || N <= 1 || N > MAXITEMS ||
      !P.BUSY.compare_exchange_strong(WAS, true, std::memory_order_acquire)) {
    for (int K = 0; K < N; ++K) BODY(ARG, K);
    return;
  }
  if (!START(P)) {
    P.BUSY.store(false, std::memory_order_release);
    for (int K = 0; K < N; ++K) BODY(ARG, K);
    return;
  }
  const int NW = (NTHR < P.SIZE ? NTHR : P.SIZE) - 1;   // workers handed the loop
  P.BODY = BODY;
  P.ARG = ARG;
  P.SEQ = (P.SEQ + 1) & 0x3ffffffu;
  if (P.SEQ == 0) P.SEQ = 1;   // mail 0 is what a worker has seen before its first loop
  P.DONE.V.store(0, std::memory_order_relaxed);
  P.LOOP.store(WORD(P.SEQ, N, 0), std::memory_order_release);
  P.HAND(0, P.SEQ << 6 | static_cast<std::uint32_t>(NW));
  P.TAKE(P.SEQ);
  const std::uint32_t ALL = static_cast<std::uint32_t>(N);
  std::uint32_t D = P.DONE.V.load(std::memory_order_acquire);
  for (int I = 0; I < SPIN && D != ALL; ++I) {
    RELAX();
    D = P.DONE.V.load(std::memory_order_acquire);
  }
  while (D != ALL) {
    SLEEPUNTIL(P.DONE, D);
    D = P.DONE.V.load(std::memory_order_acquire);
  }
  P.BUSY.store(false, std::memory_order_release);
}

}  // namespace kv
