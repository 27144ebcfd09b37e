// The figures derived from the report (dBi, SWR) and the JSON and CSV forms of the summary.
#include "plot/plotdata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "plot/plotfixture.h"

namespace {

using JSON = nlohmann::json;

TEST(DirectivityDBI, AgreesWithTheReportsDdbToItsDigits) {
  struct ROW {
    double D, DDB;     // as printed, three digits each
    const char* DBI;   // the figure shown
  };
  const ROW ROWS[] = {
      {2.52, 4.02, "4.02"},    // 10 log10 2.52 = 4.014 alone would show 4.01
      {1.64, 2.15, "2.15"},
      {8.26, 9.17, "9.17"},
      {12.3, 10.9, "10.90"},   // Ddb has one decimal left, D narrows it
      {10.0, 0.0, "10.00"},    // no Ddb that fits: 10 log10 D
  };
  for (const ROW& R : ROWS) {
    char BUF[32];
    std::snprintf(BUF, sizeof BUF, "%.2f", kv::DirectivityDBI(R.D, R.DDB));
    EXPECT_STREQ(BUF, R.DBI) << "D " << R.D << ", Ddb " << R.DDB;
  }
}

TEST(StandingWave, AgainstTheReferenceImpedance) {
  struct ROW {
    double ZRE, ZIM, Z0;
    double SWR;   // < 0: unbounded
  };
  const ROW ROWS[] = {
      {50, 0, 50, 1.0},          {100, 0, 50, 2.0},  {25, 0, 50, 2.0},
      {50, 50, 50, 2.6180340},   {73.1, 42.5, 75, 1.762854}, {0, 0, 50, -1},
      {0, 30, 50, -1},
  };
  for (const ROW& R : ROWS) {
    double GAMMA = 0, SWR = 0;
    bool INF = false;
    kv::StandingWave(R.ZRE, R.ZIM, R.Z0, GAMMA, SWR, INF);
    EXPECT_EQ(INF, R.SWR < 0) << R.ZRE << " + j" << R.ZIM;
    if (R.SWR >= 0) {
      EXPECT_NEAR(SWR, R.SWR, 1e-5) << R.ZRE << " + j" << R.ZIM;
    }
  }
}

// The cells of one row of the text table ("  label   a   b   c"), split on runs of blanks.
std::vector<std::string> Cells(const std::string& TEXT, const std::string& LABEL) {
  const std::size_t AT = TEXT.find("  " + LABEL + " ");
  std::vector<std::string> OUT;
  if (AT == std::string::npos) return OUT;
  std::string LINE = TEXT.substr(AT + 2 + LABEL.size(), TEXT.find('\n', AT) - AT - 2 - LABEL.size());
  std::size_t P = 0;
  while ((P = LINE.find_first_not_of(' ', P)) != std::string::npos) {
    std::size_t E = LINE.find("  ", P);
    OUT.push_back(LINE.substr(P, E == std::string::npos ? std::string::npos : E - P));
    P = E;
  }
  return OUT;
}

// A JSON number or null as the text table shows it.
std::string Shown(const JSON& V, int DECIMALS, const char* NULLTEXT) {
  if (V.is_null()) return NULLTEXT;
  char BUF[32];
  std::snprintf(BUF, sizeof BUF, "%.*f", DECIMALS, V.get<double>());
  return BUF;
}

// The three files of FILES read from memory and summarised against Z0.
void Summarise(const kvtest::RUNFILES& FILES, double Z0, kv::PLOTRUN& RUN, kv::RUNSUM& SUM) {
  std::string ERROR;
  ASSERT_TRUE(kv::ParseKVOUT("KVOUT", FILES.KVOUT, RUN, ERROR) &&
              kv::ParseE3DOUT("E3DOUT", FILES.E3DOUT, RUN, ERROR) &&
              kv::ParseE2DOUT("E2DOUT", FILES.E2DOUT, RUN, ERROR) &&
              kv::SummariseRun(RUN, SUM, ERROR, Z0))
      << ERROR;
}

TEST(SummaryJSON, ParsesAndCarriesTheFiguresOfTheTextSummary) {
  const struct {
    const char* NAME;
    kvtest::PATTERN F;
  } RUNS[] = {{"DIPOLE", kvtest::DipoleField},
              {"A\"b\\c", kvtest::TwoDipoleField(0.1, {67.333615, 7.537792}, {73.129596, 42.506850})}};
  for (const auto& R : RUNS) {
    SCOPED_TRACE(R.NAME);
    kv::PLOTRUN RUN;
    kv::RUNSUM SUM;
    Summarise(kvtest::MakeRun(R.NAME, R.F), 75.0, RUN, SUM);
    if (HasFatalFailure()) return;
    const std::string TEXT = kv::SummaryText(RUN, SUM);
    const JSON J = JSON::parse(kv::SummaryJSON(RUN, SUM));
    EXPECT_EQ(J["name"], R.NAME);
    EXPECT_NE(TEXT.find(kv::DirectivityText(J["d"].get<double>()) + " = " + Shown(J["dbi"], 2, "") +
                        " dBi"),
              std::string::npos)
        << TEXT;
    EXPECT_NE(TEXT.find(kv::ImpedanceText(J["zinp_re"].get<double>(), J["zinp_im"].get<double>())),
              std::string::npos);
    EXPECT_EQ(J["z0"], 75.0);
    EXPECT_EQ(Cells(TEXT, "SWR (Z0 = 75 ohm)"), std::vector<std::string>{Shown(J["swr"], 2, "inf")});
    EXPECT_EQ(Cells(TEXT, "maximum of the pattern")[0],
              "theta = " + std::to_string(J["max_theta"].get<int>()) + ", phi = " +
                  std::to_string(J["max_phi"].get<int>()) + " (5-degree grid)");
    ASSERT_EQ(J["cuts"].size(), 3u);
    std::vector<std::string> GAIN, AT, FB, BW, SLL, SLAT;
    for (const JSON& C : J["cuts"]) {
      ASSERT_TRUE(C["field"].get<bool>());
      GAIN.push_back(Shown(C["max_dbi"], 2, ""));
      AT.push_back(std::to_string(C["max_angle"].get<int>()));
      FB.push_back(Shown(C["front_to_back_db"], 2, "inf"));
      BW.push_back(Shown(C["hpbw_deg"], 1, "no main lobe"));
      SLL.push_back(Shown(C["side_lobe_db"], 2, "none"));
      SLAT.push_back(C["side_lobe_angle"].is_null() ? "-" : std::to_string(C["side_lobe_angle"].get<int>()));
    }
    EXPECT_EQ(Cells(TEXT, "maximum, dBi"), GAIN);
    EXPECT_EQ(Cells(TEXT, "at cut angle, deg"), AT);
    EXPECT_EQ(Cells(TEXT, "front-to-back, dB"), FB);
    EXPECT_EQ(Cells(TEXT, "half-power beamwidth, deg"), BW);
    EXPECT_EQ(Cells(TEXT, "largest side lobe, dB"), SLL);
    EXPECT_EQ(Cells(TEXT, "side lobe at cut angle, deg"), SLAT);
  }
}

TEST(CutsCSV, OneRowPerDegreeInDbi) {
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM;
  ASSERT_NO_FATAL_FAILURE(Summarise(kvtest::MakeRun("DIPOLE", kvtest::DipoleField), 50.0, RUN, SUM));
  std::istringstream IN(kv::CutsCSV(RUN, SUM));
  std::vector<std::string> LINES;
  for (std::string L; std::getline(IN, L);) LINES.push_back(L);
  ASSERT_EQ(LINES.size(), 1u + kv::NCUTPT);
  EXPECT_EQ(LINES[0], "angle_deg,horizontal_dbi,plane_y_dbi,plane_x_dbi");
  EXPECT_EQ(LINES[1], "0,2.15,,");          // along +z the vertical planes carry no field
  EXPECT_EQ(LINES[1 + 90], "90,2.15,2.15,2.15");
  EXPECT_EQ(LINES[1 + 360], "360,2.15,,");
}

}  // namespace
