// The process-wide pool of worker threads of the analyses.
//
// One pool serves the whole process. Its workers are started once, on the first loop that
// asks for more than one thread (or by POOLSTART ahead of it), and wait, without using the
// processor, between loops; they end with the process, or earlier at POOLEND.
//
// Size: the processors this process may run on (its affinity mask, so `taskset -c 0,1`
// gives two), or KORVELIN_THREADS when that is set to a number from 1 up; 1 means that no
// thread is ever started and every loop runs on the caller's thread. At most MAXTHR.
//
// A loop's items must not depend on each other and must each write only what is theirs:
// every result is then the same for any number of threads, and the caller combines the
// items' results in its own order afterwards.
//
// Sharing the machine: the pool runs one loop at a time. A loop asked for while another
// caller's loop is on the pool runs on its caller's thread alone, so several analyses at
// once never use more threads than the pool's workers and their own callers. A caller
// that is already parallel over many analyses should ask each for one thread (RUN's
// NTHREADS = 1): its analyses then never touch the pool.
#pragma once

namespace kv {

inline constexpr int MAXTHR = 64;

// Segments from which a run's loops (the matrix fill, the pattern samplings) go to the
// pool: below, waking the workers costs more than they save.
inline constexpr int MINPARSEG = 24;

// Threads a loop may use when its caller asks for "the machine" (0): the pool's size,
// counting the caller's own thread.
int POOLTHREADS();

// Threads a loop of a run will use when the run asks for NTHR: 0 (the default) the pool's
// size, but only when the loop's WORK reaches MINWORK, so that small problems do not pay
// for waking the pool; a count from 1 up that count, whatever the work, capped by the
// pool's size.
int LOOPTHREADS(int NTHR, int WORK, int MINWORK);

// Starts the workers now, without waiting for them, when NTHR asks for more than one
// thread (0: the pool's size). Later loops then find them running.
void POOLSTART(int NTHR);

// For a process that has no more loops for the pool (the batch program once its analysis
// is done): the workers are woken to end, without waiting for them, so that they are gone
// by the time the process ends instead of being ended with it (which waits for any of
// them that the system is slow to schedule). Later loops run on their callers' threads.
void POOLEND();

// Runs BODY(ARG, K) for K = 0 .. N - 1 on up to NTHR threads (0: the pool's size; the
// caller's and NTHR - 1 workers), in no particular order, and returns when every item is
// done. NTHR below 0 or 1, or the pool busy with another caller's loop: every item on the
// caller's thread, in order.
void PARFOR(int N, int NTHR, void (*BODY)(void*, int), void* ARG);

// PARFOR of a callable F(K).
template <class F>
void PARFOR(int N, int NTHR, F& FN) {
  PARFOR(
      N, NTHR, [](void* A, int K) { (*static_cast<F*>(A))(K); }, &FN);
}

}  // namespace kv
