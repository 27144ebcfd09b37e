// The same bytes for any thread count: whole analyses of the test arrays and of large
// random arrays on 1, 2 and all the pool's threads, in the process (the run's thread
// count forced, so that small arrays take the threaded paths too) and as runs of the
// program under KORVELIN_THREADS.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/pool.h"
#include "core/testarrays.h"
#include "driver/patfiles.h"
#include "driver/run.h"
#include "driver/runfixture.h"
#include "input/kvinp.h"

namespace {

namespace fs = std::filesystem;
using kv::DEST;

// Everything a run writes: report, console, the two pattern files; and how it ended.
struct OUTPUT {
  int END;
  std::string KV, CON, E3, E2;
  bool operator==(const OUTPUT&) const = default;
};

struct MEMFILE {
  char* BUF = nullptr;
  std::size_t LEN = 0;
  std::FILE* F = open_memstream(&BUF, &LEN);
  std::string TEXT() {
    std::fclose(F);
    std::string S(BUF, LEN);
    std::free(BUF);
    return S;
  }
};

OUTPUT ANALYSED(const kv::DIPOLES& DP, const kv::DIRECTIONS& DIR, int NT) {
  auto R = std::make_unique<kv::RUN>();
  R->DIP = DP;
  R->DIR = DIR;
  R->NTHREADS = NT;
  MEMFILE FK, FC, F3, F2;
  DEST KV{DEST::FILEDEST, FK.F, false}, CON{DEST::WINDOW, FC.F, false},
      E3{DEST::FILEDEST, F3.F, false}, E2{DEST::FILEDEST, F2.F, false};
  const int END = kv::ANALYSE(*R, CON, KV);
  if (END == kv::RUN_OK) {
    kv::WRITE3D(*R, E3);
    kv::WRITE2D(*R, E2);
  }
  kv::CLOSING(CON, KV);
  return OUTPUT{END, FK.TEXT(), FC.TEXT(), F3.TEXT(), F2.TEXT()};
}

struct CASE {
  std::string NAME;
  kv::DIPOLES DP{};
  kv::DIRECTIONS DIR{};
  bool COMPLETE = false;   // must run to the end, so that the matrix listing is compared
};

std::vector<fs::path> GOLDEN() {
  std::vector<fs::path> P;
  for (auto& E : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "testdata" / "golden"))
    if (fs::exists(E.path() / "KVINP")) P.push_back(E.path());
  return P;
}

// Pairs of dipoles far apart (8 to 30 wavelengths) and nearly parallel (cosine about
// 0.996), whose mutual impedances take the kernel's rescaled path, among ordinary ones.
void FARPAIRS(kvtest::DIPOLE* D, int NPAIR, unsigned SEED) {
  std::mt19937 G(SEED);
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  kvtest::RANDOMARRAY(D, NPAIR, SEED, 1.5f, 0.5f);
  for (int K = 0; K < NPAIR; ++K) {
    kvtest::DIPOLE P = D[K];
    const float DIST = 8.0f + 11.0f * (U(G) + 1.0f);
    // Away from the first along a direction across it, turned by about 5 degrees.
    P.X += DIST * P.UY;
    P.Y -= DIST * P.UX;
    P.Z += 0.3f * U(G);
    P.UX += 0.09f * U(G);
    P.UY += 0.09f * U(G);
    const float L = std::sqrt(P.UX * P.UX + P.UY * P.UY + P.UZ * P.UZ);
    P.UX /= L;
    P.UY /= L;
    P.UZ /= L;
    D[NPAIR + K] = P;
  }
}

std::vector<CASE> CASES() {
  std::vector<CASE> C;
  for (const fs::path& P : GOLDEN()) {
    const std::string T = kvtest::READ(P / "KVINP");
    CASE X{"golden " + P.filename().string()};
    DEST NUL{DEST::FILEDEST, nullptr, false}, NUL2{DEST::FILEDEST, nullptr, false};
    kv::READSTAT ST{};
    kv::KVREAD(T.data(), T.size(), X.DP, X.DIR, NUL, NUL2, ST);
    C.push_back(X);
  }
  kvtest::DIPOLE D[60];
  for (unsigned SEED : {7u, 8u}) {
    kvtest::RANDOMARRAY(D, 60, SEED, 2.0f, 0.4f);
    CASE X{"random 60, seed " + std::to_string(SEED)};
    X.COMPLETE = true;
    kvtest::FILLDIPOLES(X.DP, D, 60);
    X.DIR.NDIR = 3;
    for (int K = 1; K <= 3; ++K) {
      X.DIR.TH(K) = 40.0f * static_cast<float>(K);
      X.DIR.PH(K) = 75.0f * static_cast<float>(K);
    }
    C.push_back(X);
  }
  FARPAIRS(D, 30, 11u);
  CASE X{"30 far, nearly parallel pairs"};
  kvtest::FILLDIPOLES(X.DP, D, 60);
  X.COMPLETE = true;
  C.push_back(X);
  return C;
}

TEST(Threads, AnalysesGiveTheSameBytesOnAnyThreadCount) {
  if (kv::POOLTHREADS() < 2) GTEST_SKIP() << "one processor: no threaded path to compare";
  for (const CASE& C : CASES()) {
    const OUTPUT ONE = ANALYSED(C.DP, C.DIR, 1);
    if (C.COMPLETE) {
      EXPECT_EQ(ONE.END, kv::RUN_OK) << C.NAME;
    }
    for (int NT : {2, kv::POOLTHREADS()}) {
      const OUTPUT MANY = ANALYSED(C.DP, C.DIR, NT);
      EXPECT_EQ(MANY.END, ONE.END) << C.NAME << ", " << NT << " threads";
      EXPECT_TRUE(MANY.KV == ONE.KV) << C.NAME << ": report differs on " << NT << " threads";
      EXPECT_TRUE(MANY.CON == ONE.CON) << C.NAME << ": console differs on " << NT << " threads";
      EXPECT_TRUE(MANY.E3 == ONE.E3) << C.NAME << ": E3DOUT differs on " << NT << " threads";
      EXPECT_TRUE(MANY.E2 == ONE.E2) << C.NAME << ": E2DOUT differs on " << NT << " threads";
    }
  }
}

// The program itself under KORVELIN_THREADS: the checked-in files of every test array, and
// one 60-dipole array the same for every count.
std::string RUNWITH(const kvtest::SCRATCH& S, const std::string& THREADS) {
  const std::string CMD = "cd '" + S.DIR.string() + "' && KORVELIN_THREADS=" + THREADS + " '" +
                          KV_BINARY + "' >console 2>/dev/null </dev/null";
  const int RC = std::system(CMD.c_str());
  std::string ALL = std::to_string(WIFEXITED(RC) ? WEXITSTATUS(RC) : -1) + "\n";
  for (const char* F : {"KVOUT", "E3DOUT", "E2DOUT", "console"}) ALL += kvtest::READ(S.DIR / F);
  return ALL;
}

TEST(Threads, ProgramWritesTheSameFilesUnderEveryThreadCount) {
  const std::vector<std::string> COUNTS = {"1", "2", std::to_string(kv::POOLTHREADS())};
  for (const fs::path& P : GOLDEN()) {
    kvtest::SCRATCH S;
    fs::copy_file(P / "KVINP", S.DIR / "KVINP");
    for (const std::string& N : COUNTS) {
      EXPECT_EQ(RUNWITH(S, N).substr(0, 2), kvtest::READ(P / "status").substr(0, 2))
          << P.filename().string() << ": exit status with KORVELIN_THREADS=" << N;
      for (const char* F : {"KVOUT", "E3DOUT", "E2DOUT", "console"}) {
        if (!fs::exists(P / F)) continue;
        EXPECT_TRUE(kvtest::READ(S.DIR / F) == kvtest::READ(P / F))
            << P.filename().string() << ": " << F << " differs with KORVELIN_THREADS=" << N;
      }
    }
  }
  kvtest::DIPOLE D[60];
  kvtest::RANDOMARRAY(D, 60, 21u, 2.0f, 0.4f);
  std::string T = "RAND60\nrandom array of the thread test\n60\n";
  char LINE[128];
  for (int K = 0; K < 60; ++K) {
    std::snprintf(LINE, sizeof LINE, "%d %.6f %.6f %.6f %.6f %.6f %.6f\n", K + 1, D[K].X, D[K].Y,
                  D[K].Z, D[K].UX, D[K].UY, D[K].UZ);
    T += LINE;
  }
  T += "2\n1 90 0\n2 45 135\n";
  kvtest::SCRATCH S;
  kvtest::WRITEFILE(S.DIR / "KVINP", T);
  const std::string ONE = RUNWITH(S, "1");
  ASSERT_EQ(ONE.substr(0, 2), "0\n") << "the random array did not run";
  for (std::size_t K = 1; K < COUNTS.size(); ++K)
    EXPECT_TRUE(RUNWITH(S, COUNTS[K]) == ONE) << "KORVELIN_THREADS=" << COUNTS[K];
}

}  // namespace
