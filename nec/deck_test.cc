#include "nec/deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "nec/nec2c.h"

namespace {

using kvnec::Deck;
using kvnec::DeckError;
using kvnec::read_deck;

// Two half-wave wires along z, 0.25 m apart, for cards appended after GE.
const std::string HEAD =
    "CM pair\n"
    "CE\n"
    "GW 1 21 0 0 -0.25 0 0 0.25 1E-4\n"
    "GW 2 21 0 0.25 -0.25 0 0.25 0.25 1E-4\n"
    "GE 0\n";

std::string refusal(const std::string& text) {
  try {
    read_deck(text, "deck.nec");
  } catch (const DeckError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(Deck, FixedAndFreeFieldCardsGiveTheSameDeck) {
  const std::string fixed =
      "CM fixed columns\n"
      "CE\n"
      "GW  1   21 0.0000000 0.0000000-0.2500000 0.0000000 0.0000000 0.2500000    0.0001\n"
      "GW123    5 0.0000000 0.2500000     -0.25 0.0000000      0.25      0.25    0.0001\n"
      "GS  0    0       0.5\n"
      "GE  0\n"
      "EX  0    1   11    0       1.0       0.5\n"
      "LD  0  123    3    3      10.0    1.0E-7     1E-11\n"
      "FR  0    3    0    0     300.0      10.0\n"
      "RP  0    2    3 1000       0.0      10.0      90.0      45.0\n"
      "EN\n";
  const std::string free =
      "CM free field\r\n"
      "CE\r\n"
      "GW 1 21 0 0 -.25 0 0 .25 1e-4\r\n"
      "GW,123,5,0,0.25,-0.25,0,0.25,0.25,1D-4\r\n"
      "GS 0 0 0.5\r\n"
      "GE\r\n"
      "EX 0 1 11 0 1 0.5\r\n"
      "LD 0 123 3 3 10 1e-7 1e-11\r\n"
      "FR 0 3 0 0 300 10\r\n"
      "RP 0 2 3 1000 0 10 90 45\r\n"
      "EN\r\n";
  for (const std::string& text : {fixed, free}) {
    const Deck d = read_deck(text, "deck.nec");
    ASSERT_EQ(d.wires.size(), 2u);
    EXPECT_DOUBLE_EQ(d.wires[0].z1, -0.125);      // GS scales coordinates ...
    EXPECT_DOUBLE_EQ(d.wires[1].y2, 0.125);
    EXPECT_DOUBLE_EQ(d.radius(), 0.5E-4);         // ... and radii
    ASSERT_EQ(d.sources.size(), 1u);
    EXPECT_EQ(d.sources[0].wire, 0);
    EXPECT_EQ(d.sources[0].volts, std::complex<double>(1.0, 0.5));
    ASSERT_EQ(d.loads.size(), 1u);
    EXPECT_EQ(d.loads[0].wire, 1);
    EXPECT_EQ(d.wires[1].tag, 123);
    EXPECT_EQ(d.frequencies, (std::vector<double>{300.0, 310.0, 320.0}));
    ASSERT_EQ(d.directions.size(), 6u);
    EXPECT_EQ(d.directions[1].theta, 90.0);       // theta inner ...
    EXPECT_EQ(d.directions[1].phi, 10.0);
    EXPECT_EQ(d.directions[2].theta, 0.0);        // ... phi outer
    EXPECT_EQ(d.directions[5].phi, 100.0);
  }
}

TEST(Deck, SourcesAndLoadsByTagOrAbsoluteSegment) {
  const Deck d = read_deck(HEAD +
                               "EX 0 0 32 0 2 0\n"          // absolute 32 = centre of wire 2
                               "LD 4 1 11 11 5 -20\n"
                               "LD 1 1 11 0 1000 1e-6 0\n"  // I4 = 0: the one segment I3
                               "EN\n",
                           "deck.nec");
  ASSERT_EQ(d.sources.size(), 1u);
  EXPECT_EQ(d.sources[0].wire, 1);
  ASSERT_EQ(d.loads.size(), 2u);
  EXPECT_EQ(d.loads[0].impedance(100.0), std::complex<double>(5.0, -20.0));
  // Series 10 ohm, 1 uH, 100 pF at 100 MHz; parallel R and L at 100 MHz.
  kvnec::Load s{kvnec::Load::SERIES_RLC, 0, 10.0, 1.0E-6, 1.0E-10, 0};
  const double w = 2.0 * M_PI * 1.0E8;
  EXPECT_NEAR(s.impedance(100.0).imag(), w * 1.0E-6 - 1.0 / (w * 1.0E-10), 1E-9);
  const std::complex<double> zp = d.loads[1].impedance(100.0);
  const std::complex<double> yp = 1.0 / zp;
  EXPECT_NEAR(yp.real(), 1.0E-3, 1E-15);
  EXPECT_NEAR(yp.imag(), -1.0 / (w * 1.0E-6), 1E-15);
}

TEST(Deck, FrequencyStepsAccumulateAsInNec2) {
  const Deck lin = read_deck(HEAD + "FR 0 4 0 0 144.0 0.1\nEN\n", "deck.nec");
  double f = 144.0;
  std::vector<double> want{f};
  for (int k = 1; k < 4; ++k) want.push_back(f += 0.1);
  EXPECT_EQ(lin.frequencies, want);
  const Deck mul = read_deck(HEAD + "FR 1 3 0 0 100 1.5\nEN\n", "deck.nec");
  EXPECT_EQ(mul.frequencies, (std::vector<double>{100.0, 150.0, 225.0}));
  EXPECT_EQ(read_deck(HEAD + "EN\n", "deck.nec").frequencies, (std::vector<double>{299.8}));
}

// Decks refused, each with the file, the line, the card and why (or accepted).
TEST(Deck, RefusalsNameTheCardTheLineAndWhy) {
  struct Case {
    std::string text, want;
  };
  const std::string T = "CM t\nCE\n";
  const std::string W = "GW 1 21 0 0 -0.25 0 0 0.25 1E-4\n";
  const Case cases[] = {
      {"GW 1 21 0 0 -0.25 0 0 0.25 1E-4\n", "deck.nec:1: GW card: the deck must begin"},
      {T + "GA 1 10 1 0 90 1E-3\n", "deck.nec:3: GA card: wire arcs"},
      {T + "GH 1 10 1 1 1 1 1 1 1E-3\n", "deck.nec:3: GH card: helices"},
      {T + W + "GM 0 0 90 0 0 0 0 0\n", "deck.nec:4: GM card: geometry transformations"},
      {T + W + "GR 1 4\n", "deck.nec:4: GR card: rotational copies"},
      {T + W + "GX 1 110\n", "deck.nec:4: GX card: reflections"},
      {T + "GW 1 21 0 0 -0.25 0 0 0.25 0\n", "deck.nec:3: GW card: a radius of 0 asks for a tapered"},
      {T + "SP 0 0 0 0 0 0 0 0.1\n", "deck.nec:3: SP card: surface patches"},
      {T + W + "GE 2\n", "deck.nec:4: GE card: the ground flag I1 must be -1, 0 or 1"},
      {HEAD + "GN 3\nEN\n", "deck.nec:6: GN card: the ground type I1 must be"},
      {HEAD + "GN 1 8 0 0 0 0 10 1E-3\nEN\n", "deck.nec:6: GN card: a radial wire ground screen"},
      {HEAD + "GN 0 0 0 0 13 0.005 5 1E-3 100 1\nEN\n",
       "deck.nec:6: GN card: a second ground medium"},
      {HEAD + "GN 2 0 0 0 13 -5\nEN\n", "deck.nec:6: GN card: a negative SIG"},
      {HEAD + "GN 2 0 0 0 13 0.005\nGD 0 0 0 0 5 1E-3 100 1\nEN\n",
       "deck.nec:7: GD card: a second ground medium"},
      {HEAD + "GN 1\nGN 1\nEN\n", "deck.nec:7: GN card: a second GN card (the first: line 6)"},
      {HEAD + "GN 1\nEN\n", "deck.nec:3: GW card: the wire is not above the ground plane"},
      {T + "GW 1 11 0 0 0 0 0 0.25 1E-4\nGE -1\nGN 1\nEX 0 1 6 0 1 0\nEN\n",
       "deck.nec:3: GW card: the wire stands on the ground plane, but GE -1"},
      {T + "GW 1 11 0 0 0 0 0 0.25 1E-4\nGE 1\nGN 1\nEX 0 1 6 0 1 0\nEN\n",
       "deck.nec:6: EX card: the wire of line 3 is a monopole"},
      {T + "GW 1 11 0 0 0 0 0 0.25 1E-4\nGE 1\nEX 0 1 1 0 1 0\nEN\n",
       "deck.nec:5: EX card: the segment at the foot of the wire of line 3"},
      {HEAD + "GN -1\nEN\n", "accepted"},   // takes ground away: free space
      {HEAD + "TL 1 11 2 11 50 0.25\nEN\n", "deck.nec:6: TL card: transmission lines"},
      {HEAD + "NT 1 11 2 11 0 1\nEN\n", "deck.nec:6: NT card: two-port networks"},
      {HEAD + "EX 1 1 1 0 0 0\nEN\n", "deck.nec:6: EX card: only voltage sources"},
      {HEAD + "EX 0 1 10 0 1 0\nEN\n", "deck.nec:6: EX card: the source is on segment 10"},
      {HEAD + "EX 0 1 30 0 1 0\nEN\n", "deck.nec:6: EX card: the source names segment 30 of tag 1"},
      {T + "GW 1 20 0 0 -0.25 0 0 0.25 1E-4\nGE 0\nEX 0 1 10 0 1 0\nEN\n",
       "deck.nec:5: EX card: the source is on the wire of line 3, which has 20 segments"},
      {HEAD + "EX 0 1 11 0 1 0\nEX 0 1 11 0 1 0\nEN\n", "deck.nec:7: EX card: a second source"},
      {HEAD + "LD 2 1 11 11 5 1e-6\nEN\n", "deck.nec:6: LD card: only lumped loads of types 0, 1 and 4"},
      {HEAD + "LD 5 1 0 0 5.8E7\nEN\n", "deck.nec:6: LD card: wire conductivity (type 5)"},
      {HEAD + "LD 4 1 10 12 5 0\nEN\n", "deck.nec:6: LD card: a load over segments 10 to 12"},
      {HEAD + "FR 0 1 0 0 100 0\nFR 0 1 0 0 200 0\nEN\n", "deck.nec:7: FR card: only one FR card"},
      {HEAD + "FR 0 3 0 0 100 -60\nEN\n", "deck.nec:6: FR card: frequency 3 of the sweep is -20"},
      {HEAD + "RP 1 10 1 0 0 0 1 0\nEN\n", "deck.nec:6: RP card: only the normal far-field"},
      {HEAD + "PT 0 0 0 0\nEN\n", "deck.nec:6: PT card:"},
      {HEAD + "ZZ 0\nEN\n", "deck.nec:6: ZZ card: not a card of the straight-wire subset"},
      {T + W + "EX 0 1 11 0 1 0\n", "deck.nec:4: EX card: the geometry must be ended by GE"},
      {HEAD, "deck.nec:5: EN card: the deck ends without its EN card"},
      {"CM no end\n", "deck.nec:1: CE card: the deck ends before"},
      {T + W + "GW 2 21 0 0.1 -0.25 0 0.1 0.25 2E-4\nGE 0\nEN\n",
       "deck.nec:4: GW card: its radius differs"},
      {T + W + "GW 2 21 0 0 0.25 0 0 0.75 1E-4\nGE 0\nEN\n",
       "deck.nec:4: GW card: the wire touches the wire of line 3"},
      {T + W + "GE 0\nFR 0 2 0 0 299.8 299.8\nEN\n",
       "deck.nec:3: GW card: length 1 wavelength at 599.6 MHz; the thin-wire model takes dipoles of at most 0.9549"},
      {T + "GW 1 21 0 0 -0.25 0 0 0.25 0.01\nGE 0\nEN\n", "deck.nec:3: GW card: radius 0.01 wavelength"},
      {T + "GW 1 21 0 0 -0.25 0 0 0.25 1E-4 7\n", "deck.nec:3: GW card: has 10 values; it takes at most 9"},
      {T + "GW 1.5 21 0 0 -0.25 0 0 0.25 1E-4\n", "deck.nec:3: GW card: I1 must be an integer, found '1.5'"},
      {T + "GW 1 21 0 0 x 0 0 0.25 1E-4\n", "deck.nec:3: GW card: F3 must be a finite number, found 'x'"},
      {T + "GWX 1 21 0 0 -0.25 0 0 0.25 1E-4\n", "deck.nec:3: 'GWX' card: a card name is two letters"},
  };
  for (const Case& c : cases) {
    const std::string got = refusal(c.text);
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << "deck:\n" << c.text << "gave: " << got;
  }
  // The other cards of NEC-2 that the model cannot represent, each with its own reason.
  for (const char* card : {"GF", "GC", "SM", "SC", "GD", "NE", "NH", "EK", "KH", "CP", "PQ",
                           "NX", "WG"}) {
    const std::string got = refusal(HEAD + card + " 0 0\nEN\n");
    EXPECT_EQ(got.rfind(std::string("deck.nec:6: ") + card + " card: ", 0), 0u) << got;
    EXPECT_EQ(got.find("not a card of the straight-wire subset"), std::string::npos) << got;
  }
}

// nec2c's own frequencies and pattern angles for the same cards (printed to 5 and to 2
// places).
TEST(Deck, FrequenciesAndDirectionsAreNec2s) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  const std::string text = HEAD + "EX 0 1 11 0 1 0\nFR 0 3 0 0 290.3 7.7\nRP 0 3 2 1000 10 20 33.3 45.5\nEN\n";
  const Deck d = read_deck(text, "deck.nec");
  std::string why;
  const std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(text, why);
  ASSERT_EQ(runs.size(), d.frequencies.size()) << why;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    EXPECT_NEAR(runs[k].f_mhz, d.frequencies[k], 5E-5 * d.frequencies[k]);
    ASSERT_EQ(runs[k].gains.size(), d.directions.size());
    for (std::size_t j = 0; j < d.directions.size(); ++j) {
      EXPECT_NEAR(runs[k].gains[j].theta, d.directions[j].theta, 0.005);
      EXPECT_NEAR(runs[k].gains[j].phi, d.directions[j].phi, 0.005);
    }
  }
}

}  // namespace

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// KVINP -> deck -> KVINP gives the same array, to the bit of every single-precision value,
// and nec2c reads the deck with the source where it was written.
TEST(Deck, KvinpRoundTripsThroughADeck) {
  for (const char* name : {"dipole", "yagi2", "yagi5", "ring12"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(KV_SOURCE_DIR) + "/testdata/golden/" + name + "/KVINP";
    const kvnec::KvArray a = kvnec::read_kvinp(slurp(path), path);
    for (int segments : {1, 21}) {
      const std::string deck = kvnec::write_deck(a, segments);
      const Deck d = read_deck(deck, "written.nec");
      ASSERT_EQ(d.wires.size(), a.dipoles.size());
      EXPECT_EQ(d.wires[0].segments, segments);
      ASSERT_EQ(d.sources.size(), 1u);
      std::string notes;
      const kvnec::KvArray b = kvnec::read_kvinp(kvnec::write_kvinp(d, "written.nec", notes), "back");
      EXPECT_EQ(notes, "");
      EXPECT_EQ(b.antenna, a.antenna);
      EXPECT_EQ(b.design, a.design);
      ASSERT_EQ(b.dipoles.size(), a.dipoles.size());
      for (std::size_t k = 0; k < a.dipoles.size(); ++k) {
        const kvnec::Dipole &p = a.dipoles[k], &q = b.dipoles[k];
        EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.ux == q.ux && p.uy == q.uy &&
                    p.uz == q.uz)
            << "dipole " << k + 1;
      }
      ASSERT_EQ(b.directions.size(), a.directions.size());
      for (std::size_t k = 0; k < a.directions.size(); ++k) {
        EXPECT_EQ(b.directions[k].theta, a.directions[k].theta);
        EXPECT_EQ(b.directions[k].phi, a.directions[k].phi);
      }
      if (segments == 21 && kvnec::nec2c_available()) {
        std::string why;
        const std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(deck, why);
        ASSERT_EQ(runs.size(), 1u) << why;
        ASSERT_EQ(runs[0].feeds.size(), 1u);
        EXPECT_EQ(runs[0].feeds[0].tag, 1);
        EXPECT_EQ(runs[0].feeds[0].segment, 11);
        EXPECT_EQ(runs[0].gains.size(), 37u * 73u + a.directions.size());
      }
    }
  }
}

// What a KVINP cannot carry is refused, or named in the notes.
TEST(Deck, ToKvinpRefusesWhatKvinpCannotHold) {
  const std::string fed = HEAD + "EX 0 1 11 0 1 0\n";
  std::string notes;
  for (const std::string& text :
       {HEAD + "EX 0 2 11 0 1 0\nEN\n", fed + "LD 4 2 11 11 5 0\nEN\n",
        HEAD + "EX 0 1 11 0 2 0\nEN\n", fed + "RP 0 11 1 1000 0 0 1 0\nEN\n",
        std::string("CM\nCE\nGW 1 21 0 0 0.5 0 0 1 1E-4\nGE 1\nGN 1\nEX 0 1 11 0 1 0\nEN\n")}) {
    EXPECT_THROW(kvnec::write_kvinp(read_deck(text, "d.nec"), "d.nec", notes), DeckError) << text;
  }
  kvnec::write_kvinp(read_deck(fed + "FR 0 2 0 0 149.9 1\nEN\n", "d.nec"), "d.nec", notes);
  EXPECT_EQ(notes,
            "the KVINP is for the first frequency, 149.9 MHz, of 2\n"
            "the deck's radius is 5e-05 wavelength; an analysis of the KVINP takes 1E-4 "
            "wavelength\n");
}

}  // namespace
