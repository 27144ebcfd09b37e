// Decks of the segment model: what the dipole model refused, analysed here and by nec2c on
// the same deck; the dipole model's output unchanged; refusals that name the card and line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "nec/analysis.h"
#include "nec/deck.h"
#include "nec/nec2c.h"

namespace {

using kvnec::Model;

kvnec::FreqOut ours(const std::string& text) {
  return kvnec::analyse_deck(kvnec::read_deck(text, "s.nec", Model::SEGMENTS), 50.0, "s.nec")[0];
}

std::string refusal(const std::string& text, Model m) {
  try {
    kvnec::read_deck(text, "s.nec", m);
  } catch (const kvnec::DeckError& e) {
    return e.what();
  }
  return "accepted";
}

// At 299.8 MHz (a wavelength of 1 m), the whole sphere in 5-degree steps.
std::string deck(const std::string& body) {
  return "CM s\nCE\n" + body + "FR 0 1 0 0 299.8 0\nRP 0 37 73 1000 0 0 5 5\nEN\n";
}

struct Case {
  const char* name;
  std::string body;   // geometry, GE and the program cards before FR
};

// Structures the dipole model cannot describe, at about 20 segments per wavelength: every
// source's impedance within 5 % of nec2c's in magnitude, the largest gain within 0.3 dB.
const Case CASES[] = {
    {"T-junction: a stub on the centre of a dipole, fed off centre",
     "GW 1 20 0 -0.25 0 0 0.25 0 1E-3\nGW 2 5 0 0 0 0 0 0.2 1E-3\nGE 0\nEX 0 1 5 0 1 0\n"},
    {"folded dipole",
     "GW 1 21 0 -0.24 0 0 0.24 0 2E-3\nGW 2 1 0 0.24 0 0 0.24 0.02 2E-3\n"
     "GW 3 21 0 0.24 0.02 0 -0.24 0.02 2E-3\nGW 4 1 0 -0.24 0.02 0 -0.24 0 2E-3\n"
     "GE 0\nEX 0 1 11 0 1 0\n"},
    {"bent wire (an L), fed near the corner",
     "GW 1 7 0 0 0 0 0 0.35 1E-3\nGW 2 5 0 0 0.35 0.25 0 0.35 1E-3\nGE 0\nEX 0 1 6 0 1 0\n"},
    {"inverted V over a perfect ground, fed at the apex segment",
     "GW 1 10 -0.2 0 0.25 0 0 0.4 1E-3\nGW 2 10 0 0 0.4 0.2 0 0.25 1E-3\nGE 1\nGN 1\n"
     "EX 0 1 10 0 1 0\n"},
    {"inverted L on a perfect ground, fed at its base",
     "GW 1 8 0 0 0 0 0 0.15 1E-3\nGW 2 8 0 0 0.15 0.15 0 0.15 1E-3\nGE 1\nGN 1\n"
     "EX 0 1 1 0 1 0\n"},
    {"off-centre feed", "GW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nEX 0 1 7 0 1 0\n"},
    {"two sources on one wire",
     "GW 1 21 0 0 -0.5 0 0 0.5 1E-3\nGE 0\nEX 0 1 6 0 1 0\nEX 0 1 16 0 0 1\n"},
    {"a run of loaded segments and a distributed load",
     "GW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nEX 0 1 11 0 1 0\nLD 0 1 3 6 20 1E-8 0\n"
     "LD 4 1 16 16 30 -50\nLD 2 0 17 21 100 0 0\n"},
    {"parallel circuits, lumped and per metre",
     "GW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\nEX 0 1 11 0 1 0\nLD 1 1 5 5 200 1E-7 0\n"
     "LD 3 1 15 17 2000 0 1E-12\n"},
    {"wire conductivity (LD 5) on every segment",
     "GW 1 21 0 0 -0.25 0 0 0.25 2E-4\nGE 0\nEX 0 1 11 0 1 0\nLD 5 0 0 0 2E4\n"},
    {"two radii: a thin driven element and a thick reflector",
     "GW 1 21 0 -0.24 0 0 0.24 0 5E-4\nGW 2 21 -0.2 -0.26 0 -0.2 0.26 0 8E-3\nGE 0\n"
     "EX 0 1 11 0 1 0\n"},
};

TEST(SegmentDecks, AgreeWithNec2c) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string text = deck(c.body);
    EXPECT_NE(refusal(text, Model::DIPOLE), "accepted");
    const kvnec::FreqOut k = ours(text);
    std::string why;
    const std::vector<kvnec::NecRun> nec = kvnec::run_nec2c(text, why);
    ASSERT_EQ(nec.size(), 1u) << why;
    ASSERT_EQ(nec[0].feeds.size(), k.feeds.size());
    for (std::size_t s = 0; s < k.feeds.size(); ++s) {
      const std::complex<double> zn = nec[0].feeds[s].z, zk = k.feeds[s].z;
      EXPECT_LT(std::fabs(std::abs(zk) / std::abs(zn) - 1.0), 0.05) << zk << " against " << zn;
    }
    double gmax = -999.0;
    for (const kvnec::NecGain& g : nec[0].gains) gmax = std::max(gmax, g.total_db);
    EXPECT_LT(std::fabs(k.max_gain_dbi - gmax), 0.3) << k.max_gain_dbi << " against " << gmax;
  }
}

// The deck reader for the segment model: runs of segments by tag or absolute number, all
// segments, per-metre loads times each segment's length, LD 5 per wire, EX 5 as EX 0.
TEST(SegmentDecks, RunsOfSegmentsAndPerMetreLoads) {
  const std::string geo =
      "CM r\nCE\nGW 1 4 0 0 0 0 0 0.4 1E-3\nGW 2 6 0 0 0.4 0 0 1.0 2E-3\nGE 0\nEX 5 2 1 0 1 0\n";
  const struct {
    const char* cards;
    std::vector<std::pair<int, int>> segments;   // (wire, segment) of every load
  } cases[] = {
      {"LD 0 0 3 6 10 0 0\n", {{0, 3}, {0, 4}, {1, 1}, {1, 2}}},   // absolute, across wires
      {"LD 0 2 2 3 10 0 0\n", {{1, 2}, {1, 3}}},
      {"LD 0 1 0 0 10 0 0\n", {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},   // the tag's every segment
      {"LD 0 0 0 0 10 0 0\n", {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {1, 3}, {1, 4},
                              {1, 5}, {1, 6}}},
      {"LD 2 2 4 0 100 0 0\n", {{1, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cards);
    const kvnec::Deck d = kvnec::read_deck(geo + c.cards + "EN\n", "r.nec", Model::SEGMENTS);
    ASSERT_EQ(d.loads.size(), c.segments.size());
    for (std::size_t k = 0; k < d.loads.size(); ++k) {
      EXPECT_EQ(d.loads[k].wire, c.segments[k].first);
      EXPECT_EQ(d.loads[k].segment, c.segments[k].second);
    }
  }
  // 100 ohm per metre on a segment of 0.1 m; C per metre times the length too.
  kvnec::Deck d = kvnec::read_deck(geo + "LD 2 2 4 0 100 0 0\nLD 3 1 1 1 0 0 1E-10\nEN\n", "r.nec",
                                   Model::SEGMENTS);
  EXPECT_NEAR(std::abs(d.loads[0].impedance(100.0) - std::complex<double>(10.0, 0.0)), 0.0, 1e-12);
  const double w = 2.0 * 3.14159265358979323846 * 1.0E8;
  EXPECT_NEAR(d.loads[1].impedance(100.0).imag(), -1.0 / (w * 1.0E-10 * 0.1), 1e-9);
  d = kvnec::read_deck(geo + "LD 5 2 0 0 3.5E7\nEN\n", "r.nec", Model::SEGMENTS);
  EXPECT_EQ(d.wires[0].conductivity, 0.0);
  EXPECT_EQ(d.wires[1].conductivity, 3.5E7);
  EXPECT_EQ(d.sources[0].segment, 1);
  // EX 5 is the same voltage source as EX 0.
  const std::string dip = "CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGE 0\n";
  EXPECT_EQ(ours(dip + "EX 5 1 11 0 1 0\nEN\n").feeds[0].z, ours(dip + "EX 0 1 11 0 1 0\nEN\n").feeds[0].z);
}

// What the segment model cannot represent is refused, naming the card and the line.
TEST(SegmentDecks, RefusalsNameTheCardAndTheLine) {
  const std::string dip = "CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\n";
  const struct {
    std::string text;
    const char* words;
  } cases[] = {
      {"CM x\nCE\nGW 1 21 0 0 -0.1 0 0 0.4 1E-3\nGE 1\nGN 1\nEX 0 1 11 0 1 0\nEN\n",
       "s.nec:3: GW card: the wire reaches below the ground plane (GN at line 5)"},
      {"CM x\nCE\nGW 1 21 0 0 0 0 0 0.25 1E-3\nGE 0\nGN 1\nEX 0 1 1 0 1 0\nEN\n",
       "s.nec:3: GW card: an end of the wire is on the ground plane, but GE 0"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nEX 0 1 11 0 2 0\nEN\n",
       "s.nec:6: EX card: a second source on segment 11 of the wire of line 3 (the first: line 5)"},
      {dip + "GE 0\nEX 4 1 11 0 1 0\nEN\n", "s.nec:5: EX card: a current element"},
      {dip + "GE 0\nEX 0 1 22 0 1 0\nEN\n",
       "s.nec:5: EX card: the source names segment 22 of tag 1, which has 21"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nLD 0 1 20 22 5 0 0\nEN\n",
       "s.nec:6: LD card: a load over segments 20 to 22 of tag 1, which has 21"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nLD 0 7 1 1 5 0 0\nEN\n", "s.nec:6: LD card: no wire has the tag 7"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nLD 5 1 1 10 5.8E7\nEN\n",
       "s.nec:6: LD card: the conductivity covers 10 of the 21 segments of the wire of line 3"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nLD 5 1 0 0 5.8E7\nLD 5 0 0 0 1E7\nEN\n",
       "s.nec:7: LD card: a second conductivity for the wire of line 3 (the first: line 6)"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nLD 0 1 1 1 5 0 0\nLD -1\nEN\n",
       "s.nec:7: LD card: type -1 clears the loads as the first of a set"},
      {dip + "GE 0\nEX 0 1 11 0 1 0\nLD 3 1 2 2 0 0 0\nEN\n",
       "s.nec:6: LD card: a parallel circuit with no element"},
      {dip + "GW 2 7980 1 0 0 1 0 100 1E-3\nGE 0\nEN\n",
       "s.nec:4: GW card: more than 8000 segments in all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(refusal(c.text, Model::SEGMENTS).find(c.words), std::string::npos)
        << refusal(c.text, Model::SEGMENTS);
  }
  // The library's messages name the wire by its GW card.
  try {
    ours("CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-3\nGW 4 1 1 0 -0.4 1 0 0.4 1E-3\nGE 0\n"
         "EX 0 1 11 0 1 0\nEN\n");
    ADD_FAILURE() << "a segment of half a wavelength analysed";
  } catch (const kvnec::AnalysisError& e) {
    EXPECT_NE(std::string(e.what()).find("s.nec: at 299.8 MHz: the card of line 4 (tag 4): a "
                                         "segment of 0.4 wavelength"),
              std::string::npos)
        << e.what();
  }
}

struct Ran {
  int status;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// korvelin-nec with ARGS, run in DIR.
Ran run(const std::string& args, const std::string& dir = ".") {
  const std::string o = testing::TempDir() + std::to_string(getpid()) + ".seg.out";
  const std::string e = testing::TempDir() + std::to_string(getpid()) + ".seg.err";
  const std::string cmd =
      "cd " + dir + " && " + KV_NEC_BINARY + " " + args + " >" + o + " 2>" + e + " </dev/null";
  const int rc = std::system(cmd.c_str());
  Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(o), slurp(e)};
  std::remove(o.c_str());
  std::remove(e.c_str());
  return r;
}

// --model dipole writes, byte for byte, what korvelin-nec wrote before the segment model
// came (stored in nec/testdata): the table, the JSON, the CSV and the notes.
TEST(SegmentDecks, DipoleModelOutputIsUnchanged) {
  const std::string dir = std::string(KV_SOURCE_DIR) + "/nec/testdata";
  for (const char* deck : {"yagi3-2m", "loads", "ground"}) {
    for (const auto& [args, ext] : {std::pair<const char*, const char*>{"", "txt"},
                                    {"--json ", "json"}, {"--csv ", "csv"}}) {
      SCOPED_TRACE(std::string(deck) + " " + args);
      const Ran r = run(std::string("--model dipole ") + args + deck + ".nec", dir);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, slurp(dir + "/" + deck + ".dipole." + ext));
      // Standard error as before, but for the dipole model's validity warnings, which name
      // the segment model.
      std::string err, line;
      std::istringstream lines(r.err);
      while (std::getline(lines, line))
        if (line.find("analyse it with the segment model") == std::string::npos) err += line + "\n";
      EXPECT_EQ(err, slurp(dir + "/" + deck + ".dipole.err"));
    }
  }
}

// The segment model is the default: its JSON names it and, with --currents, holds the current
// along every segment, continuous from segment to segment, zero at free ends, the feed's
// current at the fed segment's centre; the table has a section of them.
TEST(SegmentDecks, CommandCurrentsAndModel) {
  const std::string dir = std::string(KV_SOURCE_DIR) + "/nec/testdata";
  const Ran js = run("--currents --json yagi3-2m.nec", dir);
  ASSERT_EQ(js.status, 0) << js.err;
  const nlohmann::json j = nlohmann::json::parse(js.out);
  EXPECT_EQ(j["model"], "segments");
  const auto& f = j["frequencies"][0];
  EXPECT_EQ(f["feeds"][0]["segment"], 11);
  const auto& c = f["segment_currents"];
  ASSERT_EQ(c.size(), 3u * 22u);   // a wire of N segments cut at their centres: N + 1 pieces
  auto I = [](const nlohmann::json& v) { return std::complex<double>(v[0], v[1]); };
  double peak = 0.0;
  for (std::size_t k = 0; k < c.size(); ++k) peak = std::max(peak, std::abs(I(c[k]["i_centre_a"])));
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (k % 22 == 0) {
      EXPECT_LT(std::abs(I(c[k]["i_start_a"])), 1e-9 * peak);
    }
    if (k % 22 == 21) {
      EXPECT_LT(std::abs(I(c[k]["i_end_a"])), 1e-9 * peak);
    }
    if (k % 22 != 21) {
      EXPECT_LT(std::abs(I(c[k]["i_end_a"]) - I(c[k + 1]["i_start_a"])), 1e-9 * peak);
      EXPECT_EQ(c[k]["end_m"], c[k + 1]["start_m"]);
    }
  }
  // Wire 2 (tag 2), the fed one: the feed's current at the start of its piece 11 (the
  // centre of NEC-2 segment 11).
  const std::complex<double> z(f["feeds"][0]["z"][0], f["feeds"][0]["z"][1]);
  EXPECT_EQ(c[22 + 11]["tag"], 2);
  EXPECT_LT(std::abs(I(c[22 + 11]["i_start_a"]) - 1.0 / z), 1e-9 / std::abs(z));
  const Ran table = run("--currents yagi3-2m.nec", dir);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("(the segment model)"), std::string::npos);
  EXPECT_NE(table.out.find("\nSegment currents (A) at 148.0000 MHz"), std::string::npos);
  EXPECT_EQ(run("yagi3-2m.nec", dir).out, run("--model segments yagi3-2m.nec", dir).out);
  for (const char* bad : {"--currents --model dipole yagi3-2m.nec", "--currents --csv yagi3-2m.nec",
                          "--model wires yagi3-2m.nec", "--model dipole --to-kvinp yagi3-2m.nec"}) {
    SCOPED_TRACE(bad);
    const Ran r = run(bad, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
