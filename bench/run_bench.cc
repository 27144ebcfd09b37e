// Whole-analysis benchmarks on 60-dipole arrays: the matrix fill alone, and everything from
// the input tables to the pattern files (report and files formatted, output discarded).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "driver/run.h"
#include "driver/patfiles.h"
#include "pattern/sampling.h"
#include "input/sort.h"
#include "solver/sgant.h"

namespace kv {
namespace {

// A 6 x 10 planar array of parallel z dipoles, 0.5 wavelength apart.
void PLANAR(RUN& R) {
  R = RUN{};
  R.DIP.NOD = 60;
  for (int K = 1; K <= 60; ++K) {
    R.DIP.NSEQ(K) = K;
    R.DIP.RKX(K) = 0.5f * static_cast<float>((K - 1) % 10);
    R.DIP.RKY(K) = 0.5f * static_cast<float>((K - 1) / 10);
    R.DIP.LUZ(K) = 1.0f;
  }
}

// 60 dipoles in general position: random centres in a 4-wavelength cube, at least 0.4
// wavelength apart, random unit orientations.
void GENERAL(RUN& R) {
  R = RUN{};
  std::mt19937 G(60);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  int K = 0;
  while (K < 60) {
    const float X = 2.0f * U(G), Y = 2.0f * U(G), Z = 2.0f * U(G);
    float UX = U(G), UY = U(G), UZ = U(G);
    const float L = std::sqrt(UX * UX + UY * UY + UZ * UZ);
    if (L < 0.2f) continue;
    bool FAR = true;
    for (int J = 1; J <= K; ++J) {
      const float DX = X - R.DIP.RKX(J), DY = Y - R.DIP.RKY(J), DZ = Z - R.DIP.RKZ(J);
      if (DX * DX + DY * DY + DZ * DZ < 0.16f) FAR = false;
    }
    if (!FAR) continue;
    ++K;
    R.DIP.NSEQ(K) = K;
    R.DIP.RKX(K) = X;
    R.DIP.RKY(K) = Y;
    R.DIP.RKZ(K) = Z;
    R.DIP.LUX(K) = UX / L;
    R.DIP.LUY(K) = UY / L;
    R.DIP.LUZ(K) = UZ / L;
  }
  R.DIP.NOD = 60;
}

RUN THERUN;

void MATRIX(benchmark::State& S, void (*ARRAY)(RUN&)) {
  RUN& R = THERUN;
  ARRAY(R);
  WIREMODEL(R.DIP, R.W);
  SORT(R.W, R.B);
  DEST NUL{DEST::WINDOW, nullptr, false};
  for (auto _ : S) {
    R.B.NBAS = 60;
    SGANT(AM0, ETA0, GAMMA0, R.W, R.B, R.C.ZLD, R.ZP, R.SV, NUL);
    benchmark::DoNotOptimize(R.ZP);
  }
}

void WHOLE(benchmark::State& S, void (*ARRAY)(RUN&)) {
  RUN& R = THERUN;
  DEST CON{DEST::WINDOW, nullptr, false}, KV{DEST::FILEDEST, nullptr, false},
      F{DEST::FILEDEST, nullptr, false};
  for (auto _ : S) {
    S.PauseTiming();
    ARRAY(R);
    S.ResumeTiming();
    if (ANALYSE(R, CON, KV) != RUN_OK) S.SkipWithError("run failed");
    WRITE3D(R, F);
    WRITE2D(R, F);
    CLOSING(CON, KV);
    benchmark::DoNotOptimize(R.P);
  }
}

BENCHMARK_CAPTURE(MATRIX, planar60, PLANAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MATRIX, general60, GENERAL)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WHOLE, planar60, PLANAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WHOLE, general60, GENERAL)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv
