// The port algebra of a 60-dipole planar array: the port matrices from the analysis's
// matrix, a scan over a grid of 10,000 directions from those matrices, with and without
// the gains, and the port patterns at the same grid. Then planar arrays of 1,000 and
// 4,000 dipoles (every one a port): the matrix from pairs on 4 threads, the port
// matrices, and one scan; and their whole analysis.
#include <benchmark/benchmark.h>

#include <vector>

#include "api/korvelin.h"
#include "api/large.h"
#include "api/nport.h"

namespace {

korvelin::Array planar60() {
  korvelin::Array a;
  for (int k = 0; k < 60; ++k) {
    a.dipoles.push_back({{0.5 * (k % 10), 0.5 * (k / 10), 0.0}, {0.0, 0.0, 0.96}});
    a.feeds.push_back({k, {1.0, 0.0}});
  }
  return a;
}

// 100 x 100 directions over the half-space y > 0 in front of the array.
std::vector<korvelin::Direction> grid() {
  std::vector<korvelin::Direction> d;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) d.push_back({1.0 + 1.78 * i, 1.0 + 1.78 * j});
  return d;
}

std::vector<korvelin::Vec3> centres(const korvelin::Array& a) {
  std::vector<korvelin::Vec3> p;
  for (const korvelin::Dipole& d : a.dipoles) p.push_back(d.centre);
  return p;
}

void BM_PortMatrices60(benchmark::State& state) {
  const korvelin::Result r = korvelin::analyse(planar60(), {false, {}, 50.0, 1});
  for (auto _ : state) benchmark::DoNotOptimize(korvelin::port_matrices(r, 50.0));
}
BENCHMARK(BM_PortMatrices60)->Unit(benchmark::kMicrosecond);

void BM_Scan60x10000(benchmark::State& state) {
  const korvelin::Array a = planar60();
  const korvelin::PortMatrices pm =
      korvelin::port_matrices(korvelin::analyse(a, {false, {}, 50.0, 1}), 50.0);
  const std::vector<korvelin::Direction> dirs = grid();
  const std::vector<korvelin::Vec3> pos = centres(a);
  korvelin::PortPatterns pat;
  if (state.range(0)) pat = korvelin::port_patterns(a, dirs, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(korvelin::scan(pm, pos, {}, dirs, state.range(0) ? &pat : nullptr));
}
BENCHMARK(BM_Scan60x10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PortPatterns60x10000(benchmark::State& state) {
  const korvelin::Array a = planar60();
  const std::vector<korvelin::Direction> dirs = grid();
  for (auto _ : state)
    benchmark::DoNotOptimize(korvelin::port_patterns(a, dirs, static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PortPatterns60x10000)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// NX x NZ z dipoles side by side in x (0.5 wavelength) and end to end in z (0.6).
korvelin::Array planar(int nx, int nz) {
  korvelin::Array a;
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < nz; ++k) {
      a.dipoles.push_back({{0.5 * i, 0.0, 0.6 * k}, {0.0, 0.0, 0.96}});
      a.feeds.push_back({static_cast<int>(a.feeds.size()), {1.0, 0.0}});
    }
  return a;
}

void BM_LargeMatrix(benchmark::State& state) {
  const korvelin::Array a = planar(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(korvelin::impedance_matrix(a, 4));
}
BENCHMARK(BM_LargeMatrix)->Args({25, 40})->Args({50, 80})->Unit(benchmark::kSecond)->Iterations(1);

void BM_LargePortsAndScan(benchmark::State& state) {
  const korvelin::Array a = planar(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const korvelin::ImpedanceMatrix z = korvelin::impedance_matrix(a, 4);
  std::vector<int> ports(static_cast<std::size_t>(z.n));
  for (int k = 0; k < z.n; ++k) ports[static_cast<std::size_t>(k)] = k;
  const double z0 = 50.0;
  const std::vector<korvelin::Vec3> pos = centres(a);
  const std::vector<korvelin::Direction> dirs{{90.0, 60.0}};
  for (auto _ : state) {
    const korvelin::PortMatrices pm =
        korvelin::port_matrices(z.z, z.n, ports, std::span<const double>(&z0, 1));
    benchmark::DoNotOptimize(korvelin::scan(pm, pos, {}, dirs));
  }
}
BENCHMARK(BM_LargePortsAndScan)->Args({25, 40})->Args({50, 80})->Unit(benchmark::kSecond)->Iterations(1);

// The whole analysis (matrix, currents, sphere, cuts, power balance) of 1,000 and 4,000
// dipoles, every one fed, on 4 threads.
void BM_LargeWholeResult(benchmark::State& state) {
  const korvelin::Array a = planar(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  korvelin::Options opt;
  opt.threads = 4;
  for (auto _ : state) benchmark::DoNotOptimize(korvelin::analyse(a, opt));
}
BENCHMARK(BM_LargeWholeResult)->Args({25, 40})->Args({50, 80})->Unit(benchmark::kSecond)->Iterations(1);

// 10,000 scan directions of the 1,000-port array, after its port matrices.
void BM_LargeScan10000(benchmark::State& state) {
  const korvelin::Array a = planar(25, 40);
  const korvelin::PortMatrices pm = korvelin::port_matrices(a, 50.0, 4);
  const std::vector<korvelin::Direction> dirs = grid();
  const std::vector<korvelin::Vec3> pos = centres(a);
  for (auto _ : state) benchmark::DoNotOptimize(korvelin::scan(pm, pos, {}, dirs));
}
BENCHMARK(BM_LargeScan10000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
