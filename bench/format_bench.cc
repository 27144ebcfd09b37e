// Cost of formatting and writing one record, for the layouts a run writes most often.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "format/record.h"

namespace {

std::FILE* devnull() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

void BM_PatternPointRecord(benchmark::State& state) {
  kv::DEST d{kv::DEST::FILEDEST, devnull(), false};
  float x = 0.123456f;
  for (auto _ : state) {
    kv::WRITE(d, "(F12.7,1X,F12.7,1X,F12.7,\",\")", x, -0.5f * x, 1.0f - x);
    x += 1.0e-7f;
  }
}
BENCHMARK(BM_PatternPointRecord);

void BM_PatternCutRecord(benchmark::State& state) {
  kv::DEST d{kv::DEST::FILEDEST, devnull(), false};
  float x = 0.123456f;
  for (auto _ : state) {
    kv::WRITE(d, "(1X,F12.7)", x);
    x += 1.0e-7f;
  }
}
BENCHMARK(BM_PatternCutRecord);

void BM_DirectionRow(benchmark::State& state) {
  kv::DEST d{kv::DEST::WINDOW, devnull(), false};
  float x = 0.123456f;
  for (auto _ : state) {
    kv::WRITE(d,
              "(1X,\"+\",I3,\" +\",F6.1,\" +\",F6.1,\" +\",E10.3,\" +\",E10.3,\" +\",E10.3,\" +\","
              "E10.3,\" +\",E10.3,\" +\")",
              3, 45.0f, 30.0f, x, -x, 17.5f * x, 90.0f, x * x);
    x += 1.0e-7f;
  }
}
BENCHMARK(BM_DirectionRow);

void BM_MatrixIndexLine(benchmark::State& state) {
  kv::DEST d{kv::DEST::FILEDEST, devnull(), false};
  for (auto _ : state) {
    kv::WRITE(d, "(1X,10(\"I\",F5.0,\"/\",F5.0))", 1.0f, 1.0f, 1.0f, 2.0f, 1.0f, 3.0f, 1.0f, 4.0f,
              1.0f, 5.0f, 1.0f, 6.0f, 1.0f, 7.0f, 1.0f, 8.0f, 1.0f, 9.0f, 1.0f, 10.0f);
  }
}
BENCHMARK(BM_MatrixIndexLine);

void BM_MatrixValueLine(benchmark::State& state) {
  kv::DEST d{kv::DEST::FILEDEST, devnull(), false};
  float x = 73.1f;
  for (auto _ : state) {
    kv::WRITE(d, "(1X,10(\"I\",1X,E9.3,1X))", x, -x, 0.5f * x, 0.0f, x, 1.0e-3f * x, x, -40.2f, x,
              2.0f * x);
    x += 1.0e-5f;
  }
}
BENCHMARK(BM_MatrixValueLine);

}  // namespace
