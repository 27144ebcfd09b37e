// Fuzz target: the whole computation in memory on whatever the reader accepts.
//
// The bytes are read as an array description; when the reader accepts them, the analysis
// runs from the title block to the pattern files with every destination discarding its
// lines, so no file is touched. The run must end on one of its own paths without a
// sanitizer report, without a hang and without writing past a table; a run that ends as
// complete must have written only finite values, every pattern record within [0, 1].
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "driver/patfiles.h"
#include "pattern/sampling.h"
#include "pattern/selfcheck.h"
#include "input/kvinp.h"

namespace {

kv::RUN R;   // the run-wide tables are large: static, as in the program

void CHECK(bool OK) {
  if (!OK) std::abort();
}

bool UNIT(float X) { return X >= 0.0f && X <= 1.0f; }

// The pattern files as written: 2701 and 1083 records of numbers within [-1, 1] and [0, 1],
// so no field may hold asterisks or anything but digits, signs, points and blanks.
char E3TEXT[2701 * 41 + 64], E2TEXT[1083 * 15 + 64];

void CHECKTEXT(const char* T, std::size_t N, int RECORDS) {
  int LINES = 0;
  for (std::size_t K = 0; K < N; ++K) {
    const char C = T[K];
    LINES += C == '\n';
    CHECK((C >= '0' && C <= '9') || C == '-' || C == '.' || C == ' ' || C == ',' || C == '\r' ||
          C == '\n');
  }
  CHECK(LINES == RECORDS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* DATA, std::size_t SIZE) {
  R = kv::RUN{};
  kv::DEST CON{kv::DEST::WINDOW, nullptr, false};
  kv::DEST ECHO{kv::DEST::WINDOW, nullptr, false};
  kv::DEST KV{kv::DEST::FILEDEST, nullptr, false};
  kv::READSTAT ST{};
  kv::KVREAD(reinterpret_cast<const char*>(DATA), SIZE, R.DIP, R.DIR, CON, ECHO, ST);
  if (ST.CODE != kv::READSTAT::OK) return 0;

  kv::SELFCHECK CHK;
  const kv::RUNEND END = kv::ANALYSE(R, CON, KV, &CHK);
  CHECK(END == kv::RUN_OK || END == kv::RUN_SORT || END == kv::RUN_SGANT ||
        END == kv::RUN_SOLVE);
  if (END != kv::RUN_OK) {
    kv::CLOSING(CON, KV);
    return 0;
  }
  // A complete run: every value the report prints is finite, the pattern normalized.
  CHECK(kv::FINITERESULTS(R));
  CHECK(CHK.WHAT == kv::SELFCHECK::NONE && std::fabs(CHK.MEAN - 1) <= kv::BALANCETOL);
  std::FILE* F3 = fmemopen(E3TEXT, sizeof E3TEXT, "w");
  std::FILE* F2 = fmemopen(E2TEXT, sizeof E2TEXT, "w");
  CHECK(F3 != nullptr && F2 != nullptr);
  kv::DEST E3{kv::DEST::FILEDEST, F3, false};
  kv::DEST E2{kv::DEST::FILEDEST, F2, false};
  kv::WRITE3D(R, E3);
  kv::WRITE2D(R, E2);
  const long N3 = std::ftell(F3), N2 = std::ftell(F2);
  std::fclose(F3);
  std::fclose(F2);
  CHECK(!E3.FAILED && !E2.FAILED && N3 > 0 && N2 > 0);
  CHECKTEXT(E3TEXT, static_cast<std::size_t>(N3), 2701);
  CHECKTEXT(E2TEXT, static_cast<std::size_t>(N2), 1083);
  for (int I = 0; I <= 36; ++I) {
    for (int J = 0; J <= 72; ++J) CHECK(UNIT(R.P.FLD3[I][J]));
  }
  for (int K = 0; K <= 360; ++K) {
    CHECK(UNIT(R.P.FLDXY[K]) && UNIT(R.P.FLDYZ[K]) && UNIT(R.P.FLDXZ[K]));
  }
  kv::CLOSING(CON, KV);
  return 0;
}
