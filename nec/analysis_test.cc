#include "nec/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "api/korvelin.h"
#include "nec/nec2c.h"

namespace {

using kvnec::Deck;
using kvnec::read_deck;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string golden(const char* name) {
  return std::string(KV_SOURCE_DIR) + "/testdata/golden/" + name + "/KVINP";
}

// A deck written from a KVINP is the KVINP's array: the same impedance to the bit, and the
// same gains, as the library gives for the KVINP itself.
TEST(Analysis, DeckFromKvinpGivesTheKvinpAnalysis) {
  for (const char* name : {"dipole", "yagi2", "yagi5", "ring12"}) {
    SCOPED_TRACE(name);
    const korvelin::Kvinp k = korvelin::read_kvinp(golden(name));
    ASSERT_TRUE(k.ok()) << k.message;
    const korvelin::Result want = korvelin::analyse(k.array);
    ASSERT_TRUE(want.ok()) << want.message;
    const Deck d = read_deck(
        kvnec::write_deck(kvnec::read_kvinp(slurp(golden(name)), name), 21), "written.nec");
    const std::vector<kvnec::FreqOut> got = kvnec::analyse_deck(d, 50.0, "written.nec");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].feeds.size(), 1u);
    EXPECT_EQ(got[0].feeds[0].z, want.zinp);
    EXPECT_EQ(got[0].max_gain_dbi, want.ddb == want.ddb ? 10.0 * std::log10(want.d) : 0.0);
    EXPECT_EQ(got[0].theta_max, want.theta_max);
    EXPECT_EQ(got[0].phi_max, want.phi_max);
    EXPECT_EQ(got[0].input_power, want.input_power);
    ASSERT_EQ(got[0].gains.size(), 37u * 73u + k.directions.size());
    EXPECT_EQ(got[0].gains[37 * 73 - 1], want.gain_at(36, 72));      // theta 180, phi 360
  }
}

// Loads of the three kinds, feeds and frequencies in metres, against values known without
// the analysis.
TEST(Analysis, LoadsFeedsAndUnits) {
  // A half-wave dipole at 299.8 MHz (a wavelength of 1 m) and one at 149.9 MHz twice as
  // long: the same dipole in wavelengths.
  const std::string dip = "CM d\nCE\nGW 1 11 0 0 -0.25 0 0 0.25 1E-4\nGE 0\n";
  const std::string dip2 = "CM d\nCE\nGW 1 11 0 0 -0.5 0 0 0.5 2E-4\nGE 0\n";
  auto z = [](const std::string& text) {
    return kvnec::analyse_deck(read_deck(text, "t.nec"), 50.0, "t.nec")[0].feeds[0].z;
  };
  const std::complex<double> z0 = z(dip + "EX 0 1 6 0 1 0\nEN\n");
  EXPECT_EQ(z(dip2 + "EX 0 1 6 0 1 0\nFR 0 1 0 0 149.9 0\nEN\n"), z0);
  EXPECT_NEAR(z0.real(), 73.1, 0.1);
  EXPECT_NEAR(z0.imag(), 42.5, 0.1);
  // A series capacitor of -j X0 at 299.8 MHz tunes it out, given as LD 4 or as LD 0.
  const double w = 2.0 * M_PI * 299.8E6, c = 1.0 / (w * z0.imag());
  char ld0[80];
  std::snprintf(ld0, sizeof ld0, "LD 0 1 6 6 0 0 %.17g\n", c);
  const std::complex<double> tuned = z(dip + "EX 0 1 6 0 1 0\n" + ld0 + "EN\n");
  EXPECT_NEAR(tuned.imag(), 0.0, 1E-3);
  EXPECT_NEAR(tuned.real(), z0.real(), 1E-4);
  char ld4[80];
  std::snprintf(ld4, sizeof ld4, "LD 4 1 6 6 10 %.17g\n", -z0.imag());
  EXPECT_NEAR(std::abs(z(dip + "EX 0 1 6 0 1 0\n" + ld4 + "EN\n") - (tuned + 10.0)), 0.0, 1E-3);
  // A parallel circuit of R alone is R in series.
  EXPECT_NEAR(std::abs(z(dip + "EX 0 1 6 0 1 0\nLD 1 1 6 6 10 0 0\nEN\n") - (z0 + 10.0)), 0.0,
              1E-3);
  // Two volts: the same impedance, four times the power.
  const Deck one = read_deck(dip + "EX 0 1 6 0 1 0\nEN\n", "t.nec");
  const Deck two = read_deck(dip + "EX 0 1 6 0 0 2\nEN\n", "t.nec");
  const kvnec::FreqOut a = kvnec::analyse_deck(one, 50.0, "t.nec")[0];
  const kvnec::FreqOut b = kvnec::analyse_deck(two, 50.0, "t.nec")[0];
  EXPECT_NEAR(std::abs(b.feeds[0].z - a.feeds[0].z), 0.0, 1E-4);
  EXPECT_NEAR(b.input_power / a.input_power, 4.0, 1E-5);
  EXPECT_EQ(a.feeds[0].swr, korvelin::swr(a.feeds[0].z, 50.0));
}

// The deck run by nec2c agrees with the analysis within the method's gaps (see
// docs/validation.md): resistance within 15 %, reactance within 9 ohm, the largest gain
// within 0.5 dB, for a half-wave dipole and parasitic arrays of 2 and 5 elements.
TEST(Analysis, AgreesWithNec2cWithinTheMethodsGaps) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  for (const char* name : {"dipole", "yagi2", "yagi5"}) {
    SCOPED_TRACE(name);
    const std::string deck = kvnec::write_deck(kvnec::read_kvinp(slurp(golden(name)), name), 41);
    const kvnec::FreqOut ours = kvnec::analyse_deck(read_deck(deck, "w.nec"), 50.0, "w.nec")[0];
    std::string why;
    const std::vector<kvnec::NecRun> nec = kvnec::run_nec2c(deck, why);
    ASSERT_EQ(nec.size(), 1u) << why;
    ASSERT_EQ(nec[0].feeds.size(), 1u);
    const std::complex<double> zn = nec[0].feeds[0].z, zk = ours.feeds[0].z;
    double gmax = -999.0;
    for (const kvnec::NecGain& g : nec[0].gains) gmax = std::max(gmax, g.total_db);
    EXPECT_LT(std::fabs(zk.real() - zn.real()), 0.15 * zn.real()) << zk << " against " << zn;
    EXPECT_LT(std::fabs(zk.imag() - zn.imag()), 9.0) << zk << " against " << zn;
    EXPECT_LT(std::fabs(ours.max_gain_dbi - gmax), 0.5);
  }
}

struct Ran {
  int status;
  std::string out, err;
};

Ran run(const std::string& args) {
  const std::string o = testing::TempDir() + "nec_out", e = testing::TempDir() + "nec_err";
  const int rc = std::system((std::string(KV_NEC_BINARY) + " " + args + " >" + o + " 2>" + e).c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(o), slurp(e)};
}

std::string put(const std::string& name, const std::string& text) {
  const std::string p = testing::TempDir() + name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// The command: its three outputs of one deck, the statuses, and nothing on standard
// output when a deck is refused.
TEST(Analysis, CommandOutputsAndStatuses) {
  const std::string yagi = std::string(KV_SOURCE_DIR) + "/examples/nec/yagi3-2m.nec";
  const Ran table = run(yagi);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("  144.0000     2"), std::string::npos) << table.out;
  EXPECT_EQ(table.err, "");   // no progress unless standard error is a terminal

  const Ran js = run("--json --z0 75 " + yagi);
  ASSERT_EQ(js.status, 0) << js.err;
  const nlohmann::json j = nlohmann::json::parse(js.out);
  EXPECT_EQ(j["z0_ohm"], 75.0);
  ASSERT_EQ(j["frequencies"].size(), 9u);
  const auto& f = j["frequencies"][8];
  EXPECT_EQ(f["frequency_mhz"], 148.0);
  EXPECT_EQ(f["feeds"][0]["wire"], 2);
  const std::complex<double> zf(f["feeds"][0]["z"][0], f["feeds"][0]["z"][1]);
  EXPECT_DOUBLE_EQ(f["feeds"][0]["swr"].get<double>(), korvelin::swr(zf, 75.0));
  EXPECT_EQ(f["max_direction"], nlohmann::json::parse("[90.0, 0.0]"));
  EXPECT_GT(f["front_to_back_db"].get<double>(), 10.0);
  ASSERT_EQ(f["rp_gains_dbi"].size(), 4u);
  EXPECT_DOUBLE_EQ(f["rp_gains_dbi"][0].get<double>(), f["max_gain_dbi"].get<double>());
  EXPECT_TRUE(f["rp_gains_dbi"][1].is_null());   // the null along the elements

  const Ran csv = run("--csv " + yagi);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 10);
  EXPECT_EQ(csv.out.rfind("frequency_mhz,wire,tag,r_ohm,x_ohm,swr,", 0), 0u);

  const std::string bad = put("bad.nec", "CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nGN 1\nEN\n");
  const Ran refused = run(bad);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("bad.nec:5: GN card: ground is not supported"), std::string::npos)
      << refused.err;
  const Ran unfed = run(put("unfed.nec", "CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nEN\n"));
  EXPECT_EQ(unfed.status, 3);
  EXPECT_EQ(unfed.out, "");
  EXPECT_EQ(run("--segments 20 --from-kvinp " + golden("yagi2")).status, 1);
  EXPECT_EQ(run("--json --csv " + yagi).status, 1);
  EXPECT_EQ(run(testing::TempDir() + "missing.nec").status, 2);
  const Ran from = run("--from-kvinp " + golden("yagi2"));
  ASSERT_EQ(from.status, 0) << from.err;
  const Ran back = run("--to-kvinp " + put("yagi2.nec", from.out));
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out.substr(0, 6), "YAGI2\n");
}

}  // namespace
