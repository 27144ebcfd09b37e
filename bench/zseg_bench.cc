// Cost of one kernel evaluation: the parallel formula (4 exponential-integral differences)
// and the skew formula (20), and ZPAIR's placement in front of a skew evaluation.
#include <benchmark/benchmark.h>

#include <cmath>

#include "solver/zseg.h"

namespace kv {
namespace {

// cosh and sinh of GAMMA times a quarter wavelength, as the solver holds them.
void QuarterWave(CX& CGD, CX& SGD) {
  const float A = GAMMA0.imag() * 0.25f;
  CGD = {std::cos(A), 0.0f};
  SGD = {0.0f, std::sin(A)};
}

void BM_ZSEG_Parallel(benchmark::State& STATE) {
  CX CGD, SGD, P11, P12, P21, P22;
  QuarterWave(CGD, SGD);
  float SEP = 0.2f;
  for (auto _ : STATE) {
    benchmark::DoNotOptimize(SEP);
    ZSEG(0.0f, 0.25f, 0.05f, 0.3f, SEP, CGD, SGD, SGD, 1.0f, ETA0, GAMMA0, P11, P12, P21, P22);
    benchmark::DoNotOptimize(P11);
    benchmark::DoNotOptimize(P22);
  }
}
BENCHMARK(BM_ZSEG_Parallel);

void BM_ZSEG_Skew(benchmark::State& STATE) {
  CX CGD, SGD, P11, P12, P21, P22;
  QuarterWave(CGD, SGD);
  float SEP = 0.2f;
  for (auto _ : STATE) {
    benchmark::DoNotOptimize(SEP);
    ZSEG(-0.1f, 0.15f, 0.02f, 0.27f, SEP, CGD, SGD, SGD, 0.7071068f, ETA0, GAMMA0, P11, P12,
         P21, P22);
    benchmark::DoNotOptimize(P11);
    benchmark::DoNotOptimize(P22);
  }
}
BENCHMARK(BM_ZSEG_Skew);

void BM_ZPAIR_Skew(benchmark::State& STATE) {
  CX CGD, SGD, H11, H12, H21, H22;
  QuarterWave(CGD, SGD);
  float X = 0.3f;
  for (auto _ : STATE) {
    benchmark::DoNotOptimize(X);
    ZPAIR(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f, X, 0.2f, 0.1f, X + 0.15f, 0.2f, 0.3f, AM0, 0.25f,
          CGD, SGD, 0.25f, SGD, ETA0, GAMMA0, H11, H12, H21, H22);
    benchmark::DoNotOptimize(H11);
    benchmark::DoNotOptimize(H22);
  }
}
BENCHMARK(BM_ZPAIR_Skew);

}  // namespace
}  // namespace kv
