// The segment model at NEC-2's segmentation: a six-element Yagi (impedance and two gains)
// at 11 segments per element on one thread, and the 60-dipole benchmark array at 21
// segments per dipole on the pool (bench/compare_nec.py times nec2c on the same decks).
#include <benchmark/benchmark.h>
#include <cstdlib>

#include "api/korvelin.h"

// OpenBLAS's own threads would start with the program and spin beside the pool's (the
// benchmarks call it from the pool, one call a tile): off, where the caller has not set it,
// as korvelin-nec does for itself.
__attribute__((constructor(101))) static void one_blas_thread() { setenv("OPENBLAS_NUM_THREADS", "1", 0); }

namespace {

korvelin::Array yagi6() {
  const double Y[6] = {0.0, -0.2, 0.15, 0.4, 0.65, 0.9};
  const double L[6] = {1.0, 1.04, 0.92, 0.90, 0.88, 0.86};
  korvelin::Array A;
  for (int I = 0; I < 6; ++I) A.dipoles.push_back({{0.0, Y[I], 0.0}, {0.0, 0.0, L[I]}});
  A.radius = 1e-3;
  return A;
}

korvelin::Array planar60() {
  korvelin::Array A;
  for (int K = 0; K < 60; ++K) {
    A.dipoles.push_back({{0.5 * (K % 10), 0.5 * (K / 10), 0.0}, {0.0, 0.0, 1.0}});
    A.feeds.push_back(korvelin::Feed{K, {1.0, 0.0}});
  }
  return A;
}

void SEG_YAGI6_TWO_GAINS(benchmark::State& st) {
  const korvelin::Array A = yagi6();
  korvelin::Options O;
  O.sphere = false;
  O.directions = {{90.0, 90.0}, {90.0, 270.0}};
  O.threads = 1;
  O.model = korvelin::Model::segments;
  O.segments_per_dipole = static_cast<int>(st.range(0));
  korvelin::Analyser an;
  korvelin::Result r;
  for (auto _ : st) {
    an.analyse(A, O, r);
    benchmark::DoNotOptimize(r.feeds[0].impedance);
  }
  st.counters["unknowns"] = r.n;
}
BENCHMARK(SEG_YAGI6_TWO_GAINS)->Arg(11)->Arg(21)->Unit(benchmark::kMicrosecond);

void SEG_PLANAR60(benchmark::State& st) {
  const korvelin::Array A = planar60();
  korvelin::Options O;
  O.sphere = false;
  O.keep_matrix = false;
  O.directions = {{0.0, 0.0}};
  O.threads = static_cast<int>(st.range(0));
  O.model = korvelin::Model::segments;
  O.segments_per_dipole = 21;
  korvelin::Analyser an;
  korvelin::Result r;
  for (auto _ : st) {
    an.analyse(A, O, r);
    benchmark::DoNotOptimize(r.feeds[0].impedance);
  }
  st.counters["unknowns"] = r.n;
}
BENCHMARK(SEG_PLANAR60)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The phases of the segment model on the planar 60-dipole array at NEC-2's 21 segments per
// dipole (1260 unknowns), as korvelin-nec runs them on its deck: the matrix fill, the fill
// and the factorisation, the power balance's sphere, and the directions of the deck's RP
// cards (the 5-degree sphere, four cuts and the theta = 90 cut at 1 degree). Argument: the
// threads (0 the pool).
#include <random>

#include "segments/model.h"


namespace {

// The structure of W fed at basis 10, on THREADS threads (0: the pool), the matrix not kept.
kvseg::Problem fed_problem(const std::vector<kvseg::WireInput>& W, int threads) {
  kvseg::Problem P;
  P.st = kvseg::build(W, false);
  P.feeds.push_back({10, {1.0, 0.0}});
  P.threads = threads;
  P.keep_matrix = false;
  return P;
}

kvseg::Problem planar60_problem(int threads) {
  std::vector<kvseg::WireInput> W;
  for (int K = 0; K < 60; ++K) {
    kvseg::WireInput S;
    const double x = 0.5 * (K % 10), y = 0.5 * (K / 10);
    S.a = {x, y, -0.25};
    S.b = {x, y, 0.25};
    S.radius = 1e-4;
    S.segments = 21;
    S.nec_centres = true;
    W.push_back(S);
  }
  return fed_problem(W, threads);
}

// 60 half-wave dipoles of random orientations in a 4-wavelength cube (as bench/general60),
// where no two pairs of segments have the same relative geometry.
kvseg::Problem general60_problem(int threads) {
  std::mt19937 g(60);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<kvseg::WireInput> W;
  for (int K = 0; K < 60; ++K) {
    const kvseg::V3 c{2.0 * U(g), 2.0 * U(g), 2.0 * U(g)};
    kvseg::V3 u{U(g), U(g), U(g)};
    u = (0.25 / kvseg::norm(u)) * u;
    kvseg::WireInput S;
    S.a = c - u;
    S.b = c + u;
    S.radius = 1e-3;
    S.segments = 21;
    S.nec_centres = true;
    W.push_back(S);
  }
  return fed_problem(W, threads);
}

void SEG_PHASE_FILL(benchmark::State& st) {
  const kvseg::Problem P = planar60_problem(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(kvseg::matrix(P).data());
}
BENCHMARK(SEG_PHASE_FILL)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void SEG_PHASE_FILL_GENERAL(benchmark::State& st) {
  const kvseg::Problem P = general60_problem(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(kvseg::matrix(P).data());
}
BENCHMARK(SEG_PHASE_FILL_GENERAL)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void SEG_PHASE_SOLVE(benchmark::State& st) {
  const kvseg::Problem P = planar60_problem(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(kvseg::solve(P).current.data());
}
BENCHMARK(SEG_PHASE_SOLVE)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The factorisation and solution alone, on the planar array's matrix (a copy of it each
// time, outside the timing): Arg 0 the threads, Arg 1 as symmetric (L D L^T) or not (LU).
void SEG_PHASE_FACTOR(benchmark::State& st) {
  const kvseg::Problem P = planar60_problem(1);
  const std::vector<kvseg::cd> Z = kvseg::matrix(P);
  const int n = static_cast<int>(P.st.bases.size());
  double anorm = 0.0;
  for (int j = 0; j < n; ++j) {
    double c = 0.0;
    for (int i = 0; i < n; ++i) c += std::abs(Z[static_cast<std::size_t>(j) * n + i]);
    anorm = std::max(anorm, c);
  }
  std::vector<kvseg::cd> A(Z.size()), x(static_cast<std::size_t>(n));
  for (auto _ : st) {
    st.PauseTiming();
    A = Z;
    std::fill(x.begin(), x.end(), kvseg::cd(0.0, 0.0));
    x[10] = 1.0;
    st.ResumeTiming();
    const kvseg::DenseSolve r =
        kvseg::solve_dense(n, A.data(), x.data(), anorm, st.range(1) != 0, static_cast<int>(st.range(0)));
    benchmark::DoNotOptimize(x.data());
    if (r.ldlt != (st.range(1) != 0)) {
      st.SkipWithError("the factorisation was not the one asked for");
      break;
    }
  }
}
BENCHMARK(SEG_PHASE_FACTOR)
    ->ArgsProduct({{1, 2, 0}, {1, 0}})
    ->ArgNames({"threads", "sym"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SEG_PHASE_BALANCE(benchmark::State& st) {
  const kvseg::Problem P = planar60_problem(static_cast<int>(st.range(0)));
  const kvseg::Solution S = kvseg::solve(P);
  for (auto _ : st) benchmark::DoNotOptimize(kvseg::radiated_power(P, S));
}
BENCHMARK(SEG_PHASE_BALANCE)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void SEG_PHASE_DIRECTIONS(benchmark::State& st) {
  const kvseg::Problem P = planar60_problem(static_cast<int>(st.range(0)));
  const kvseg::Solution S = kvseg::solve(P);
  std::vector<double> th, ph;
  for (int i = 0; i < 37; ++i)
    for (int j = 0; j < 73; ++j) {
      th.push_back(5.0 * i * kvseg::PI / 180.0);
      ph.push_back(5.0 * j * kvseg::PI / 180.0);
    }
  for (int j = 0; j < 361; ++j) {
    th.push_back(0.5 * kvseg::PI);
    ph.push_back(j * kvseg::PI / 180.0);
  }
  for (double p : {90.0, 270.0, 0.0, 180.0})
    for (int i = 0; i <= 180; ++i) {
      th.push_back(i * kvseg::PI / 180.0);
      ph.push_back(p * kvseg::PI / 180.0);
    }
  const int N = static_cast<int>(th.size());
  std::vector<kvseg::cd> a(static_cast<std::size_t>(N)), b(static_cast<std::size_t>(N));
  for (auto _ : st) {
    kvseg::far_fields(P, S, N, th.data(), ph.data(), a.data(), b.data());
    benchmark::DoNotOptimize(a.data());
  }
  st.counters["directions"] = N;
}
BENCHMARK(SEG_PHASE_DIRECTIONS)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
