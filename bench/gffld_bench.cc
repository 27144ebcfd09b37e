// Cost of the far field: one direction, and the run's whole pattern sampling (the 37 x 73
// sphere grid at 5 degrees and the five cut sweeps, 3786 directions), for arrays of
// dipoles in general position.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "core/cexp.h"
#include "pattern/gffld.h"
#include "solver/cxarith.h"

namespace kv {
namespace {

struct ARRAY {
  WIRE W{};
  BASIS B{};
  SEGVAL SV{};
  CURRENTS C{};
};

// NOD dipoles: centres in a 3-wavelength cube, unit orientations, random currents,
// PSUM = 1; wired as the run driver does, segment values as the solver forms them.
ARRAY RANDOMARRAY(int NOD) {
  std::mt19937 GEN(12345);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  ARRAY A;
  A.W.NNODE = 3 * NOD;
  A.W.NSEG = 2 * NOD;
  A.B.NBAS = NOD;
  for (int N = 1; N <= NOD; ++N) {
    float UX, UY, UZ, R2;
    do {
      UX = U(GEN), UY = U(GEN), UZ = U(GEN);
      R2 = UX * UX + UY * UY + UZ * UZ;
    } while (R2 < 0.1f || R2 > 1.0f);
    const float R = std::sqrt(R2);
    UX = 0.25f * UX / R, UY = 0.25f * UY / R, UZ = 0.25f * UZ / R;
    const float X = 1.5f + 1.5f * U(GEN), Y = 1.5f + 1.5f * U(GEN), Z = 1.5f + 1.5f * U(GEN);
    const float PX[3] = {X - UX, X, X + UX}, PY[3] = {Y - UY, Y, Y + UY},
                PZ[3] = {Z - UZ, Z, Z + UZ};
    for (int K = 0; K < 3; ++K) {
      A.W.XN(3 * N - 2 + K) = PX[K], A.W.YN(3 * N - 2 + K) = PY[K], A.W.ZN(3 * N - 2 + K) = PZ[K];
    }
    A.W.ISA(2 * N - 1) = 3 * N - 2, A.W.ISB(2 * N - 1) = 3 * N - 1;
    A.W.ISA(2 * N) = 3 * N - 1, A.W.ISB(2 * N) = 3 * N;
    A.B.MSEG1(N) = 2 * N - 1, A.B.MSEG2(N) = 2 * N;
    A.B.MEND1(N) = 3 * N - 2, A.B.MJUN(N) = 3 * N - 1, A.B.MEND2(N) = 3 * N;
    A.B.NBSEG(2 * N - 1) = A.B.NBSEG(2 * N) = 1;
    A.B.IBSEG(2 * N - 1, 1) = A.B.IBSEG(2 * N, 1) = N;
    A.C.CURB(N) = CX(0.01f * U(GEN), 0.01f * U(GEN));
  }
  for (int M = 1; M <= A.W.NSEG; ++M) {
    const int I = A.W.ISA(M), J = A.W.ISB(M);
    const float DX = A.W.XN(J) - A.W.XN(I), DY = A.W.YN(J) - A.W.YN(I),
                DZ = A.W.ZN(J) - A.W.ZN(I);
    const float L = std::sqrt(DX * DX + DY * DY + DZ * DZ);
    A.SV.SEGLEN(M) = L;
    const CX E = CEXP(CX(GAMMA0.real() * L, GAMMA0.imag() * L));
    const CX R = CDIV(CX(1.0f, 0.0f), E);
    A.SV.CGD(M) = CX((E.real() + R.real()) * 0.5f, (E.imag() + R.imag()) * 0.5f);
    A.SV.SGD(M) = CX((E.real() - R.real()) * 0.5f, (E.imag() - R.imag()) * 0.5f);
  }
  A.C.PSUM = 1.0f;
  return A;
}

// The directions of one run's sampling, in its order.
struct SAMPLING {
  float TH[3786], PH[3786];
  int N = 0;
};

SAMPLING SAMPLINGDIRECTIONS() {
  SAMPLING S;
  auto ADD = [&S](float TH, float PH) { S.TH[S.N] = TH, S.PH[S.N] = PH, ++S.N; };
  for (int I = 0; I <= 36; ++I)
    for (int J = 0; J <= 72; ++J) ADD(5.0f * I, 5.0f * J);
  for (int K = 0; K <= 360; ++K) ADD(90.0f, static_cast<float>(K));
  for (const float PH : {90.0f, 270.0f, 0.0f, 180.0f})
    for (int K = 0; K <= 180; ++K) ADD(static_cast<float>(K), PH);
  return S;
}

void BM_GffldOneDirection(benchmark::State& STATE) {
  const ARRAY A = RANDOMARRAY(static_cast<int>(STATE.range(0)));
  const SAMPLING S = SAMPLINGDIRECTIONS();
  int K = 0;
  for (auto _ : STATE) {
    CX ETH, EPH;
    float GTH, GPH;
    GFFLD(S.TH[K], S.PH[K], A.W, A.B, A.SV, A.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
    benchmark::DoNotOptimize(GTH);
    benchmark::DoNotOptimize(GPH);
    K = (K + 1) % S.N;
  }
}
BENCHMARK(BM_GffldOneDirection)->Arg(1)->Arg(10)->Arg(60);

void BM_GffldSampling(benchmark::State& STATE) {
  const ARRAY A = RANDOMARRAY(static_cast<int>(STATE.range(0)));
  const SAMPLING S = SAMPLINGDIRECTIONS();
  for (auto _ : STATE) {
    // As the run samples: the direction-independent table once, then every direction.
    FFGEO G;
    FFGEOM(A.W, A.B, A.SV, G);
    float D = 0.0f;
    for (int K = 0; K < S.N; ++K) {
      CX ETH, EPH;
      float GTH, GPH;
      GFFLDG(G, S.TH[K], S.PH[K], A.W, A.SV, A.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
      if (GTH + GPH > D) D = GTH + GPH;
    }
    benchmark::DoNotOptimize(D);
  }
  STATE.SetLabel("3786 directions");
}
BENCHMARK(BM_GffldSampling)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv
