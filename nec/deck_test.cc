/*
 * Feeds NEC decks, held as strings, to the reader and compares either the fields of the resulting
 * Deck or the start of the DeckError text. The first part uses read_deck in its default mode,
 * which takes a deck of one run and stops at the first refused card. The later part goes through
 * read_runs with Model::SEGMENTS, which evaluates SY symbols, gathers refusals and returns one
 * Deck per run. Between them, KVINP files are turned into decks and back, and nec2c serves as an
 * outside reference where it is installed. Expected messages carry line numbers, so they depend on
 * the length of the header put before the cards under test.
 */
#include "nec/deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "nec/nec2c.h"
#include "nec/symbols.h"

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

// Turns a refusal into a string that the tables below can compare. Only DeckError is caught, so an
// exception of another type escapes and fails the running test. The word "accepted" stands for a
// deck that was read without error, and the Deck itself is dropped.
std::string refusal(const std::string& text) {
  try {
    read_deck(text, "deck.nec");
  } catch (const DeckError& e) {
    return e.what();
  }
  return "accepted";
}

// Both texts describe the same antenna and go through one set of checks, so a difference between
// the two ways of splitting a card shows up as a failure for one of them.
TEST(Deck, FixedAndFreeFieldCardsGiveTheSameDeck) {
  // Fields here are found by column, not by separator: "0.0000000-0.2500000" has no blank between
  // two values, and "GW123" runs the tag into the card name. Adding or removing a blank in these
  // lines changes their meaning.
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
  // The same cards with what free field allows: CR LF line ends, commas as separators, numbers
  // without a leading zero (-.25), a Fortran D exponent (1D-4) and a GE card with no flag.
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
    // -0.25 on the GW card times the 0.5 of the GS card.
    EXPECT_DOUBLE_EQ(d.wires[0].z1, -0.125);      // GS scales coordinates ...
    EXPECT_DOUBLE_EQ(d.wires[1].y2, 0.125);
    EXPECT_DOUBLE_EQ(d.radius(), 0.5E-4);         // ... and radii
    ASSERT_EQ(d.sources.size(), 1u);
    // A source holds the index of its wire counted from 0, while the card names the tag: tag 1 is
    // wire 0 here, and for the load below tag 123 is wire 1.
    EXPECT_EQ(d.sources[0].wire, 0);
    EXPECT_EQ(d.sources[0].volts, std::complex<double>(1.0, 0.5));
    ASSERT_EQ(d.loads.size(), 1u);
    EXPECT_EQ(d.loads[0].wire, 1);
    EXPECT_EQ(d.wires[1].tag, 123);
    // Three steps from 300 by 10, as the FR card asks.
    EXPECT_EQ(d.frequencies, (std::vector<double>{300.0, 310.0, 320.0}));
    // 2 theta values times 3 phi values. The index is 2 * (phi step) + (theta step), so direction
    // 5 is phi step 2, 10 + 2 * 45 = 100, with theta step 1.
    ASSERT_EQ(d.directions.size(), 6u);
    EXPECT_EQ(d.directions[1].theta, 90.0);       // theta inner ...
    EXPECT_EQ(d.directions[1].phi, 10.0);
    EXPECT_EQ(d.directions[2].theta, 0.0);        // ... phi outer
    EXPECT_EQ(d.directions[5].phi, 100.0);
  }
}

// A tag of 0 makes the segment number count through the whole structure: 32 is past the 21
// segments of wire 1 and so is segment 11 of wire 2. The loads use the other form, a tag and a
// segment within it.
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
  // A type 4 load is a plain resistance and reactance, taken from the card as they stand.
  EXPECT_EQ(d.loads[0].impedance(100.0), std::complex<double>(5.0, -20.0));
  // Series 10 ohm, 1 uH, 100 pF at 100 MHz; parallel R and L at 100 MHz.
  kvnec::Load s{kvnec::Load::SERIES_RLC, 0, 10.0, 1.0E-6, 1.0E-10, 0};
  // Angular frequency at 100 MHz, about 6.283E8 rad/s. The 1 uH coil is then about 628.3 ohm and
  // the 100 pF capacitor about 15.9 ohm, which leaves a series reactance near +612.4 ohm.
  const double w = 2.0 * M_PI * 1.0E8;
  EXPECT_NEAR(s.impedance(100.0).imag(), w * 1.0E-6 - 1.0 / (w * 1.0E-10), 1E-9);
  const std::complex<double> zp = d.loads[1].impedance(100.0);
  // The parallel load is checked as an admittance because parallel branches simply add there:
  // 1/1000 S for the resistor and about -1/628.3 S for the coil. The capacitance of 0 on the card
  // must add nothing.
  const std::complex<double> yp = 1.0 / zp;
  EXPECT_NEAR(yp.real(), 1.0E-3, 1E-15);
  EXPECT_NEAR(yp.imag(), -1.0 / (w * 1.0E-6), 1E-15);
}

// A sweep is built by adding the step again and again, not as start + k * step. The two can differ
// in the last bit with a step like 0.1, which has no exact binary form, and the comparison below
// is exact.
TEST(Deck, FrequencyStepsAccumulateAsInNec2) {
  const Deck lin = read_deck(HEAD + "FR 0 4 0 0 144.0 0.1\nEN\n", "deck.nec");
  double f = 144.0;
  std::vector<double> want{f};
  for (int k = 1; k < 4; ++k) want.push_back(f += 0.1);
  EXPECT_EQ(lin.frequencies, want);
  const Deck mul = read_deck(HEAD + "FR 1 3 0 0 100 1.5\nEN\n", "deck.nec");
  // With I1 = 1 the step is a factor: 100, 100 * 1.5, 150 * 1.5. These values are exact in binary,
  // so they can be compared without a tolerance.
  EXPECT_EQ(mul.frequencies, (std::vector<double>{100.0, 150.0, 225.0}));
  // A deck without an FR card gets one frequency, 299.8 MHz. The wavelength is then 1 m, so
  // coordinates in metres are also wavelengths.
  EXPECT_EQ(read_deck(HEAD + "EN\n", "deck.nec").frequencies, (std::vector<double>{299.8}));
}

// Decks refused, each with the file, the line, the card and why (or accepted).
TEST(Deck, RefusalsNameTheCardTheLineAndWhy) {
  // The wanted text is only the start of the message, which leaves the wording after it free to
  // change.
  struct Case {
    std::string text, want;
  };
  const std::string T = "CM t\nCE\n";
  const std::string W = "GW 1 21 0 0 -0.25 0 0 0.25 1E-4\n";
  // Some numbers behind the messages. A sweep from 100 by -60 gives 100, 40, -20, so its third
  // frequency is refused. A wire of 0.5 m at 599.6 MHz, where the wavelength is 0.5 m, is 1
  // wavelength long. In the second T-junction the stem meets the other wire at z = 0.1, which is
  // 0.35 m from its end 1 at z = -0.25. With radii of 1E-4 m, axes 1.5E-4 m apart count as
  // touching and axes 2.5E-4 m apart do not.
  const Case cases[] = {
      {"GW 1 21 0 0 -0.25 0 0 0.25 1E-4\n", "deck.nec:1: GW card: the deck must begin"},
      {T + "GA 1 10 1 0 90 1E-3\n", "deck.nec:3: GA card: wire arcs"},
      {T + "GH 1 10 1 1 1 1 1 1 1E-3\n", "deck.nec:3: GH card: helices"},
      {T + W + "GX 1 110\n",
       "deck.nec:4: GX card: segment 1 (tag 1) lies in the plane of reflection y = 0"},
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
      // GE is a geometry card: NEC-2 reads its I1 and ignores the rest.
      {T + W + "GE 0 0 0.0\nEN\n", "accepted"},
      {T + W + "GE 1 0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 (written by a GUI)\nEN\n", "accepted"},
      {T + W + "GE  1    0       0.0\nEN\n", "accepted"},
      {T + W + "GE 2 0 0.0\nEN\n", "deck.nec:4: GE card: the ground flag I1 must be -1, 0 or 1, not 2"},
      {T + W + "GE x 0\nEN\n", "deck.nec:4: GE card: I1 must be an integer, found 'x'"},
      // A wire end on another wire between its ends: one conductor, which the dipole model
      // cannot join; named on the wire whose end touches, whichever comes first.
      {T + W + "GW 2 10 0 0 0 0.25 0 0 1E-4\nGE 0\nEN\n",
       "deck.nec:4: GW card: end 1 of the wire (tag 2) touches the wire of line 3 (tag 1) "
       "between its ends, 0.25 m from its end 1: a T-junction. The dipole model"},
      {T + "GW 7 10 0.25 0 0.1 0 0 0.1 1E-4\n" + W + "GE 0\nEN\n",
       "deck.nec:3: GW card: end 2 of the wire (tag 7) touches the wire of line 4 (tag 1) "
       "between its ends, 0.35 m from its end 1"},
      {T + W + "GW 2 10 1.5E-4 0 0.1 0.25 0 0.1 1E-4\nGE 0\nEN\n",
       "deck.nec:4: GW card: end 1 of the wire (tag 2) touches"},   // the surfaces meet
      {T + W + "GW 2 10 2.5E-4 0 0.1 0.25 0 0.1 1E-4\nGE 0\nEN\n", "accepted"},
      {T + W + "GW 2 21 0 0 0.1 0 0 0.6 1E-4\nGE 0\nEN\n",
       "deck.nec:4: GW card: end 1 of the wire (tag 2) touches the wire of line 3"},   // overlap
      {T + W + "GW 2 21 0 0 0.2501 0 0 0.75 1E-4\nGE 0\nEN\n", "accepted"},   // a gap
      {T + W + "GW 2 21 -0.25 0 0 0.25 0 0 1E-4\nGE 0\nEN\n", "accepted"},    // crossing: warned
      // XQ runs the cards before it; a card after it that changes the run asks for another.
      {HEAD + "EX 0 1 11 0 1 0\nXQ\nEX 0 2 11 0 1 0\nXQ\nEN\n",
       "deck.nec:8: EX card: it follows the XQ card of line 7, so the deck asks for a second "
       "run with another excitation; decks of several runs are not supported"},
      {HEAD + "EX 0 1 11 0 1 0\nXQ\nLD 4 2 11 11 5 0\nEN\n",
       "deck.nec:8: LD card: it follows the XQ card of line 7, so the deck asks for a second "
       "run with another loading"},
      {HEAD + "EX 0 1 11 0 1 0\nFR 0 1 0 0 100 0\nXQ\nFR 0 1 0 0 200 0\nEN\n",
       "deck.nec:9: FR card: it follows the XQ card of line 8"},
      {HEAD + "EX 0 1 11 0 1 0\nXQ\nGN 1\nEN\n",
       "deck.nec:8: GN card: it follows the XQ card of line 7, so the deck asks for a second "
       "run with another ground"},
      {HEAD + "EX 0 1 11 0 1 0\nXQ\nXQ\nEN\n",
       "deck.nec:8: XQ card: it follows the XQ card of line 7, so the deck asks for a second "
       "run (a second XQ)"},
      {HEAD + "EX 0 1 11 0 1 0\nXQ\nRP 0 1 1 1000 90 0 0 0\nEN\n", "accepted"},
      {HEAD + "EX 0 1 11 0 1 0\nXQ\nEN\n", "accepted"},
      // The limits of a deck.
      {HEAD + "FR 0 1000 0 0 100 0.01\nRP 0 100 101 1000 0 0 1 1\nEN\n",
       "deck.nec:7: RP card: 1000 frequencies and 10100 RP directions ask for 10100000 gains; "
       "a deck may ask for at most 10000000"},
      {HEAD + "RP 0 100 101 1000 0 0 1 1\nFR 0 1000 0 0 100 0.01\nEN\n",
       "deck.nec:7: FR card: 1000 frequencies and 10100 RP directions ask for 10100000 gains"},
      {HEAD + "FR 0 990 0 0 100 0.01\nRP 0 100 101 1000 0 0 1 1\nEN\n", "accepted"},
      {HEAD + "FR 0 100001 0 0 100 0.01\nEN\n", "deck.nec:6: FR card: more than 100000 frequencies"},
      {HEAD + "RP 0 1000 101 1000 0 0 1 1\nEN\n", "deck.nec:6: RP card: more than 100000 directions"},
      {[] {
         std::string t = "CM many\n";
         for (int k = 0; k < 10000; ++k) t += "CM\n";
         return t;
       }(),
       "deck.nec:10001: CM card: more than 10000 cards; a deck may have at most 10000"},
      {HEAD + std::string(1 << 20, ' ') + "\nEN\n",
       "deck.nec: 1048666 bytes, larger than the 1048576 bytes a deck may have"},
  };
  // The limit on gains is a product of two cards, and whichever comes second is blamed: 1000
  // frequencies times 100 * 101 directions are 10100000, while 990 frequencies give 9999000 and
  // pass. The size case adds 2^20 blanks to the 86 bytes of HEAD and the 4 bytes of the ending,
  // hence 1048666.
  for (const Case& c : cases) {
    const std::string got = refusal(c.text);
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test; a mismatch gives npos, not 0.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << "deck:\n" << c.text << "gave: " << got;
  }
  // The other cards of NEC-2 that the model cannot represent, each with its own reason.
  for (const char* card : {"GF", "SM", "SC", "GD", "NE", "NH", "EK", "KH", "CP", "PQ",
                           "NX", "WG"}) {
    const std::string got = refusal(HEAD + card + " 0 0\nEN\n");
    EXPECT_EQ(got.rfind(std::string("deck.nec:6: ") + card + " card: ", 0), 0u) << got;
    // The general refusal, as for the ZZ card above, would also begin with the right line and card
    // name, so the prefix alone does not prove that the card has a reason of its own.
    EXPECT_EQ(got.find("not a card of the straight-wire subset"), std::string::npos) << got;
  }
}

// Where wires meet, pair by pair, as wire_contacts reports it (metres, radius 1E-4).
TEST(Deck, WireContactsNameTheWiresAndTheirEnds) {
  using C = kvnec::WireContact;
  // Builds a wire from its two ends. The tag is not set, since contacts are reported by position
  // in the list.
  auto wire = [](double x1, double y1, double z1, double x2, double y2, double z2) {
    kvnec::Wire w;
    w.segments = 11;
    w.x1 = x1, w.y1 = y1, w.z1 = z1, w.x2 = x2, w.y2 = y2, w.z2 = z2;
    w.radius = 1.0E-4;
    return w;
  };
  // The other wires are placed against this one, with its end 1 at z = -0.25 and its end 2 at z =
  // 0.25.
  const kvnec::Wire Z = wire(0, 0, -0.25, 0, 0, 0.25);   // along z through the origin
  struct Case {
    const char* what;
    std::vector<kvnec::Wire> wires;
    // Here a and b count from 0, while ends are 1 or 2, and 0 means a place that is not an end.
    // When an end lies on the inside of another wire, a is the wire with the touching end, even if
    // it comes first in the list. For two ends or a crossing, a is the later wire.
    std::vector<C> want;   // kind, a, b, end_a, end_b (distance and place checked apart)
  };
  // The list shows how contacts are counted. Three ends on one point give three contacts, one for
  // each pair of wires. Collinear wires that overlap give two, since each has an end inside the
  // other. A collinear gap of 1E-4 m gives none although it is smaller than two radii, so radii
  // count for axes that pass side by side and not for a gap along the axis.
  const Case cases[] = {
      {"T: end 1 of wire 2 on the middle of wire 1", {Z, wire(0, 0, 0, 0.25, 0, 0)},
       {{C::END_ON_INTERIOR, 1, 0, 1, 0}}},
      {"T the other way: end 2 of wire 1 on wire 2", {wire(0.25, 0, 0.1, 0, 0, 0.1), Z},
       {{C::END_ON_INTERIOR, 0, 1, 2, 0}}},
      {"L: end 2 of wire 2 on end 2 of wire 1", {Z, wire(0.25, 0, 0.25, 0, 0, 0.25)},
       {{C::END_TO_END, 1, 0, 2, 2}}},
      {"a V of three wires: two ends on one point", {Z, wire(0, 0, 0.25, 0.2, 0, 0.4),
        wire(0, 0, 0.25, -0.2, 0, 0.4)},
       {{C::END_TO_END, 1, 0, 1, 2}, {C::END_TO_END, 2, 0, 1, 2}, {C::END_TO_END, 2, 1, 1, 1}}},
      {"X: crossing at the centres", {Z, wire(-0.25, 0, 0, 0.25, 0, 0)},
       {{C::CROSSING, 1, 0, 0, 0}}},
      {"skew, 1.5 radii apart: the surfaces meet", {Z, wire(-0.25, 1.5E-4, 0, 0.25, 1.5E-4, 0)},
       {{C::CROSSING, 1, 0, 0, 0}}},
      {"skew, 2.5 radii apart", {Z, wire(-0.25, 2.5E-4, 0, 0.25, 2.5E-4, 0)}, {}},
      {"parallel, a tenth of a metre apart", {Z, wire(0.1, 0, -0.25, 0.1, 0, 0.25)}, {}},
      {"collinear with a gap of one radius", {Z, wire(0, 0, 0.2501, 0, 0, 0.75)}, {}},
      {"collinear overlap: both inner ends inside the other", {Z, wire(0, 0, 0.1, 0, 0, 0.6)},
       {{C::END_ON_INTERIOR, 1, 0, 1, 0}, {C::END_ON_INTERIOR, 0, 1, 2, 0}}},
      {"a T and a crossing elsewhere", {Z, wire(0, 0, 0, 0.25, 0, 0), wire(0.1, -0.2, 0, 0.1, 0.2, 0)},
       {{C::END_ON_INTERIOR, 1, 0, 1, 0}, {C::CROSSING, 2, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<C> got = kvnec::wire_contacts(c.wires);
    // Stops this test on a wrong count, because the loop below uses the same index for both lists.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].kind, c.want[k].kind) << k;
      EXPECT_EQ(got[k].a, c.want[k].a) << k;
      EXPECT_EQ(got[k].b, c.want[k].b) << k;
      EXPECT_EQ(got[k].end_a, c.want[k].end_a) << k;
      EXPECT_EQ(got[k].end_b, c.want[k].end_b) << k;
      // The sum of the two radii, 1E-4 each: wires further apart than this do not touch.
      EXPECT_LT(got[k].distance, 2.0E-4) << k;
    }
  }
  // Where on the other wire: the T meets wire 1 at its middle, the crossing wire 2 at 0.1 m.
  EXPECT_DOUBLE_EQ(kvnec::wire_contacts(cases[0].wires)[0].along_b, 0.25);
  EXPECT_NEAR(kvnec::wire_contacts(cases[10].wires)[1].along_b, 0.1, 1E-12);
}

// A list of wires gives, pair by pair in the list's order, what each pair gives on its own:
// wires on a coarse lattice, so that ends meet, land on other wires and cross, in a tangle
// large enough that the wires are not all compared with all (a few wires are). A third of the wires have an
// end moved off the lattice by less than a radius: they touch without their boxes meeting.
TEST(Deck, WireContactsOfAListAreThoseOfItsPairs) {
  std::vector<kvnec::Wire> wires;
  // A fixed start value gives the same wires on each run, so a failure can be repeated.
  unsigned x = 12345u;
  // A linear congruential generator. Unsigned overflow wraps by definition, and the shift drops
  // the low bits, which repeat after short cycles in such a generator. The result lies from 0 to n
  // - 1.
  auto pick = [&](int n) { return static_cast<int>((x = x * 1103515245u + 12345u) >> 16) % n; };
  for (int k = 0; k < 400; ++k) {
    kvnec::Wire w;
    w.segments = 1 + pick(9);
    w.radius = 1.0E-3;
    w.x1 = 0.1 * pick(20), w.y1 = 0.1 * pick(20), w.z1 = 0.1 * pick(4);
    // The second end is up to two lattice steps away in x and y and up to one step above in z. The
    // commas run from left to right, so the order in which the picks are used is fixed.
    w.x2 = w.x1 + 0.1 * (pick(5) - 2), w.y2 = w.y1 + 0.1 * (pick(5) - 2), w.z2 = w.z1 + 0.1 * pick(2);
    // If the three offsets are zero both ends coincide; the wire then gets one step of length
    // along z. The exact comparison holds because adding 0.1 * 0 leaves the coordinate unchanged.
    if (w.x2 == w.x1 && w.y2 == w.y1 && w.z2 == w.z1) w.z2 += 0.1;
    // Moves end 2 by at most 8E-4 m in x and in y, against a radius of 1E-3 m.
    if (k % 3 == 0) w.x2 += 1.0E-4 * (pick(17) - 8), w.y2 += 1.0E-4 * (pick(17) - 8);
    wires.push_back(w);
  }
  // And a T whose stem stops short of the other wire's axis by half a radius, and two ends
  // that meet within the end-to-end tolerance.
  kvnec::Wire v = wires[0], t = wires[0], e = wires[0];
  // The lattice reaches no higher than z = 0.4, so at z = 5 these three wires can touch only one
  // another. End 2 of t stops 0.5E-3 m before the axis of v, and end 1 of e lies 1E-7 m from end 2
  // of v.
  v.x1 = 0, v.y1 = -1, v.z1 = 5, v.x2 = 0, v.y2 = 1, v.z2 = 5;
  t.x1 = -0.5, t.y1 = 0, t.z1 = 5, t.x2 = -0.5E-3, t.y2 = 0, t.z2 = 5;
  e.x1 = 1E-7, e.y1 = 1, e.z1 = 5, e.x2 = 0.3, e.y2 = 1, e.z2 = 5;
  // Put in the middle of the list, not at its end, and before the expected contacts are worked
  // out, so that the indices on both sides refer to the same final list.
  wires.insert(wires.begin() + 100, {v, t, e});
  std::vector<kvnec::WireContact> want;
  // The order of these loops is the order wanted of the whole list: by the later wire first, then
  // by the earlier one.
  for (int a = 0; a < static_cast<int>(wires.size()); ++a)
    for (int b = 0; b < a; ++b)
      for (kvnec::WireContact c : kvnec::wire_contacts({wires[b], wires[a]})) {
        // The pair was passed as {wires[b], wires[a]}, so in its answer 1 means wire a and 0 means
        // wire b. Both fields have to be translated, since either wire of the pair can be the one
        // whose end touches.
        c.a = c.a == 1 ? a : b;
        c.b = c.b == 1 ? a : b;
        want.push_back(c);
      }
  const std::vector<kvnec::WireContact> got = kvnec::wire_contacts(wires);
  // Guards the test itself: with few or no contacts in the tangle the comparison below would pass
  // while proving little.
  ASSERT_GT(want.size(), 100u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].kind, want[k].kind) << k;
    EXPECT_EQ(got[k].a, want[k].a) << k;
    EXPECT_EQ(got[k].b, want[k].b) << k;
    EXPECT_EQ(got[k].end_a, want[k].end_a) << k;
    EXPECT_EQ(got[k].end_b, want[k].end_b) << k;
    // Exact equality, not a tolerance: sorting out distant pairs must not change how a remaining
    // pair is computed, nor which of its wires is passed first.
    EXPECT_EQ(got[k].distance, want[k].distance) << k;
    EXPECT_EQ(got[k].along_b, want[k].along_b) << k;
  }
}

// Crossing wires are analysed as separate dipoles, with a warning naming both lines.
TEST(Deck, CrossingWiresAreWarnedAbout) {
  // The wires meet at the centre of both, at the origin, so neither has an end at the contact.
  // That is what makes this a warning; an end on the other wire would be refused as a T-junction.
  const Deck d = read_deck("CM x\nCE\nGW 1 21 0 0 -0.25 0 0 0.25 1E-4\n"
                           "GW 2 21 -0.25 0 0 0.25 0 0 1E-4\nGE 0\nEN\n", "deck.nec");
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0],
            "deck.nec:4: GW card: the wires of lines 3 and 4 cross or overlap (their axes 0 m "
            "apart, the wire radius is 0.0001 m): they are analysed as separate dipoles, not "
            "joined; a position or an orientation mistyped?");
  // The parallel pair of HEAD is 0.25 m apart, so it must read without a warning.
  EXPECT_TRUE(read_deck(HEAD + "EN\n", "deck.nec").warnings.empty());
  // Seven wires through one point: five named, the rest counted.
  std::string many = "CM x\nCE\n";
  // Four wires centred on the origin, each turned 0.7 rad from the one before. The last angle is
  // 2.1, less than pi, so no two share a direction, and the 4 * 3 / 2 = 6 pairs cross at one
  // point.
  for (int k = 0; k < 4; ++k) {
    const double a = k * 0.7;
    char b[120];
    // Six decimals round the ends to a micrometre, far less than the radius of 1E-4 m, so the
    // wires still cross.
    std::snprintf(b, sizeof b, "GW %d 21 %.6f %.6f 0 %.6f %.6f 0 1E-4\n", k + 1,
                  -0.25 * std::cos(a), -0.25 * std::sin(a), 0.25 * std::cos(a), 0.25 * std::sin(a));
    many += b;
  }
  const Deck m = read_deck(many + "GE 0\nEN\n", "deck.nec");
  ASSERT_EQ(m.warnings.size(), 6u);   // 6 pairs: 5 named, then the count
  EXPECT_EQ(m.warnings[5], "deck.nec: 1 more pairs of wires cross or overlap");
}

// nec2c's own frequencies and pattern angles for the same cards (printed to 5 and to 2
// places).
TEST(Deck, FrequenciesAndDirectionsAreNec2s) {
  // The comparison needs the external program; without it the test is reported as skipped, not as
  // passed.
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  // Uneven steps, so that a wrong order or a wrong step cannot match by chance: frequencies 290.3,
  // 298.0 and 305.7, theta 10, 43.3 and 76.6, phi 20 and 65.5.
  const std::string text = HEAD + "EX 0 1 11 0 1 0\nFR 0 3 0 0 290.3 7.7\nRP 0 3 2 1000 10 20 33.3 45.5\nEN\n";
  const Deck d = read_deck(text, "deck.nec");
  std::string why;
  const std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(text, why);
  // There is one run per frequency. If nec2c fails, the text in why is printed with the wrong
  // count.
  ASSERT_EQ(runs.size(), d.frequencies.size()) << why;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // A tolerance relative to the frequency, matched to the five printed figures; the angles below
    // are allowed half of their second decimal.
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

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string and no error here, so the complaint comes from whoever parses the text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// KVINP -> deck -> KVINP gives the same array, to the bit of every single-precision value,
// and nec2c reads the deck with the source where it was written.
TEST(Deck, KvinpRoundTripsThroughADeck) {
  // Each stored array makes the full trip: read_kvinp, write_deck, read_deck, write_kvinp and
  // read_kvinp again. A loss in any of these steps shows as a difference between a and b.
  for (const char* name : {"dipole", "yagi2", "yagi5", "ring12"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(KV_SOURCE_DIR) + "/testdata/golden/" + name + "/KVINP";
    const kvnec::KvArray a = kvnec::read_kvinp(slurp(path), path);
    // Both counts are odd, so a middle segment exists to carry the source: segment 1 of 1 and
    // segment 11 of 21.
    for (int segments : {1, 21}) {
      const std::string deck = kvnec::write_deck(a, segments);
      const Deck d = read_deck(deck, "written.nec");
      ASSERT_EQ(d.wires.size(), a.dipoles.size());
      EXPECT_EQ(d.wires[0].segments, segments);
      ASSERT_EQ(d.sources.size(), 1u);
      std::string notes;
      const kvnec::KvArray b = kvnec::read_kvinp(kvnec::write_kvinp(d, "written.nec", notes), "back");
      // Notes name what a KVINP cannot carry. A deck written from a KVINP holds nothing of that
      // kind, so there must be none.
      EXPECT_EQ(notes, "");
      EXPECT_EQ(b.antenna, a.antenna);
      EXPECT_EQ(b.design, a.design);
      ASSERT_EQ(b.dipoles.size(), a.dipoles.size());
      for (std::size_t k = 0; k < a.dipoles.size(); ++k) {
        const kvnec::Dipole &p = a.dipoles[k], &q = b.dipoles[k];
        // Compared with == on purpose. The decimal text of the deck has to carry enough digits for
        // the single-precision values to come back unchanged, and a tolerance would hide a loss.
        EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.ux == q.ux && p.uy == q.uy &&
                    p.uz == q.uz)
            << "dipole " << k + 1;
      }
      ASSERT_EQ(b.directions.size(), a.directions.size());
      for (std::size_t k = 0; k < a.directions.size(); ++k) {
        EXPECT_EQ(b.directions[k].theta, a.directions[k].theta);
        EXPECT_EQ(b.directions[k].phi, a.directions[k].phi);
      }
      // The external run is made only with 21 segments, the finer of the two models.
      if (segments == 21 && kvnec::nec2c_available()) {
        std::string why;
        const std::vector<kvnec::NecRun> runs = kvnec::run_nec2c(deck, why);
        ASSERT_EQ(runs.size(), 1u) << why;
        ASSERT_EQ(runs[0].feeds.size(), 1u);
        EXPECT_EQ(runs[0].feeds[0].tag, 1);
        // The middle of 21 segments, (21 + 1) / 2.
        EXPECT_EQ(runs[0].feeds[0].segment, 11);
        // The written deck asks for a pattern of 37 * 73 = 2701 directions besides those of the
        // array itself.
        EXPECT_EQ(runs[0].gains.size(), 37u * 73u + a.directions.size());
      }
    }
  }
}

// A written deck must be one a NEC-2 engine analyses as the array: no wire without length,
// and over a ground every dipole above the plane.
TEST(Deck, WriteDeckRefusesWiresWithoutLengthOrBelowTheGround) {
  kvnec::KvArray a;
  a.antenna = "T";
  a.file = "KVINP";
  // The line of the KVINP on which each dipole stands. Messages use it, which is why dipole 2 is
  // reported as KVINP:5.
  a.lines = {4, 5};
  // A dipole is its centre and a direction, in wavelengths. Both stand upright at z = 0.5 and
  // reach down to 0.25, so they are well above a ground until the second one is replaced.
  a.dipoles = {{0, 0, 0.5, 0, 0, 1}, {0.3, 0, 0.5, 0, 0, 1}};
  kvnec::GroundCard perfect;
  perfect.kind = kvnec::GroundCard::PERFECT;
  struct Case {
    kvnec::Dipole second;
    bool ground;
    std::string want;   // start of the message, "" when written
  } cases[] = {
      {{0.3, 0, 0.5, 0, 0, 1}, true, ""},
      {{0.3, 0, 0.5, 0, 0, 0}, false, "KVINP:5: dipole 2 has no length"},
      {{0.3, 0, 0.0, 1, 0, 0}, false, ""},
      {{0.3, 0, 0.0, 1, 0, 0}, true, "KVINP:5: dipole 2 reaches down to z = 0 wavelength"},
      {{0.3, 0, 0.25, 0, 0, 1}, true, "KVINP:5: dipole 2 reaches down to z = 0 wavelength"},
      {{0.3, 0, 0.2501, 0, 0, 1}, true, "KVINP:5: dipole 2 reaches down to z = 9.99999"},
      {{0.3, 0, 0.2502, 0, 0, 1}, true, ""},
  };
  // The arm of a dipole is 0.25 wavelength. An upright one at z = 0.25 ends on the plane, one at
  // 0.2501 ends about 1E-4 above it, no more than its own radius, and both are refused. At 0.2502
  // the clearance is 2E-4 and the deck is written. A horizontal one at z = 0 is refused only when
  // there is a ground, and a direction of zeros has no length with or without one.
  for (const Case& c : cases) {
    // Only the second dipole changes; the first stays valid, so a refusal must come from the
    // second.
    a.dipoles[1] = c.second;
    std::string got;
    try {
      const std::string deck = kvnec::write_deck(a, 21, 1.0E-4, {},
                                                 c.ground ? perfect : kvnec::GroundCard{});
      // A deck that write_deck lets through must also pass the reader's own checks, and a
      // DeckError from either call ends up in got.
      read_deck(deck, "written.nec");   // what is written is read back
    } catch (const DeckError& e) {
      got = e.what();
    }
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    // An empty prefix matches whatever text is there, so the comparison above cannot tell that a
    // case expected to succeed did so. This one can.
    if (c.want.empty()) {
      EXPECT_EQ(got, "");
    }
  }
}

// What a KVINP cannot carry is refused, or named in the notes.
TEST(Deck, ToKvinpRefusesWhatKvinpCannotHold) {
  // A deck that does convert, with 1 V at the centre of wire 1. The variations below each depart
  // from what a KVINP holds.
  const std::string fed = HEAD + "EX 0 1 11 0 1 0\n";
  std::string notes;
  // In turn: the source on the second wire, a load, a source of 2 V, a pattern of 11 directions,
  // and a ground.
  for (const std::string& text :
       {HEAD + "EX 0 2 11 0 1 0\nEN\n", fed + "LD 4 2 11 11 5 0\nEN\n",
        HEAD + "EX 0 1 11 0 2 0\nEN\n", fed + "RP 0 11 1 1000 0 0 1 0\nEN\n",
        std::string("CM\nCE\nGW 1 21 0 0 0.5 0 0 1 1E-4\nGE 1\nGN 1\nEX 0 1 11 0 1 0\nEN\n")}) {
    EXPECT_THROW(kvnec::write_kvinp(read_deck(text, "d.nec"), "d.nec", notes), DeckError) << text;
  }
  // At 149.9 MHz the wavelength is 2 m, so the radius of 1E-4 m becomes 5E-5 wavelength and earns
  // a note. A second frequency earns the other one. Neither stops the conversion.
  kvnec::write_kvinp(read_deck(fed + "FR 0 2 0 0 149.9 1\nEN\n", "d.nec"), "d.nec", notes);
  EXPECT_EQ(notes,
            "the KVINP is for the first frequency, 149.9 MHz, of 2\n"
            "the deck's radius is 5e-05 wavelength; an analysis of the KVINP takes 1E-4 "
            "wavelength\n");
}


// ---- The segment model: symbols, cards and runs as NEC-2 reads them ----

using kvnec::Model;

// Reads a deck with the segment model and returns its runs in order. The map overrides SY symbols
// by name. The name s.nec is what the expected messages begin with.
std::vector<Deck> runs_of(const std::string& text,
                          const std::map<std::string, double>& symbols = {}) {
  return kvnec::read_runs(text, "s.nec", Model::SEGMENTS, symbols);
}

// The counterpart of refusal for the segment model. Since that model gathers refused cards, the
// text returned can hold several lines.
std::string seg_refusal(const std::string& text) {
  try {
    runs_of(text);
  } catch (const DeckError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(Symbols, ExpressionsEvaluateAsTheDecksWriteThem) {
  // Names are found whatever their case, so "len" and "Len" below both mean LEN. IN is defined on
  // purpose, to collide with the unit of length.
  const kvnec::SymbolTable t = {{"LEN", 1.0}, {"IN", 2.0}};
  // The values settle the grammar. Powers group from the right, 2^(3^2) = 2^9 = 512, and bind
  // tighter than a leading minus, -(2^2) = -4. Division groups from the left, (8/2)/2 = 2. Angles
  // are in degrees both ways, so atn(1) is 45, and int rounds down, so -1.5 gives -2. A wire gauge
  // gives the radius in metres, half the diameter of 0.005 inch times 92^((36 - 12)/39) for #12.
  // In 12*ft/in the divisor is the symbol's 2, not an inch.
  const struct {
    const char* expr;
    double value;        // when ERROR is empty
    const char* error;   // found in the message
  } cases[] = {
      {"1+2*3", 7, ""}, {"(1 + 2) * 3", 9, ""}, {"2^3^2", 512, ""}, {"-2^2", -4, ""},
      {"2^-1", 0.5, ""}, {"8/2/2", 2, ""}, {"1.5E-3*2", 3E-3, ""}, {".5D1", 5, ""},
      {"sin(30)", 0.5, ""}, {"COS(60)", 0.5, ""}, {"atn(1)", 45, ""}, {"acos(0)", 90, ""},
      {"sqr(16)+sqrt(4)", 6, ""}, {"log(exp(2))", 2, ""}, {"log10(1000)", 3, ""},
      {"int(-1.5)", -2, ""}, {"abs(-3)*sgn(-2)", -3, ""}, {"len/2", 0.5, ""},
      {"Len*in", 2, ""},   // a symbol of the deck hides the unit
      {"12*ft/in", 12 * 0.3048 / 2, ""}, {"30*mm+2*cm", 0.05, ""},
      {"#12", 0.5 * 0.005 * 0.0254 * std::pow(92.0, 24.0 / 39.0), ""},
      {"1+", 0, "expected a number, a name or '(' at its end"},
      {"(1", 0, "expected ')'"}, {"1 2", 0, "expected an operator or the end"},
      {"foo(1)", 0, "expected a function"}, {"width", 0, "'width' is not a symbol defined"},
      {"1/(len-1)", 0, "divides by zero"}, {"sqr(-1)", 0, "square root of a negative"},
      {"log(0)", 0, "logarithm"}, {"10^400", 0, "is not finite"}, {"#41", 0, "wire gauge"},
      {"", 0, "expected a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    if (*c.error == '\0') {
      // The tolerance is relative for values above 1 and absolute below, so that small results do
      // not ask for more than double precision holds.
      EXPECT_NEAR(kvnec::evaluate(c.expr, t), c.value, 1E-12 * std::max(1.0, std::fabs(c.value)));
      continue;
    }
    try {
      kvnec::evaluate(c.expr, t);
      // Reached only when evaluate returned a value for an expression that should have been
      // refused.
      ADD_FAILURE() << "evaluated";
    } catch (const kvnec::ExpressionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // Bounded: nesting and length.
  EXPECT_THROW(kvnec::evaluate(std::string(60, '(') + "1" + std::string(60, ')'), t),
               kvnec::ExpressionError);
  // Each sign could cost a level of recursion in a parser, so a long row of them has to end in an
  // ExpressionError and not in an exhausted stack.
  EXPECT_THROW(kvnec::evaluate(std::string(100000, '-') + "1", t), kvnec::ExpressionError);
  EXPECT_THROW(kvnec::evaluate("1" + std::string(2000, '+') + "1", t), kvnec::ExpressionError);
  // Nesting of 30 must still work while 60 above is refused, which leaves the exact limit between
  // the two.
  EXPECT_EQ(kvnec::evaluate(std::string(30, '(') + "1" + std::string(30, ')'), t), 1.0);
}

// SY cards define symbols for any numeric field of a later card; read_runs overrides them by
// name and set_symbols writes them back into the deck.
TEST(Symbols, DeckSymbolsAreUsedOverriddenAndSet) {
  // The CR LF line ends, the two blanks before the comment and the blanks inside (segs + 1)/2 are
  // part of the test: the first two matter when the deck is written back, the last because a
  // bracketed expression must stay one field.
  const std::string text =
      "CM sym\r\nCE\r\nSY len=0.5, segs=21  ' half a wave\r\nSY h=len/2\r\n"
      "GW 1 segs 0 0 -h 0 0 h 1E-4\r\nGE 0\r\nEX 0 1 (segs + 1)/2 0 1 0\r\nFR 0 1 0 0 299.8*len*2 0\r\nEN\r\n";
  const std::vector<kvnec::Symbol> sy = kvnec::deck_symbols(text, "s.nec");
  // One SY card may define several symbols, so three come from two cards, in deck order. The
  // expression is kept as text beside its value.
  ASSERT_EQ(sy.size(), 3u);
  EXPECT_EQ(sy[0].name, "len");
  EXPECT_EQ(sy[0].expression, "0.5");
  EXPECT_EQ(sy[1].line, 3);
  EXPECT_EQ(sy[2].name, "h");
  EXPECT_EQ(sy[2].value, 0.25);
  const Deck d = runs_of(text).at(0);
  EXPECT_EQ(d.wires.at(0).segments, 21);
  EXPECT_EQ(d.wires[0].z1, -0.25);
  // (21 + 1) / 2 = 11. An expression may stand in an integer field as long as its value is a whole
  // number.
  EXPECT_EQ(d.sources.at(0).segment, 11);
  // 299.8 * 0.5 * 2 gives back 299.8.
  EXPECT_EQ(d.frequencies, std::vector<double>{299.8});
  EXPECT_EQ(d.symbols.size(), 3u);
  // Overridden: what depends on the symbol follows.
  const Deck o = runs_of(text, {{"LEN", 1.0}, {"Segs", 41}}).at(0);
  EXPECT_EQ(o.wires.at(0).z2, 0.5);
  EXPECT_EQ(o.sources.at(0).segment, 21);
  // An override for a symbol that the deck does not define is an error, so a mistyped name cannot
  // pass unnoticed.
  try {
    runs_of(text, {{"width", 1.0}});
    ADD_FAILURE();
  } catch (const DeckError& e) {
    EXPECT_STREQ(e.what(), "s.nec: the deck defines no SY symbol 'width'");
  }
  // Written back: the card anew, its comment and the other lines as they were.
  const std::string set = kvnec::set_symbols(text, "s.nec", {{"LEN", 0.75}, {"h", 0.125}});
  EXPECT_EQ(set,
            "CM sym\r\nCE\r\nSY len=0.75, segs=21 ' half a wave\r\nSY h=0.125\r\n"
            "GW 1 segs 0 0 -h 0 0 h 1E-4\r\nGE 0\r\nEX 0 1 (segs + 1)/2 0 1 0\r\n"
            "FR 0 1 0 0 299.8*len*2 0\r\nEN\r\n");
  EXPECT_EQ(kvnec::deck_symbols(set, "s.nec")[0].value, 0.75);
  // 17 significant digits are enough to read back the same double, which is why 0.1 is written in
  // this long form. Untouched symbols on the same card keep their text.
  EXPECT_NE(kvnec::set_symbols(text, "s.nec", {{"segs", 0.1}})
                .find("\r\nSY len=0.5, segs=0.10000000000000001 ' half a wave\r\n"),
            std::string::npos);
  EXPECT_THROW(kvnec::set_symbols(text, "s.nec", {{"width", 1.0}}), DeckError);
  // Errors name the file, the line and what was expected.
  const std::string head = "CM s\nCE\n";
  // Symbols are defined in reading order, so a GW card cannot use one from an SY card after it. A
  // value of 20.5 in an integer field is refused, not rounded, and the message shows both the
  // expression and its value.
  const struct {
    std::string text;
    const char* want;
  } bad[] = {
      {head + "SY a=1+\nEN\n", "s.nec:3: SY card: a = '1+': expected a number"},
      {head + "SY a\nEN\n", "s.nec:3: SY card: 'a': expected NAME=EXPRESSION"},
      {head + "SY 2a=1\nEN\n", "s.nec:3: SY card: '2a=1': expected a name"},
      {head + "SY n=20.5\nGW 1 n 0 0 0 0 0 1 1E-3\nGE 0\nEN\n",
       "s.nec:4: GW card: I2 must be an integer, found 'n' = 20.5"},
      {head + "SY n=2\nGW 1 9 0 0 0 0 0 m 1E-3\nGE 0\nEN\n",
       "s.nec:4: GW card: F6 'm': 'm' is not a symbol defined before it"},
      {head + "GW 1 9 0 0 0 0 0 h 1E-3\nSY h=1\nGE 0\nEN\n",
       "s.nec:3: GW card: F6 must be a finite number, found 'h'"},
  };
  for (const auto& c : bad) EXPECT_EQ(seg_refusal(c.text).rfind(c.want, 0), 0u) << seg_refusal(c.text);
}

// A published 4nec2 deck as its author wrote it: symbols with end-of-card comments,
// trigonometry in degrees, wire gauges, "GN  -1" read free-field, and EK noted. Rodney
// Price, AD0YX, https://ham.stackexchange.com/questions/8915 (CC BY-SA 3.0).
TEST(Symbols, APublishedDeckReadsAsItsAuthorMeantIt) {
  const std::string text =
      "CM High-altitude balloon 70cm antenna\nCM Rodney Price AD0YX July 2017\nCE\n"
      "SY freq=434.65             'In wideband simplex band\n"
      "SY len=71/freq             'meters/sec over MHz\n"
      "SY rlen=len                'length of radials\n"
      "SY angle=30                'angle at which radials droop\n"
      "SY rdroop=rlen*cos(angle)  'droop along x or y axis\n"
      "SY zdroop=-rlen*sin(angle) 'droop along z axis\n"
      "SY height=0                'height of bottom of vertical element above radials\n"
      "GW  1   11  0   0   height  0       0       height+len    #8\n"
      "GW  2   11  0   0   0       rdroop  0       zdroop        #8\n"
      "GW  3   11  0   0   0       0       rdroop  zdroop        #8\n"
      "GW  4   11  0   0   0      -rdroop  0       zdroop        #8\n"
      "GW  5   11  0   0   0       0      -rdroop  zdroop        #8\n"
      "GE  0\nGN  -1\nEK\nEX  0   1   1   0   1      0   0\nFR  0   0   0   0   freq   0\nEN\n";
  const std::vector<Deck> runs = runs_of(text);
  ASSERT_EQ(runs.size(), 1u);
  const Deck& d = runs[0];
  const double len = 71 / 434.65;
  ASSERT_EQ(d.wires.size(), 5u);
  EXPECT_DOUBLE_EQ(d.wires[0].z2, len);
  // The radials droop by 30 degrees, so they reach len * cos(30), with cos(30) = sqrt(3)/2,
  // outwards and len * sin(30) = len/2 down. Taking the angle as radians would miss both values.
  EXPECT_DOUBLE_EQ(d.wires[1].x2, len * std::sqrt(3.0) / 2);
  EXPECT_NEAR(d.wires[1].z2, -len / 2, 1E-16);
  EXPECT_NEAR(d.wires[4].radius, 3.264E-3 / 2, 1E-6);   // AWG 8: 3.264 mm across
  // The FR card gives a count of 0, which still means one frequency.
  EXPECT_EQ(d.frequencies, std::vector<double>{434.65});
  EXPECT_EQ(d.ground.kind, kvnec::GroundCard::FREE);
  ASSERT_EQ(d.notes.size(), 1u);
  EXPECT_EQ(d.notes[0].rfind("s.nec:18: EK card ignored: ", 0), 0u);
  EXPECT_EQ(d.symbols.size(), 7u);
  EXPECT_EQ(d.run_line, 21);   // EN runs a deck without XQ
}

// Each card of the segment model with what it gives, or why it is refused.
TEST(SegmentCards, EachCardGivesItsResultOrRefusal) {
  using Check = std::function<void(const Deck&)>;
  // A row holds either a check of the resulting deck or, with a null check, the start of the
  // refusal. The cards follow HEAD, so the wires are two of 21 segments each, with absolute
  // segments 1 to 42.
  const struct {
    std::string cards;   // after HEAD (lines 1 to 5); the first on line 6
    Check check;         // or, when null:
    const char* refusal;
  } cases[] = {
      {"TL 1 11 2 11 50 0\n",
       [](const Deck& d) {
         ASSERT_EQ(d.networks.size(), 1u);
         const kvnec::Network& n = d.networks[0];
         EXPECT_EQ(n.kind, kvnec::Network::TRANSMISSION_LINE);
         EXPECT_EQ(n.wire1, 0); EXPECT_EQ(n.segment1, 11);
         EXPECT_EQ(n.wire2, 1); EXPECT_EQ(n.segment2, 11);
         EXPECT_EQ(n.z0, 50.0); EXPECT_FALSE(n.crossed);
         EXPECT_NEAR(n.length, 0.25, 1E-15);   // 0 on the card: the distance of the ports
         EXPECT_EQ(n.line, 6);
       }, ""},
      {"TL 1 1 0 42 -300 1.5 0.01 0 0 0.02\n",
       [](const Deck& d) {
         const kvnec::Network& n = d.networks.at(0);
         // A negative impedance on the card marks a crossed line; the deck stores the sign as a
         // flag and the impedance itself as 300.
         EXPECT_TRUE(n.crossed); EXPECT_EQ(n.z0, 300.0); EXPECT_EQ(n.length, 1.5);
         EXPECT_EQ(n.wire2, 1); EXPECT_EQ(n.segment2, 21);   // tag 0: absolute segment 42
         EXPECT_EQ(n.shunt1, std::complex<double>(0.01, 0));
         EXPECT_EQ(n.shunt2, std::complex<double>(0, 0.02));
       }, ""},
      {"NT 1 11 0 32 1 2 3 4 5 6\nTL 1 1 2 1 75 0\n",
       [](const Deck& d) {
         ASSERT_EQ(d.networks.size(), 2u);   // one set: they accumulate
         const kvnec::Network& n = d.networks[0];
         EXPECT_EQ(n.kind, kvnec::Network::TWO_PORT);
         // Tag 0 with segment 32 is 32 - 21 = 11 on the second wire.
         EXPECT_EQ(n.wire2, 1); EXPECT_EQ(n.segment2, 11);
         EXPECT_EQ(n.y11, std::complex<double>(1, 2));
         EXPECT_EQ(n.y12, std::complex<double>(3, 4));
         EXPECT_EQ(n.y22, std::complex<double>(5, 6));
       }, ""},
      {"EX 1 3 2 0 10 20 30 5 15 0.5\n",
       [](const Deck& d) {
         // The first three numbers are the type and the counts of the theta and phi steps; the
         // others are the starting angles, the polarisation angle, the two steps and the axial
         // ratio.
         ASSERT_TRUE(d.plane_wave.has_value());
         const kvnec::PlaneWaveCard& p = *d.plane_wave;
         EXPECT_EQ(p.type, 1); EXPECT_EQ(p.n_theta, 3); EXPECT_EQ(p.n_phi, 2);
         EXPECT_EQ(p.theta, 10.0); EXPECT_EQ(p.phi, 20.0); EXPECT_EQ(p.eta, 30.0);
         EXPECT_EQ(p.d_theta, 5.0); EXPECT_EQ(p.d_phi, 15.0); EXPECT_EQ(p.axial_ratio, 0.5);
         EXPECT_TRUE(d.sources.empty());
       }, ""},
      {"EX 0 1 11 0 1 0\nEX 3 0 0 0 90 0 0 0 0 1\n",
       [](const Deck& d) { EXPECT_TRUE(d.sources.empty()); EXPECT_EQ(d.plane_wave->n_theta, 1); }, ""},
      {"EX 2 1 1 0 90 0\nEX 0 1 11 0 1 0 ' feed\nEX 5 2 11 0 0 1\n",
       [](const Deck& d) {
         // The voltage source after the wave removes it, and the type 5 source then joins the
         // first, as both are voltage sources. In the row above, the order is reversed and the
         // wave removes the source.
         EXPECT_FALSE(d.plane_wave.has_value());
         ASSERT_EQ(d.sources.size(), 2u);
         EXPECT_EQ(d.sources[1].volts, std::complex<double>(0, 1));
       }, ""},
      {"LD 4 2 0 0 5 0\nLD 0 0 1 1 1 0 0\n! a comment line\nLD 5 1 0 0 5.8E7\n",
       [](const Deck& d) {
         // Segments 0 to 0 of tag 2 mean the whole wire, 21 loads, and the card for absolute
         // segment 1 adds one more. The conductivity of type 5 is not a lumped load: it is stored
         // on the wire and leaves the count at 22.
         EXPECT_EQ(d.loads.size(), 22u);
         EXPECT_EQ(d.wires[0].conductivity, 5.8E7);
       }, ""},
      {"NE 0 2 1 1 0 0 1 0.5 0 0\n",
       [](const Deck& d) {
         ASSERT_EQ(d.near_fields.size(), 1u);
         EXPECT_FALSE(d.near_fields[0].magnetic);
         const auto p = d.near_fields[0].points();
         ASSERT_EQ(p.size(), 2u);
         // Two points along x with a step of 0.5, starting from (0, 0, 1).
         EXPECT_EQ(p[1], (std::array<double, 3>{0.5, 0, 1}));
         // A near-field card executes the run by itself, so no XQ is needed.
         EXPECT_EQ(d.run_line, 6);
       }, ""},
      // Spherical: r, phi, theta; r fastest, then phi, then theta.
      {"NH 1 1 2 2 2 0 90 0 90 -90\n",
       [](const Deck& d) {
         EXPECT_TRUE(d.near_fields.at(0).magnetic);
         const auto p = d.near_fields[0].points();
         ASSERT_EQ(p.size(), 4u);
         // Theta starts at 90 and steps by -90. In the plane z = 0, phi 0 and 90 give the x and y
         // axes at r = 2. At theta = 0 both values of phi fall on the same point of the z axis,
         // and it is listed twice.
         const double want[4][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 2}};
         for (int k = 0; k < 4; ++k)
           for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[k][j], want[k][j], 1E-15) << k << j;
       }, ""},
      {"NH 0 0 0 0 0 0 0 0 0 0\n",
       [](const Deck& d) {   // no points, as xnec2c writes a near field it does not compute
         EXPECT_TRUE(d.near_fields.empty());
         EXPECT_EQ(d.notes.at(0), "s.nec:6: NH card ignored: it asks for no points (a count of 0)");
         // Even without points the card still executes the run: its line is reported, not that of
         // EN.
         EXPECT_EQ(d.run_line, 6);
       }, ""},
      {"Z0 75\n", [](const Deck& d) { EXPECT_EQ(d.z0, 75.0); }, ""},
      {"Z0 0 0 0 0 300.0\n", [](const Deck& d) { EXPECT_EQ(d.z0, 300.0); }, ""},
      {"EX 0 1 11 0 0 0\n",
       [](const Deck& d) {   // NEC-2 takes a source of no voltage as 1 V
         EXPECT_EQ(d.sources.at(0).volts, std::complex<double>(1, 0));
         EXPECT_EQ(d.warnings.size(), 1u);
       }, ""},
      {"EK\nKH 0 0 0 0 0.5\nPT -1\nPQ 0\nCP 1 1 2 1\nPL 3 0 0 1\nWG\n",
       [](const Deck& d) {
         ASSERT_EQ(d.notes.size(), 7u);
         EXPECT_EQ(d.notes[0].rfind("s.nec:6: EK card ignored: the segment model computes", 0), 0u);
         EXPECT_EQ(d.notes[6].rfind("s.nec:12: WG card ignored: ", 0), 0u);
       }, ""},
      {"XQ 3\n",
       [](const Deck& d) {
         // XQ 3 asks for two vertical cuts of 91 directions, theta from 0 to 90 by one degree:
         // entries 0 to 90 at phi = 0, then from entry 91 at phi = 90.
         ASSERT_EQ(d.directions.size(), 182u);
         EXPECT_EQ(d.directions[91].phi, 90.0);
         EXPECT_EQ(d.directions[90].theta, 90.0);
       }, ""},
      {"SP 0 0 0 0 1 0 0 0.1\n", nullptr, "s.nec:6: SP card: surface patches"},
      {"SM 2 2 0 0 1 1 0 1\n", nullptr, "s.nec:6: SM card: surface patches"},
      {"GN 0 4 0 0 10 0.01 1 1E-3\n", nullptr, "s.nec:6: GN card: a radial wire ground screen"},
      {"GN 2 0 0 0 10 0.01 5 0.001\n", nullptr, "s.nec:6: GN card: a second ground medium"},
      {"GD 0 0 0 0 10 0.01 5 1\n", nullptr, "s.nec:6: GD card: a second ground medium"},
      {"RP 1 10 1 0 0 0 1 0 100\n", nullptr, "s.nec:6: RP card: surface-wave patterns"},
      {"NX\n", nullptr, "s.nec:6: NX card: only one structure"},
      {"EX 4 0 0 0 0 0 1 0 0 1\n", nullptr, "s.nec:6: EX card: a current element"},
      {"TL 1 11 2 11 0 0\n", nullptr, "s.nec:6: TL card: the characteristic impedance F1"},
      {"TL 1 11 1 11 50 1\n", nullptr, "s.nec:6: TL card: both ports are segment 11"},
      {"NT 1 11 3 1 1 0 0 0 1 0\n", nullptr, "s.nec:6: NT card: port 2 names segment 1 of tag 3"},
      {"NE 2 1 1 1 0 0 0\n", nullptr, "s.nec:6: NE card: the coordinates I1"},
      {"NE 0 1000 1000 1 0 0 0 1 1 0\n", nullptr, "s.nec:6: NE card: more than 100000 points"},
      {"Z0 0\n", nullptr, "s.nec:6: Z0 card: expected one value"},
      {"XQ 4\n", nullptr, "s.nec:6: XQ card: the option I1"},
      {"EX 1 1000 100 0 0 0 0 0.1 1\nFR 0 2 0 0 100 1\n", nullptr,
       "s.nec:8: EN card: the runs up to this card ask for 200000 solutions"},
  };
  for (const auto& c : cases) {
    const std::string shifted = HEAD + c.cards + "EN\n";
    SCOPED_TRACE(shifted);
    // An empty std::function, made from nullptr, converts to false and selects the refusal check.
    if (!c.check) {
      const std::string got = seg_refusal(shifted);
      EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << got;
      continue;
    }
    std::vector<Deck> runs;
    // Assigns inside the assertion so that the runs are available afterwards. The deck is read a
    // second time for the message only if the first reading threw.
    ASSERT_NO_THROW(runs = runs_of(shifted)) << seg_refusal(shifted);
    ASSERT_EQ(runs.size(), 1u);
    c.check(runs[0]);
  }
}

// Refused cards are listed together, one a line, in the order of the deck.
TEST(SegmentCards, RefusalsAreListedTogether) {
  EXPECT_EQ(seg_refusal(HEAD + "EX 4 0 0 0\nGD 0 0 0 0 10 0.01 5 1\nEX 0 1 11 0 1 0\n"
                               "RP 1 10 1 0 0 0 1 0 100\nEN\n"),
            "s.nec:6: EX card: a current element (type 4) is not supported\n"
            "s.nec:7: GD card: a second ground medium (additional ground parameters) is not "
            "supported\n"
            "s.nec:9: RP card: surface-wave patterns (I1 = 1) are not supported");
  // The geometry first: a structure with a refused card is not read on.
  EXPECT_EQ(seg_refusal("CM\nCE\nGW 1 0 0 0 0 0 0 1 1E-3\nGW 2 5 0 0 0 0 0 0 1E-3\nGE 0\n"
                        "EX 7 0 0 0\nEN\n"),
            "s.nec:3: GW card: the segment count I2 must be from 1 to 10000\n"
            "s.nec:4: GW card: the wire has no length (both ends coincide)");
  // The dipole model still stops at the first.
  EXPECT_EQ(refusal(HEAD + "EX 4 0 0 0\nGD 0 0 0 0 10 0.01 5 1\nEN\n"),
            "deck.nec:6: EX card: only voltage sources (type I1 = 0) are supported, not type 4");
}

// Runs as NEC-2 executes them: an executing card runs the cards in force; consecutive ones
// are one run; EX, LD and TL/NT sets start anew when such a card follows another kind.
TEST(SegmentRuns, EachRunHasTheCardsInForce) {
  const std::string text = HEAD +
                           "EX 0 1 11 0 1 0\n"                 // 6
                           "LD 4 1 11 11 50 0\n"               // 7
                           "FR 0 1 0 0 299.8 0\n"              // 8
                           "RP 0 1 1 1000 90 0 0 0\n"          // 9: run 1
                           "PT -1\n"                           // 10
                           "RP 0 1 1 1000 90 90 0 0\n"         // 11: still run 1
                           "LD 4 1 11 11 25 0\n"               // 12: a new set of loads
                           "XQ\n"                              // 13: run 2
                           "NE 0 1 1 1 0 0 1 0 0 0\n"          // 14: still run 2
                           "EX 0 2 11 0 1 0\n"                 // 15: a new excitation
                           "LD -1\n"                           // 16: no loads
                           "TL 1 11 2 11 50 0\n"               // 17
                           "FR 0 2 0 0 100 10\n"               // 18
                           "XQ\n"                              // 19: run 3
                           "GN 1\n"                            // 20: run by nothing
                           "EN\n";
  // The line numbers beside the cards are used below: run_line is the line of the card that first
  // executes a run, 9, 13 and 19.
  const std::vector<Deck> runs = runs_of(text);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].run, 1);
  EXPECT_EQ(runs[0].run_line, 9);
  EXPECT_EQ(runs[0].directions.size(), 2u);
  ASSERT_EQ(runs[0].loads.size(), 1u);
  EXPECT_EQ(runs[0].loads[0].r, 50.0);
  EXPECT_EQ(runs[0].notes.size(), 1u);   // PT
  EXPECT_EQ(runs[1].run, 2);
  EXPECT_EQ(runs[1].run_line, 13);
  // Directions belong to the run whose RP cards asked for them and are not handed on, unlike the
  // sources and frequencies checked below.
  EXPECT_TRUE(runs[1].directions.empty());
  EXPECT_EQ(runs[1].near_fields.size(), 1u);
  ASSERT_EQ(runs[1].loads.size(), 1u);
  EXPECT_EQ(runs[1].loads[0].r, 25.0);
  EXPECT_EQ(runs[1].sources.at(0).wire, 0);
  EXPECT_EQ(runs[2].run_line, 19);
  EXPECT_TRUE(runs[2].loads.empty());
  ASSERT_EQ(runs[2].sources.size(), 1u);
  EXPECT_EQ(runs[2].sources[0].wire, 1);
  EXPECT_EQ(runs[2].networks.size(), 1u);
  EXPECT_EQ(runs[2].frequencies, (std::vector<double>{100, 110}));
  EXPECT_EQ(runs[1].frequencies, std::vector<double>{299.8});
  EXPECT_EQ(runs[2].ground.kind, kvnec::GroundCard::FREE);
  ASSERT_EQ(runs[2].notes.size(), 1u);
  EXPECT_EQ(runs[2].notes[0],
            "s.nec:20: GN card ignored: no XQ, RP, NE or NH card runs it before EN");
  // A set replaced before any run used it is named.
  const std::vector<Deck> one =
      runs_of(HEAD + "LD 4 1 11 11 50 0\nEX 0 1 11 0 1 0\nLD 4 1 11 11 5 0\nFR 0 1 0 0 100 0\n"
                     "FR 0 1 0 0 200 0\nXQ\nEN\n");
  ASSERT_EQ(one.size(), 1u);
  // The replaced values must be gone, not merged: one 5 ohm load and the single frequency 200.
  EXPECT_EQ(one[0].loads.at(0).r, 5.0);
  EXPECT_EQ(one[0].frequencies, std::vector<double>{200});
  ASSERT_EQ(one[0].warnings.size(), 2u);
  EXPECT_EQ(one[0].warnings[0].rfind("s.nec:8: LD card: it starts the loading anew", 0), 0u);
  EXPECT_EQ(one[0].warnings[1].rfind("s.nec:10: FR card: it replaces", 0), 0u);
  // Without an executing card EN runs the deck; read_deck takes a deck of one run only.
  EXPECT_EQ(runs_of(HEAD + "EX 0 1 11 0 1 0\nEN\n").at(0).run_line, 7);
  try {
    read_deck(text, "s.nec", Model::SEGMENTS);
    ADD_FAILURE();
  } catch (const DeckError& e) {
    EXPECT_STREQ(e.what(),
                 "s.nec:12: LD card: it follows the RP card of line 9, so the deck asks for a "
                 "second run (3 runs in all, the second executed at line 13); read the deck run "
                 "by run");
  }
  // Bounded: runs, and the solutions of all runs together.
  std::string many = HEAD + "EX 0 1 11 0 1 0\n";
  for (int k = 0; k < 101; ++k) many += "FR 0 1 0 0 " + std::to_string(100 + k) + " 0\nXQ\n";
  EXPECT_EQ(seg_refusal(many + "EN\n").rfind("s.nec:208: XQ card: more than 100 runs", 0), 0u)
      << seg_refusal(many + "EN\n");
  std::string sweeps = HEAD + "EX 0 1 11 0 1 0\n";
  for (int k = 0; k < 3; ++k) sweeps += "FR 0 40000 0 0 100 0.001\nXQ\n";
  EXPECT_EQ(seg_refusal(sweeps + "EN\n").rfind("s.nec:12: XQ card: the runs up to this card "
                                               "ask for 120000 solutions", 0), 0u)
      << seg_refusal(sweeps + "EN\n");
}

}  // namespace
