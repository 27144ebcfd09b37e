// The sweep reader and the Smith chart page.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <nlohmann/json.hpp>
#include <string>

#include "plot/plothtml.h"
#include "plot/plotsmith.h"

namespace {

// A sweep as korvelin-nec --json prints it: two sources over three frequencies.
constexpr const char* SWEEP = R"({"deck": "pair</script>.nec", "z0_ohm": 75.0, "frequencies": [
 {"frequency_mhz": 144.0, "feeds": [{"wire": 1, "tag": 1, "z": [75.0, 0.0], "swr": 1.0},
                                    {"wire": 2, "tag": 5, "segment": 11, "z": [25.0, -30.0]}]},
 {"frequency_mhz": 145.0, "feeds": [{"wire": 1, "tag": 1, "z": [0.0, 40.0]},
                                    {"wire": 2, "tag": 5, "segment": 11, "z": [150.0, 0.0]}]},
 {"frequency_mhz": 146.0, "feeds": [{"wire": 1, "tag": 1, "z": [50.0, 50.0]},
                                    {"wire": 2, "tag": 5, "segment": 11, "z": [37.5, 0.0]}]}]})";

// The input names no model, which exercises the default "dipole". Its one "swr" member is not read
// by ParseSweep; the SWR is computed from "z".
TEST(Sweep, ReadsEveryFeedAtEveryFrequencyAndItsSwr) {
  kv::SWEEPRUN RUN;
  std::string ERROR;
  ASSERT_TRUE(kv::ParseSweep("s.json", SWEEP, 0, RUN, ERROR)) << ERROR;
  EXPECT_EQ(RUN.NAME, "pair</script>.nec");
  EXPECT_EQ(RUN.MODEL, "dipole");
  EXPECT_EQ(RUN.Z0, 75.0);
  ASSERT_EQ(RUN.FMHZ.size(), 3u);
  ASSERT_EQ(RUN.FEEDS.size(), 2u);
  // The first feed has no segment and the second has all three members, which covers both endings
  // of a label.
  EXPECT_EQ(RUN.FEEDS[0].NAME, "wire 1 (tag 1)");
  EXPECT_EQ(RUN.FEEDS[1].NAME, "wire 2 (tag 5), segment 11");
  EXPECT_EQ(RUN.FEEDS[1].ZIM[0], -30.0);
  // Matched, all reflected, real impedances twice and half the reference, and a general one
  // against |Gamma| by hand.
  EXPECT_EQ(kv::SweepSwr(75, 0, 75), 1.0);
  // The squares of |Z - Z0| and |Z + Z0| are both 5625 + 1600 = 7225, so the ratio is exactly 1
  // and the result infinite, not merely large.
  EXPECT_TRUE(std::isinf(kv::SweepSwr(0, 40, 75)));
  EXPECT_NEAR(kv::SweepSwr(150, 0, 75), 2.0, 1e-15);
  // 37.5 / 112.5 is 1/3 just as 75 / 225 is above. The ratio 1/9 has no exact binary form, hence a
  // tolerance.
  EXPECT_NEAR(kv::SweepSwr(37.5, 0, 75), 2.0, 1e-15);
  // |-50 - j30| / |100 - j30| is about 0.5585, an SWR of about 3.53. Complex division takes a
  // different route from the squares in SweepSwr, so the two check each other.
  const double G = std::abs((std::complex<double>(25, -30) - 75.0) / (std::complex<double>(25, -30) + 75.0));
  EXPECT_NEAR(kv::SweepSwr(25, -30, 75), (1 + G) / (1 - G), 1e-13);
  // --z0 replaces the document's reference.
  ASSERT_TRUE(kv::ParseSweep("s.json", SWEEP, 50, RUN, ERROR)) << ERROR;
  EXPECT_EQ(RUN.Z0, 50.0);
}

// The rows follow the order of the checks in ParseSweep, and a row may be wrong further on as
// well: the one with z0_ohm -5 has an empty record, yet the reference is reported because it is
// tested first.
TEST(Sweep, RefusesWhatIsNotASweepByName) {
  const struct {
    const char* TEXT;
    const char* ERROR;
  } ROWS[] = {
      {"{\"frequencies\": [\n{\"frequency_mhz\": 1,}", "s.json: not JSON: parse error at line 2"},
      {"[1, 2]", "s.json: no array \"frequencies\" (expected the output of korvelin-nec --json)"},
      {"{\"frequencies\": []}", "s.json: \"frequencies\" holds 0 records: expected 1 to 100000"},
      {"{\"z0_ohm\": -5, \"frequencies\": [{}]}", "s.json: \"z0_ohm\" is not a positive number"},
      {"{\"frequencies\": [{\"feeds\": []}]}",
       "s.json: frequency record 1: expected \"frequency_mhz\", a positive number"},
      {"{\"frequencies\": [{\"frequency_mhz\": 144, \"feeds\": []}]}",
       "s.json: frequency record 1: expected \"feeds\", an array of 1 to 1000 sources"},
      {"{\"frequencies\": [{\"frequency_mhz\": 144, \"feeds\": [{\"z\": [1, \"2\"]}]}]}",
       "s.json: frequency record 1: feed 1: expected \"z\", [R, X] in ohm, finite"},
      {"{\"frequencies\": [{\"frequency_mhz\": 144, \"feeds\": [{\"z\": [1e999, 2]}]}]}",
       "s.json: not JSON"},
      {"{\"frequencies\": [{\"frequency_mhz\": 144, \"feeds\": [{\"z\": [1, 2]}]},"
       "{\"frequency_mhz\": 145, \"feeds\": [{\"z\": [1, 2]}, {\"z\": [1, 2]}]}]}",
       "s.json: frequency record 2: 2 feeds, the first record 1: expected the same sources"},
      {"{\"frequencies\": [{\"frequency_mhz\": 144, \"feeds\": [{\"wire\": 1, \"z\": [1, 2]}]},"
       "{\"frequency_mhz\": 145, \"feeds\": [{\"wire\": 2, \"z\": [1, 2]}]}]}",
       "s.json: frequency record 2: feed 1 is wire 2, in the first record wire 1: expected"},
  };
  // More impedances than a chart takes: 400 sources at 501 frequencies.
  std::string MANY = "{\"frequencies\": [";
  // 400 times 501 is 200400, just over the limit of 200000, while each count is within its own
  // limit, so only the check of the product can refuse it. With 500 frequencies the document would
  // be accepted.
  std::string FEEDS = "[";
  for (int P = 0; P < 400; ++P) FEEDS += std::string(P ? "," : "") + "{\"z\": [50, 0]}";
  // FEEDS is left without its closing bracket, which each record adds here. The repeated frequency
  // does no harm, since ParseSweep asks only for positive values.
  for (int K = 0; K < 501; ++K) MANY += std::string(K ? "," : "") + "{\"frequency_mhz\": 1, \"feeds\": " + FEEDS + "]}";
  MANY += "]}";
  {
    kv::SWEEPRUN RUN;
    std::string ERROR;
    EXPECT_FALSE(kv::ParseSweep("s.json", MANY, 0, RUN, ERROR));
    EXPECT_EQ(ERROR, "s.json: 501 frequencies of 400 sources: expected at most 200000 impedances in one chart");
  }
  for (const auto& R : ROWS) {
    SCOPED_TRACE(R.TEXT);
    kv::SWEEPRUN RUN;
    std::string ERROR;
    EXPECT_FALSE(kv::ParseSweep("s.json", R.TEXT, 0, RUN, ERROR));
    // Only the start is compared, so a row can leave out the library's own wording, such as the
    // reason given for 1e999.
    EXPECT_EQ(ERROR.substr(0, std::string(R.ERROR).size()), R.ERROR);
  }
}

// The page's data block holds the normalised impedances, the SWRs (null where infinite)
// and the circle of the SWR asked for; the deck's name stays text everywhere.
TEST(Sweep, PageHoldsTheChartsDataAndKeepsTheNameText) {
  kv::SWEEPRUN RUN;
  std::string ERROR;
  ASSERT_TRUE(kv::ParseSweep("s.json", SWEEP, 0, RUN, ERROR)) << ERROR;
  // SWR 1.5 gives |Gamma| = 0.5 / 2.5 = 0.2, the radius checked below.
  const std::string PAGE = kv::SmithPage(RUN, 1.5);
  EXPECT_EQ(PAGE.find("pair</script>"), std::string::npos);
  EXPECT_NE(PAGE.find("<h1 id=\"kv-name\">pair&lt;/script&gt;.nec</h1>"), std::string::npos);
  const std::string OPEN = "<script type=\"application/json\" id=\"kv-smith-data\">";
  // The first closing tag after the opening one ends the block, because ScriptJson leaves no "<"
  // inside the data.
  const std::size_t A = PAGE.find(OPEN) + OPEN.size(), B = PAGE.find("</script>", A);
  ASSERT_NE(B, std::string::npos);
  const nlohmann::json D = nlohmann::json::parse(PAGE.substr(A, B - A));
  EXPECT_EQ(D["frequencies_mhz"], nlohmann::json({144.0, 145.0, 146.0}));
  ASSERT_EQ(D["feeds"].size(), 2u);
  const nlohmann::json& F = D["feeds"][0];
  EXPECT_EQ(F["z0"], 75.0);
  // Exact equality holds because the library writes doubles with enough digits to read back the
  // same value.
  EXPECT_EQ(F["r"][2].get<double>(), 50.0 / 75.0);
  EXPECT_EQ(F["x"][2].get<double>(), 50.0 / 75.0);
  // The first feed at 145 MHz is 0 + j40, which reflects everything.
  EXPECT_TRUE(F["swr"][1].is_null());
  EXPECT_EQ(F["swr"][0].get<double>(), 1.0);
  EXPECT_EQ(D["circle"]["swr"], 1.5);
  // Every point of the circle at |Gamma| = 0.2.
  for (std::size_t K = 0; K < D["circle"]["r"].size(); ++K) {
    const std::complex<double> Z(D["circle"]["r"][K].get<double>(), D["circle"]["x"][K].get<double>());
    // Undoes the page's mapping from Gamma to impedance, so each point must come back to the
    // radius.
    EXPECT_NEAR(std::abs((Z - 1.0) / (Z + 1.0)), 0.2, 1e-12);
  }
  // The same infinite SWR in the table, where it is written as text instead of null.
  EXPECT_NE(PAGE.find("<td>0.00 + j40.00</td><td>inf</td>"), std::string::npos);
  EXPECT_NE(PAGE.find(std::string(kv::SmithScript())), std::string::npos);
  EXPECT_NE(PAGE.find(std::string(kv::PlotLibrary().substr(0, 200))), std::string::npos);
}

}  // namespace
