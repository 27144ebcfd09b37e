#include "driver/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv {
namespace {

TEST(CpolarTest, PartsAtOrBelowTheThresholdAreZeroAndPhasesFollowTheirRules) {
  struct CASE {
    CX C;
    float ABSV, PHASE, RE, IM;
  };
  const CASE CASES[] = {
      {{3.0E-7f, -2.0f}, 2.0f, -90.0f, 0.0f, -2.0f},     // real part zeroed: -90 degrees exactly
      {{-1.0f, 0.0f}, 1.0f, 180.0f, -1.0f, 0.0f},
      {{0.0f, 0.5f}, 0.5f, 90.0f, 0.0f, 0.5f},
      {{1.0E-6f, -1.0E-6f}, 0.0f, 0.0f, 0.0f, 0.0f},     // both parts at the threshold
      {{2.0E-6f, 0.0f}, 2.0E-6f, 0.0f, 2.0E-6f, 0.0f},   // just above it: kept
      {{1.0E4f, 5.0E-3f}, 1.0E4f, 0.0f, 1.0E4f, 5.0E-3f},  // phase 5e-7 rad shown as 0
      {{3.0f, 4.0f}, 5.0f, 53.130100f, 3.0f, 4.0f},
  };
  for (const CASE& K : CASES) {
    float ABSV, PHASE, RE, IM;
    CPOLAR(K.C, 1.0E-6f, 1, ABSV, PHASE, RE, IM);
    SCOPED_TRACE(testing::Message() << "C = " << K.C.real() << ", " << K.C.imag());
    EXPECT_FLOAT_EQ(ABSV, K.ABSV);
    EXPECT_NEAR(PHASE, K.PHASE, 1e-4);
    EXPECT_EQ(RE, K.RE);
    EXPECT_EQ(IM, K.IM);
  }
  float ABSV, PHASE, RE, IM;
  CPOLAR(CX(0.0f, -2.0f), 1.0E-6f, 0, ABSV, PHASE, RE, IM);
  EXPECT_EQ(PHASE, -1.5707964f);   // radians when no degrees are asked for
}

std::string SECTION(void (*F)(const RUN&, DEST&, DEST&), const RUN& R, bool CONSOLE) {
  char* BUF = nullptr;
  size_t LEN = 0;
  std::FILE* FP = open_memstream(&BUF, &LEN);
  DEST C{DEST::WINDOW, CONSOLE ? FP : nullptr, false};
  DEST K{DEST::FILEDEST, CONSOLE ? nullptr : FP, false};
  F(R, C, K);
  std::fclose(FP);
  std::string S(BUF, LEN);
  std::free(BUF);
  return S;
}

TEST(ReportTest, DirectivityInDecibelsAndTheCurrentsTableRows) {
  static RUN R;
  R = RUN{};
  R.P.D = 1.5f;
  R.P.Ddb = 10.0f * std::log10(1.5f);
  EXPECT_EQ(SECTION(DIRECTIVITY, R, false),
            " +   D      + 0.150E+01 +\r\n"
            " +   Ddb    + 0.176E+01 +\r\n"
            " +----------+-----------+\r\n");
  R.DIP.NOD = 1;
  R.C.CURS(2) = CX(3.0E-7f, -2.0f);
  R.C.ZINP = CX(73.13f, 42.51f);
  R.C.PSUM = 0.01f;
  const std::string T = SECTION(CURRENTTAB, R, true);
  EXPECT_NE(T.find("+   1   + 0.200E+01 +-0.900E+02 + 0.000E+00 +-0.200E+01  +\n"), std::string::npos) << T;
  EXPECT_NE(T.find("+  ZINP    + 0.731E+02 + 0.425E+02 +\n"), std::string::npos) << T;
  EXPECT_NE(T.find("+  PINP    + 0.500E-02 +\n"), std::string::npos) << T;
}

}  // namespace
}  // namespace kv
