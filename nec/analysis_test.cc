#include "nec/analysis.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "api/korvelin.h"
#include "nec/nec2c.h"
#include "nec/spool.h"
#include "nec/touchstone.h"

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
    // The grid's meridian 360 is printed as 0 (ring12's maximum lies there).
    EXPECT_EQ(got[0].phi_max, want.phi_max == 360.0 ? 0.0 : want.phi_max);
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

// A load on the feed segment adds its impedance to the input impedance, in nec2c as here, so
// the two shifts show that each kind of load is evaluated at each frequency as NEC-2 does.
TEST(Analysis, LoadsShiftTheImpedanceAsInNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  const std::string head =
      "CM t\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1e-4\nGE 0\nEX 0 1 11 0 1 0\n";
  const std::string tail = "FR 0 2 0 0 250 50\nRP 0 1 1 1000 90 0 0 0\nEN\n";
  auto both = [&](const std::string& ld, std::vector<std::complex<double>>& ours,
                  std::vector<std::complex<double>>& nec) {
    const std::string text = head + ld + tail;
    for (const kvnec::FreqOut& f : kvnec::analyse_deck(read_deck(text, "l.nec"), 50.0, "l.nec"))
      ours.push_back(f.feeds[0].z);
    std::string why;
    for (const kvnec::NecRun& r : kvnec::run_nec2c(text, why)) nec.push_back(r.feeds[0].z);
    ASSERT_EQ(nec.size(), 2u) << why;
  };
  std::vector<std::complex<double>> ours0, nec0;
  both("", ours0, nec0);
  for (const char* ld : {"LD 0 1 11 11 10 1e-7 1e-11\n", "LD 0 1 11 11 0 0 1e-11\n",
                         "LD 1 1 11 11 1000 1e-7 1e-12\n", "LD 1 1 11 11 0 1e-7 0\n",
                         "LD 4 1 11 11 25 -40\nLD 0 1 11 11 5 0 0\n"}) {
    SCOPED_TRACE(ld);
    std::vector<std::complex<double>> ours, nec;
    both(ld, ours, nec);
    for (int k = 0; k < 2; ++k) {
      const std::complex<double> a = ours[k] - ours0[k], b = nec[k] - nec0[k];
      EXPECT_LT(std::abs(a - b), 0.02 + 2E-4 * std::abs(b)) << a << " against " << b;
    }
  }
}

// Ground cards: GN 1 and GN 0 / GN 2 give the library's perfect and real ground (GE 1 and
// GE -1 alike for wires above the plane), a vertical wire standing on the plane with GE 1
// is the monopole fed at its base, and a deck written over a ground reads back so.
TEST(Analysis, GroundCards) {
  const std::string dip = "CM g\nCE\nGW 1 21 -0.25 0 0.5 0.25 0 0.5 1E-4\n";
  auto first = [](const std::string& text) {
    return kvnec::analyse_deck(read_deck(text, "g.nec"), 50.0, "g.nec")[0];
  };
  korvelin::Array a;
  a.dipoles = {korvelin::Dipole{{0.0, 0.0, 0.5}, {1.0, 0.0, 0.0}}};
  a.frequency_mhz = kvnec::C_NEC;
  struct Case {
    std::string cards;
    korvelin::Ground ground;
  } cases[] = {
      {"GE 1\nGN 1\n", {korvelin::Ground::Kind::perfect, 1.0, 0.0}},
      {"GE -1\nGN 1\n", {korvelin::Ground::Kind::perfect, 1.0, 0.0}},
      {"GE 1\nGN 0 0 0 0 13 0.005\n", {korvelin::Ground::Kind::real, 13.0, 0.005}},
      {"GE 1\nGN 2 0 0 0 4 0.001\n", {korvelin::Ground::Kind::real, 4.0, 0.001}},
      {"GE 0\nGN -1\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cards);
    const kvnec::FreqOut got = first(dip + c.cards + "EX 0 1 11 0 1 0\nEN\n");
    a.ground = c.ground;
    const korvelin::Result want = korvelin::analyse(a);
    ASSERT_TRUE(want.ok()) << want.message;
    EXPECT_EQ(got.feeds[0].z, want.zinp);
    EXPECT_EQ(got.max_gain_dbi, 10.0 * std::log10(want.d));
    EXPECT_EQ(got.radiated_fraction, want.radiated_fraction);
    EXPECT_TRUE(std::isfinite(got.front_to_back_db));
  }
  // The monopole: a quarter wave from the plane up, fed at its base segment (1, or the last
  // when the wire is given downwards), is half the half-wave dipole.
  const std::complex<double> zd =
      first("CM d\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nEX 0 1 11 0 1 0\nEN\n").feeds[0].z;
  for (const char* mono : {"GW 1 11 0 0 0 0 0 0.25 1E-4\nGE 1\nGN 1\nEX 0 1 1 0 1 0\n",
                           "GW 1 11 0 0 0.25 0 0 0 1E-4\nGE 1\nGN 1\nEX 0 1 11 0 1 0\n"}) {
    const std::complex<double> zm = first(std::string("CM m\nCE\n") + mono + "EN\n").feeds[0].z;
    EXPECT_NEAR(std::abs(zm - 0.5 * zd), 0.0, 1e-4 * std::abs(zd)) << mono;
  }
  // --from-kvinp over a ground writes GE 1 and the GN card, read back as the same ground.
  kvnec::KvArray k;
  k.antenna = "GROUND";
  k.dipoles = {{0.0, 0.0, 0.5, 1.0, 0.0, 0.0}};
  kvnec::GroundCard g;
  g.kind = kvnec::GroundCard::REAL;
  g.eps_r = 13.0;
  g.sigma = 0.005;
  const std::string written = kvnec::write_deck(k, 21, 1.0E-4, {}, g);
  EXPECT_NE(written.find("GE 1\nGN 2 0 0 0 13 0.005\n"), std::string::npos) << written;
  const Deck back = read_deck(written, "w.nec");
  EXPECT_EQ(back.ground.kind, kvnec::GroundCard::REAL);
  EXPECT_EQ(back.ground.eps_r, 13.0);
  EXPECT_EQ(back.ground.sigma, 0.005);
}

struct Ran {
  int status;
  std::string out, err;
};

Ran run(const std::string& args) {
  // Named by the process: two builds may run this test at once.
  const std::string tag = std::to_string(getpid());
  const std::string o = testing::TempDir() + "nec_out." + tag,
                    e = testing::TempDir() + "nec_err." + tag;
  const std::string cmd = std::string(KV_NEC_BINARY) + " " + args + " >" + o + " 2>" + e;
  const int rc = std::system(cmd.c_str());
  Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(o), slurp(e)};
  std::remove(o.c_str());
  std::remove(e.c_str());
  return r;
}

std::string put(const std::string& name, const std::string& text) {
  const std::string p = testing::TempDir() + std::to_string(getpid()) + "." + name;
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

  const Ran js = run("--model dipole --json --z0 75 " + yagi);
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

  const Ran csv = run("--model dipole --csv " + yagi);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 10);
  EXPECT_EQ(csv.out.rfind("frequency_mhz,wire,tag,r_ohm,x_ohm,swr,", 0), 0u);

  const std::string bad = put("bad.nec", "CM x\nCE\nGW 1 21 0 0 0.25 0 0 0.75 1E-4\nGE 1\n"
                                         "GN 2 0 0 0 13 0.005\nGD 0 0 0 0 5 1E-3 100 1\nEN\n");
  const Ran refused = run(bad);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("bad.nec:6: GD card: a second ground medium"), std::string::npos)
      << refused.err;
  const Ran real = run(put("real.nec", "CM x\nCE\nGW 1 21 0 0 0.25 0 0 0.75 1E-4\nGE 1\n"
                                       "GN 2 0 0 0 13 0.005\nEX 0 1 11 0 1 0\nEN\n"));
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_NE(real.err.find("real.nec:5: GN 2: the real ground"),
            std::string::npos)
      << real.err;
  EXPECT_NE(real.out.find("Radiated fraction"), std::string::npos) << real.out;
  const Ran over = run("--from-kvinp " + put("raised.KVINP", "UP\nraised\n2\n1 0 0 1 0 0 1\n"
                                                             "2 0 0.25 1 0 0 1\n0\n") +
                       " --ground perfect");
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_NE(over.out.find("GE 1\nGN 1\n"), std::string::npos) << over.out;
  EXPECT_EQ(run("--from-kvinp " + golden("yagi2") + " --ground 0.5,1").status, 1);
  EXPECT_EQ(run("--ground perfect " + yagi).status, 1);
  const Ran unfed = run(put("unfed.nec", "CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nEN\n"));
  EXPECT_EQ(unfed.status, 3);
  EXPECT_EQ(unfed.out, "");
  EXPECT_EQ(run("--segments 20 --from-kvinp " + golden("yagi2")).status, 1);
  EXPECT_EQ(run("--json --csv " + yagi).status, 1);
  EXPECT_EQ(run(testing::TempDir() + "missing.nec").status, 2);
  const std::string to_full = std::string(KV_NEC_BINARY) + " " + yagi + " >/dev/full 2>/dev/null";
  const int full = std::system(to_full.c_str());
  EXPECT_EQ(WIFEXITED(full) ? WEXITSTATUS(full) : -1, 4);   // standard output cannot be written
  const Ran from = run("--from-kvinp " + golden("yagi2"));
  ASSERT_EQ(from.status, 0) << from.err;
  const Ran back = run("--to-kvinp " + put("yagi2.nec", from.out));
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out.substr(0, 6), "YAGI2\n");
}

// Decks whose analysis by the dipole model fails a self-check of the library: status 3, the
// message naming the deck, the frequency and the check, nothing on standard output.
TEST(Analysis, FailedSelfChecksEndTheRun) {
  const struct {
    const char* name;
    const char* deck;
    const char* words;
  } cases[] = {
      {"short", "GW 1 21 0 0 -0.15 0 0 0.15 1E-3\nGE 0\nEX 0 1 11 0 1 0\nFR 0 1 0 0 1 0\n",
       "at 1 MHz: power balance check failed"},
      {"close", "GW 1 21 0 0 -0.25 0 0 0.25 5E-5\nGW 2 21 2E-4 0 -0.25 2E-4 0 0.25 5E-5\n"
                "GE 0\nEX 0 1 11 0 1 0\nFR 0 1 0 0 299.8 0\n",
       "at 299.8 MHz: power balance check failed"},
      {"far", "GW 1 21 1E6 0 -0.25 1E6 0 0.25 1E-4\nGE 0\nEX 0 1 11 0 1 0\nFR 0 1 0 0 299.8 0\n",
       "at 299.8 MHz: reach check failed"},
      {"ground", "GW 1 21 0 0 2.5 0 0 7.5 1E-3\nGE 1\nGN 2 0 0 0 1E39 0\nEX 0 1 11 0 1 0\n"
                 "FR 0 1 0 0 30 0\n",
       "at 30 MHz: real ground eps_r 1e+39"},
  };
  for (const auto& c : cases) {
    const std::string path = put(std::string(c.name) + ".nec", std::string("CM x\nCE\n") + c.deck + "EN\n");
    const Ran r = run("--model dipole " + path);
    EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(path + ": " + c.words), std::string::npos) << c.name << ": " << r.err;
  }
}

}  // namespace

namespace {

// The table's lines from Writer for one synthetic frequency of DECK.
std::vector<std::string> table_lines(const Deck& deck, const kvnec::FreqOut& f) {
  std::ostringstream o;
  kvnec::write_table(o, deck, {f}, 50.0, "t.nec");
  std::vector<std::string> lines;
  std::istringstream in(o.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Every value of the table stands in its column with a blank before it, however large:
// the fixed form where it fits (the form of every ordinary value), else the exponent form.
TEST(Analysis, TableValuesFitTheirColumns) {
  const Deck deck = read_deck("CM t\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\n"
                              "EX 0 1 11 0 1 0\nRP 0 1 1 1000 1E9 -45 0 0\nEN\n", "t.nec");
  struct Case {
    std::complex<double> z;
    double swr, power, gain, fb, f;
    const char* row;   // the main row
  } cases[] = {
      {{73.13, 42.507}, 2.182, 5.1105E-3, 2.15, 0.0, 299.8,
       "  299.8000     1    73.130     42.507     2.182 5.1105e-03        2.15     90      0       0.00"},
      {{5.5E-4, -3.4073E4}, 4.2E7, 1.0E-9, -41.0, INFINITY, 1.0,
       "    1.0000     1     0.001 -34073.000 4.200e+07 1.0000e-09      -41.00     90      0        inf"},
      {{123456.789, -1.5E7}, 999999.9, -2.5E-3, -999.99, 12345678.9, 123456.0,
       " 1.235e+05     1 1.235e+05 -1.500e+07 1.000e+06 -2.500e-03     -999.99     90      0  1.235e+07"},
      {{-1.5E6, 2.0E8}, 1.0E5, 1.0, 1.0E12, -3.0, 99999.5,
       "99999.5000     1 -1.50e+06  2.000e+08 1.000e+05 1.0000e+00   1.000e+12     90      0      -3.00"},
  };
  for (const Case& c : cases) {
    kvnec::FreqOut f;
    f.f_mhz = c.f;
    f.feeds = {{1, 1, c.z, c.swr, c.power}};
    f.input_power = c.power;
    f.max_gain_dbi = c.gain;
    f.theta_max = 90;
    f.phi_max = 0;
    f.front_to_back_db = c.fb;
    f.gains = {c.gain > 0 ? 1.0E30 : 0.0};
    const std::vector<std::string> l = table_lines(deck, f);
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[4], c.row);
    // The RP row: a direction of 1E9 degrees as given, in exponent form.
    EXPECT_EQ(l[8], c.gain > 0 ? "1.00e+09  -45.00      300.00" : "1.00e+09  -45.00     -999.99")
        << l[8];
  }
}

// Written per frequency, with the closing sections kept in a temporary file past the memory
// bound, the three outputs are those of the whole result at once.
TEST(Analysis, WriterGivesTheSameOutputFromMemoryOrItsTemporaryFile) {
  const Deck deck = read_deck("CM w\nCE\nGW 1 21 0 0 0.25 0 0 0.75 1E-4\nGE 1\n"
                              "GN 2 0 0 0 13 0.005\nEX 0 1 11 0 1 0\nFR 0 4 0 0 250 20\n"
                              "RP 0 3 5 1000 0 0 30 90\nEN\n", "w.nec");
  const std::vector<kvnec::FreqOut> r = kvnec::analyse_deck(deck, 50.0, "w.nec");
  ASSERT_EQ(r.size(), 4u);
  for (auto format : {kvnec::Writer::TABLE, kvnec::Writer::JSON, kvnec::Writer::CSV}) {
    std::ostringstream whole;
    if (format == kvnec::Writer::TABLE) kvnec::write_table(whole, deck, r, 50.0, "w.nec");
    if (format == kvnec::Writer::JSON) kvnec::write_json(whole, deck, r, 50.0, "w.nec");
    if (format == kvnec::Writer::CSV) kvnec::write_csv(whole, deck, r);
    for (std::size_t memory : {std::size_t{0}, std::size_t{100}, std::size_t{8} << 20}) {
      SCOPED_TRACE(std::to_string(format) + " " + std::to_string(memory));
      kvnec::Spool out(memory);
      kvnec::Writer w(format, deck, 50.0, format == kvnec::Writer::CSV ? "" : "w.nec",
                      [&out](std::string_view s) { out.append(s); }, memory);
      kvnec::analyse_deck(deck, 50.0, "w.nec", [&w](const kvnec::FreqOut& f) { w.add(f); });
      w.finish();
      EXPECT_EQ(out.in_memory(), memory > out.size());
      std::string text(out.size(), '\0');
      out.read(0, text.data(), text.size());
      EXPECT_EQ(text, whole.str());
    }
  }
  // The JSON is the document one dump of the whole gives.
  std::ostringstream js;
  kvnec::write_json(js, deck, r, 50.0, "w.nec");
  EXPECT_EQ(js.str(), nlohmann::ordered_json::parse(js.str()).dump(1) + "\n");
}

// A pole has every phi: the maximum straight up is at phi 0, not where the grid found it.
TEST(Analysis, PhiOfTheMaximumIsZeroAtThePoles) {
  const kvnec::FreqOut f = kvnec::analyse_deck(
      read_deck("CM up\nCE\nGW 1 21 0 -0.25 0.25 0 0.25 0.25 1E-4\nGE 1\nGN 1\n"
                "EX 0 1 11 0 1 0\nEN\n", "up.nec"),
      50.0, "up.nec")[0];
  EXPECT_EQ(f.theta_max, 0.0);
  EXPECT_EQ(f.phi_max, 0.0);
}

// korvelin-nec with standard output closed (CLOSED), a pipe without a reader (BROKEN) or a
// full device (FULL): the status and standard error.
enum Out { CLOSED, BROKEN, FULL };
Ran run_out(const std::string& args, Out how) {
  const std::string e = testing::TempDir() + "nec_err2." + std::to_string(getpid());
  int p[2] = {-1, -1};
  if (how == BROKEN && pipe(p) != 0) return {-1, "", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (how == CLOSED) close(1);
    if (how == BROKEN) {
      close(p[0]);   // no reader at all
      dup2(p[1], 1);
    }
    if (how == FULL) dup2(open("/dev/full", O_WRONLY), 1);
    signal(SIGPIPE, SIG_DFL);
    const std::string cmd = "exec " + std::string(KV_NEC_BINARY) + " " + args;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (how == BROKEN) {
    close(p[0]);
    close(p[1]);
  }
  int rc = 0;
  waitpid(pid, &rc, 0);
  Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, "", slurp(e)};
  std::remove(e.c_str());
  return r;
}

// Refusals and failures of the command: the status, the start of standard error, and
// nothing on standard output.
TEST(Analysis, CommandRefusalsAndFailedOutputs) {
  const std::string yagi = std::string(KV_SOURCE_DIR) + "/examples/nec/yagi3-2m.nec";
  const std::string fifo = testing::TempDir() + std::to_string(getpid()) + ".fifo.nec";
  mkfifo(fifo.c_str(), 0600);
  struct Case {
    std::string args;
    int status;
    std::string err;   // found in standard error, after "korvelin-nec: " and the file's path
  } cases[] = {
      {"--model dipole " + put("tee.nec", "CM T\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGW 2 10 0 0 0 0.25 0 0 1E-3\n"
                      "GE 0\nEX 0 1 11 0 1 0\nEN\n"),
       2, "tee.nec:4: GW card: end 1 of the wire (tag 2) touches the wire of line 3 (tag 1)"},
      {"--model dipole " + put("xq.nec", "CM X\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nEX 0 1 11 0 1 0\nXQ\n"
                     "EX 0 1 11 0 2 0\nXQ\nEN\n"),
       2, "xq.nec:7: EX card: it follows the XQ card of line 6"},
      {put("ge.nec", "CM G\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0 0 0.0\nEX 0 1 11 0 1 0\nEN\n"),
       0, ""},
      {"--model dipole " + put("x.nec", "CM X\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGW 2 21 -0.25 0 0 0.25 0 0 1E-4\n"
                    "GE 0\nEX 0 1 11 0 1 0\nEN\n"),
       0, "x.nec:4: GW card: the wires of lines 3 and 4 cross or overlap"},
      {"--from-kvinp " + golden("yagi2") + " --ground perfect", 2,
       golden("yagi2") + ":4: dipole 1 reaches down to z = -0.25 wavelength"},
      {"--from-kvinp " + put("zero.KVINP", "Z\nzero\n1\n1 0 0 0 0 0 0\n0\n"), 2,
       "zero.KVINP:4: dipole 1 has no length"},
      {fifo, 2, fifo + ": cannot read: not a regular file (a device, a pipe or a socket)"},
      {"/dev/zero", 2, "/dev/zero: cannot read: not a regular file"},
      {put("huge.nec", std::string((1 << 20) + 1, '\n')), 2, "cannot read"},
      {put("big.nec", "CM B\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nEX 0 1 11 0 1 0\n"
                      "FR 0 200 0 0 100 0.1\nRP 0 300 200 1000 0 0 1 1\nEN\n"),
       2, "big.nec:7: RP card: 200 frequencies and 60000 RP directions ask for 12000000 gains"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind("korvelin-nec: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  std::remove(fifo.c_str());
  // Standard output that cannot be written: status 4 and the reason, never a signal.
  struct Fault {
    Out how;
    const char* why;
  } faults[] = {{CLOSED, "Bad file descriptor"}, {BROKEN, "Broken pipe"},
                {FULL, "No space left on device"}};
  for (const Fault& f : faults)
    for (const std::string& args : {yagi, "--csv " + yagi, "--json " + yagi, std::string("--help"),
                                    "--from-kvinp " + golden("yagi5")}) {
      SCOPED_TRACE(args + " " + f.why);
      const Ran r = run_out(args, f.how);
      EXPECT_EQ(r.status, 4);
      EXPECT_EQ(r.err, std::string("korvelin-nec: cannot write standard output: ") + f.why + "\n");
    }
}

// Spool: appends read back the same across the move from memory to the temporary file.
TEST(Analysis, SpoolReadsBackWhatWasAppended) {
  for (std::size_t memory : {std::size_t{0}, std::size_t{10}, std::size_t{1} << 20}) {
    kvnec::Spool s(memory);
    std::string want;
    for (int k = 0; k < 20000; ++k) {
      const std::string piece = std::to_string(k) + (k % 7 == 0 ? "\n" : ",");
      s.append(piece);
      want += piece;
    }
    EXPECT_EQ(s.size(), want.size());
    EXPECT_EQ(s.in_memory(), memory >= want.size());
    std::string got(want.size(), '\0');
    s.read(0, got.data(), got.size());
    EXPECT_EQ(got, want);
    char mid[6] = {};
    s.read(1000, mid, 5);
    EXPECT_EQ(std::string(mid), want.substr(1000, 5));
    EXPECT_THROW(s.read(want.size() - 2, mid, 5), kvnec::SpoolError);
  }
}

}  // namespace

namespace {

// What Writer gives for DECK and R in FORMAT, or Report for RUNS (with their results).
std::string written(kvnec::Writer::Format format, const std::vector<Deck>& runs,
                    const std::vector<std::vector<kvnec::FreqOut>>& r) {
  std::string out;
  kvnec::Report rep(format, runs, std::vector<double>(runs.size(), 50.0), "m.nec",
                    [&out](std::string_view s) { out.append(s); });
  for (std::size_t k = 0; k < runs.size(); ++k) {
    rep.begin(k);
    for (const kvnec::FreqOut& f : r[k]) rep.add(f);
  }
  rep.finish();
  return out;
}

// A deck of one run is reported as before; of two, each run under its heading, in the JSON
// a list of the objects each run alone gives, in the CSV a run column and the gain columns
// of both runs.
TEST(Analysis, RunsAreReportedInOrder) {
  const std::string geometry = "CM r\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\n";
  std::vector<Deck> runs = {
      read_deck(geometry + "EX 0 1 11 0 1 0\nFR 0 2 0 0 290 10\nRP 0 1 1 1000 90 0 0 0\nEN\n",
                "m.nec", kvnec::Model::SEGMENTS),
      read_deck(geometry + "EX 0 1 6 0 1 0\nLD 4 1 11 11 50 0\nFR 0 1 0 0 300 0\n"
                           "RP 0 1 1 1000 0 0 0 0\nRP 0 1 1 1000 90 0 0 0\nEN\n",
                "m.nec", kvnec::Model::SEGMENTS)};
  runs[1].run = 2;
  runs[0].run_line = 7;
  runs[1].run_line = 11;
  std::vector<std::vector<kvnec::FreqOut>> r;
  for (const Deck& d : runs) r.push_back(kvnec::analyse_deck(d, 50.0, "m.nec"));
  for (auto format : {kvnec::Writer::TABLE, kvnec::Writer::JSON, kvnec::Writer::CSV}) {
    SCOPED_TRACE(format);
    std::ostringstream one;
    kvnec::Writer w(format, runs[0], 50.0, "m.nec", [&one](std::string_view s) { one << s; });
    for (const kvnec::FreqOut& f : r[0]) w.add(f);
    w.finish();
    EXPECT_EQ(written(format, {runs[0]}, {r[0]}), one.str());
  }

  const std::string table = written(kvnec::Writer::TABLE, runs, r);
  const std::size_t h1 = table.find("Run 1 of 2 (the cards up to line 7)\n\nDeck m.nec:");
  const std::size_t h2 = table.find("\n\n\nRun 2 of 2 (the cards up to line 11)\n\nDeck m.nec:");
  EXPECT_EQ(h1, 0u) << table;
  EXPECT_NE(h2, std::string::npos) << table;
  EXPECT_NE(table.find("  300.0000     1     6"), std::string::npos) << table;

  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(written(kvnec::Writer::JSON, runs, r));
  ASSERT_EQ(j.size(), 1u);
  ASSERT_EQ(j["runs"].size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    nlohmann::ordered_json got = j["runs"][k];
    EXPECT_EQ(got["run"], k + 1);
    EXPECT_EQ(got["run_line"], runs[k].run_line);
    got.erase("run");
    got.erase("run_line");
    EXPECT_EQ(got, nlohmann::ordered_json::parse(written(kvnec::Writer::JSON, {runs[k]}, {r[k]})));
  }
  const std::string js = written(kvnec::Writer::JSON, runs, r);
  EXPECT_EQ(js, j.dump(1) + "\n");   // laid out as one dump of the whole

  std::istringstream csv(written(kvnec::Writer::CSV, runs, r));
  std::vector<std::string> rows;
  for (std::string l; std::getline(csv, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rfind("run,frequency_mhz,wire,tag,segment,", 0), 0u);
  EXPECT_EQ(rows[0].substr(rows[0].find(",gain")), ",gain_dbi_90_0,gain_dbi_0_0");
  for (const std::string& row : rows)
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(rows[0].begin(), rows[0].end(), ','));
  EXPECT_EQ(rows[1].rfind("1,290,1,1,11,", 0), 0u);
  EXPECT_EQ(rows[2].back(), ',');   // run 1 has no direction 0, 0
  EXPECT_EQ(rows[3].rfind("2,300,1,1,6,", 0), 0u);
}

// A sweep that reaches past the segments' limits: the frequencies within them are kept, the
// others say why in their rows, the status says that some failed; none within them: nothing
// printed, status 3. The collecting form refuses the deck at its first failed frequency.
TEST(Analysis, FrequenciesBeyondTheLimitsKeepTheOtherRows) {
  const std::string text = "CM s\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nEX 0 1 11 0 1 0\n"
                           "FR 0 3 0 0 299.8 2000\nRP 0 1 1 1000 90 0 0 0\nEN\n";
  const std::string path = put("sweep.nec", text);
  const char* why = "the card of line 3 (tag 1): a segment of 0.341482 wavelength";
  const Ran table = run(path);
  EXPECT_EQ(table.status, 8) << table.err;
  EXPECT_NE(table.out.find("  299.8000     1    11"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(" 2299.8000     1    11"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(std::string(" 4299.8000  not analysed: ") + why), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("      failed\n"), std::string::npos) << table.out;   // its RP gain
  EXPECT_NE(table.err.find(path + ": at 4299.8 MHz: " + why), std::string::npos) << table.err;
  EXPECT_NE(table.err.find(path + ": 1 of 3 results not analysed"), std::string::npos);

  const Ran js = run("--json " + path);
  EXPECT_EQ(js.status, 8);
  const nlohmann::json j = nlohmann::json::parse(js.out);
  ASSERT_EQ(j["frequencies"].size(), 3u);
  EXPECT_FALSE(j["frequencies"][0].contains("error"));
  EXPECT_EQ(j["frequencies"][1]["feeds"][0]["segment"], 11);
  EXPECT_EQ(j["frequencies"][2].size(), 2u);
  EXPECT_EQ(j["frequencies"][2]["frequency_mhz"], 4299.8);
  EXPECT_NE(j["frequencies"][2]["error"].get<std::string>().find(why), std::string::npos);

  const Ran csv = run("--csv " + path);
  EXPECT_EQ(csv.status, 8);
  EXPECT_NE(csv.out.find("\n4299.8,1,1,11,,,,,,,,,\n"), std::string::npos) << csv.out;

  const Ran none = run(put("past.nec", "CM s\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\n"
                                       "EX 0 1 11 0 1 0\nFR 0 1 0 0 4299.8 0\nEN\n"));
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("nothing could be analysed"), std::string::npos) << none.err;

  EXPECT_THROW(
      {
        try {
          kvnec::analyse_deck(read_deck(text, "s.nec", kvnec::Model::SEGMENTS), 50.0, "s.nec");
        } catch (const kvnec::AnalysisError& e) {
          EXPECT_NE(std::string(e.what()).find(std::string("s.nec: at 4299.8 MHz: ") + why),
                    std::string::npos);
          throw;
        }
      },
      kvnec::AnalysisError);
}

// The deck's networks at the centres of their segments, in wavelengths; sources numbered
// as NEC-2 numbers the segments of their tag; a plane wave one result per frequency and
// direction of incidence, theta inner.
TEST(Analysis, DeckCardsReachTheLibrary) {
  Deck d = read_deck("CM n\nCE\nGW 1 10 0 0 -0.25 0 0 0.25 1E-3\nGW 2 4 1 0 -0.1 1 0 0.1 1E-3\n"
                     "GE 0\nEX 0 1 5 0 1 0\nFR 0 1 0 0 149.9 0\nEN\n",
                     "n.nec", kvnec::Model::SEGMENTS);
  kvnec::Network tl;
  tl.wire1 = 0;
  tl.segment1 = 3;
  tl.wire2 = 1;
  tl.segment2 = 2;
  tl.z0 = 300.0;
  tl.crossed = true;
  tl.length = 4.0;
  tl.shunt2 = {0.0, 0.01};
  kvnec::Network nt;
  nt.kind = kvnec::Network::TWO_PORT;
  nt.wire1 = 1;
  nt.segment1 = 4;
  nt.wire2 = 0;
  nt.segment2 = 10;
  nt.y11 = {0.0, -0.02};
  nt.y12 = {0.0, 0.01};
  nt.y22 = {0.0, -0.03};
  d.networks = {tl, nt};
  const korvelin::WireStructure st = kvnec::deck_structure_at(d, 149.9);   // 2 m wavelength
  ASSERT_EQ(st.networks.size(), 2u);
  const korvelin::WireNetwork& a = st.networks[0];
  EXPECT_EQ(a.kind, korvelin::WireNetwork::Kind::transmission_line);
  EXPECT_EQ(a.wire1, 0);
  EXPECT_EQ(a.position1, 2.5 / 10);
  EXPECT_EQ(a.wire2, 1);
  EXPECT_EQ(a.position2, 1.5 / 4);
  EXPECT_EQ(a.z0, 300.0);
  EXPECT_TRUE(a.crossed);
  EXPECT_EQ(a.length, 2.0);
  EXPECT_EQ(a.velocity_factor, 1.0);
  EXPECT_EQ(a.shunt2, std::complex<double>(0.0, 0.01));
  const korvelin::WireNetwork& b = st.networks[1];
  EXPECT_EQ(b.kind, korvelin::WireNetwork::Kind::admittance);
  EXPECT_EQ(b.position1, 3.5 / 4);
  EXPECT_EQ(b.position2, 9.5 / 10);
  EXPECT_EQ(b.y22, std::complex<double>(0.0, -0.03));

  d.networks.clear();
  d.wires[0].first_segment = 7;   // the second wire of its tag, as a copy of GM gives it
  const kvnec::FreqOut f = kvnec::analyse_deck(d, 50.0, "n.nec")[0];
  ASSERT_EQ(f.feeds.size(), 1u);
  EXPECT_EQ(f.feeds[0].segment, 11);
  // A wire of a tag of several is named with its segments along the tag.
  Deck thick = d;
  thick.wires[1].tag = 1;
  thick.wires[1].first_segment = 17;
  thick.wires[1].radius = 0.1;
  std::string why;
  kvnec::analyse_deck(thick, 50.0, "n.nec", false,
                      [&why](const kvnec::FreqOut& r) { why = r.error; });
  EXPECT_EQ(why.rfind("the card of line 4 (tag 1, segments 17 to 20)", 0), 0u) << why;

  kvnec::PlaneWaveCard p;
  p.n_theta = 3;
  p.n_phi = 2;
  p.theta = 10;
  p.d_theta = 20;
  p.phi = 5;
  p.d_phi = 90;
  d.plane_wave = p;
  d.sources.clear();
  d.frequencies = {100.0, 149.9};
  std::vector<std::array<double, 3>> seen;
  kvnec::analyse_deck(d, 50.0, "n.nec", false, [&](const kvnec::FreqOut& r) {
    EXPECT_TRUE(r.plane_wave);
    EXPECT_TRUE(r.feeds.empty());
    seen.push_back({r.f_mhz, r.incidence_theta, r.incidence_phi});
  });
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(kvnec::results_of(d), 12);
  const double want[6][2] = {{10, 5}, {30, 5}, {50, 5}, {10, 95}, {30, 95}, {50, 95}};
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(seen[k][0], k < 6 ? 100.0 : 149.9);
    EXPECT_EQ(seen[k][1], want[k % 6][0]);
    EXPECT_EQ(seen[k][2], want[k % 6][1]);
  }
}

// A plane wave's results are labelled cross-sections with their incidence; near fields are
// given as magnitudes and phases in the table, and also as complex values in the JSON.
TEST(Analysis, PlaneWavesAndNearFieldsInTheOutputs) {
  Deck d = read_deck("CM p\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nEX 0 1 11 0 1 0\n"
                     "RP 0 1 1 1000 90 0 0 0\nEN\n", "p.nec", kvnec::Model::SEGMENTS);
  d.sources.clear();
  kvnec::PlaneWaveCard p;
  p.n_theta = 2;
  p.d_theta = 45;
  p.line = 5;
  d.plane_wave = p;
  kvnec::FreqOut f;
  f.f_mhz = 299.8;
  f.plane_wave = true;
  f.incidence_theta = 45;
  f.max_gain_dbi = -3.5;
  f.theta_max = 90;
  f.gains = {0.5};
  kvnec::NearFieldOut n;
  n.line = 6;
  n.point[0] = 0.5;
  n.v[0] = {0.0, 2.0};
  n.v[2] = {-1.0, 0.0};
  f.near_fields = {n, n};
  f.near_fields[1].magnetic = true;
  f.near_fields[1].line = 7;
  kvnec::FreqOut g;
  g.f_mhz = 299.8;
  g.plane_wave = true;
  g.incidence_theta = 90;
  g.error = "no solution";

  std::ostringstream t;
  kvnec::write_table(t, d, {f, g}, 50.0, "p.nec");
  const std::string table = t.str();
  for (const char* s :
       {"a linear plane wave of 1 V/m (EX 1) from 2 directions",
        "   f (MHz)  inc theta  inc phi  max sigma/lambda^2 (dB)  theta    phi\n"
        "  299.8000      45.00     0.00                    -3.50     90      0\n"
        "  299.8000      90.00     0.00  not analysed: no solution\n",
        "\nBistatic cross-section sigma/lambda^2 (dB) at the RP directions\n"
        "   theta     phi    299.8000    299.8000\n"
        "  from (th/phi)         45/0        90/0\n"
        "   90.00    0.00       -3.01      failed\n",
        "\nNear electric field (V/m) at 299.8000 MHz (incidence theta 45, phi 0), the NE card of "
        "line 6",
        "     |Ex| (V/m)   phase     |Ey| (V/m)   phase     |Ez| (V/m)   phase\n"
        "     0.5000     0.0000     0.0000     2.0000e+00   90.00     0.0000e+00    0.00     "
        "1.0000e+00  180.00\n",
        "\nNear magnetic field (A/m) at 299.8000 MHz (incidence theta 45, phi 0), the NH card of "
        "line 7"}) {
    EXPECT_NE(table.find(s), std::string::npos) << s << "\n" << table;
  }
  EXPECT_EQ(table.find("SWR"), std::string::npos);

  std::ostringstream o;
  kvnec::write_json(o, d, {f, g}, 50.0, "p.nec");
  const nlohmann::json j = nlohmann::json::parse(o.str());
  EXPECT_EQ(j["plane_wave"]["n_theta"], 2);
  EXPECT_FALSE(j.contains("z0_ohm"));
  const auto& a = j["frequencies"][0];
  EXPECT_EQ(a["incidence_deg"], nlohmann::json::parse("[45.0, 0.0]"));
  EXPECT_EQ(a["max_sigma_over_lambda2_db"], -3.5);
  EXPECT_NEAR(a["rp_sigma_over_lambda2_db"][0].get<double>(), -3.0103, 1e-4);
  EXPECT_FALSE(a.contains("feeds"));
  ASSERT_EQ(a["near_field"].size(), 2u);
  EXPECT_EQ(a["near_field"][0]["card"], "NE");
  EXPECT_EQ(a["near_field"][0]["e_v_per_m"][0], nlohmann::json::parse("[0.0, 2.0]"));
  EXPECT_EQ(a["near_field"][0]["e_phase_deg"][2], 180.0);
  EXPECT_EQ(a["near_field"][1]["card"], "NH");
  EXPECT_EQ(a["near_field"][1]["h_magnitude_a_per_m"][0], 2.0);
  EXPECT_EQ(a["near_field"][1]["point_m"], nlohmann::json::parse("[0.5, 0.0, 0.0]"));
  EXPECT_EQ(j["frequencies"][1]["error"], "no solution");
  EXPECT_EQ(j["frequencies"][1]["incidence_deg"], nlohmann::json::parse("[90.0, 0.0]"));

  const Ran csv = run("--csv " + put("wave.nec", "CM w\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\n"
                                                 "GE 0\nEX 1 1 1 0 0 0 0\nEN\n"));
  if (csv.err.find("EX card") == std::string::npos) {   // once the reader takes plane waves
    EXPECT_EQ(csv.status, 1) << csv.err;
    EXPECT_NE(csv.err.find("wave.nec:5: --csv writes the results of sources"), std::string::npos)
        << csv.err;
  }
}

// The command on a deck of two runs (once the reader gives them): a heading per run, the
// JSON's list of runs, the CSV's run column, and a note of an ignored card said once.
TEST(Analysis, CommandReportsEveryRun) {
  const std::string path =
      put("runs.nec", "CM two runs\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nKH 0 0 0 0 1E-3\n"
                      "EX 0 1 11 0 1 0\nFR 0 1 0 0 299.8 0\nXQ\nEX 0 1 6 0 1 0\nXQ\nEN\n");
  const Ran table = run(path);
  if (table.status == 2) GTEST_SKIP() << "the reader does not give several runs: " << table.err;
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.rfind("Run 1 of 2 (the cards up to line 8)\n\nDeck ", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("\nRun 2 of 2 (the cards up to line 10)\n"), std::string::npos);
  const std::size_t kh = table.err.find("KH card");
  EXPECT_NE(kh, std::string::npos) << table.err;
  if (kh != std::string::npos) {
    EXPECT_EQ(table.err.find("KH card", kh + 1), std::string::npos);
  }
  const Ran js = run("--json " + path);
  ASSERT_EQ(js.status, 0) << js.err;
  const nlohmann::json j = nlohmann::json::parse(js.out);
  ASSERT_EQ(j["runs"].size(), 2u);
  EXPECT_EQ(j["runs"][1]["run"], 2);
  EXPECT_EQ(j["runs"][1]["frequencies"][0]["feeds"].back()["segment"], 6);
  const Ran csv = run("--csv " + path);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("run,frequency_mhz,", 0), 0u);
  EXPECT_NE(csv.out.find("\n1,299.8,1,1,11,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\n2,299.8,1,1,6,"), std::string::npos) << csv.out;
}

}  // namespace
