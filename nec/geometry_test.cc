// The geometry cards of a deck: the segments they build, against the segmentation nec2c
// prints for the same deck, and the cards refused.
#include "nec/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "nec/deck.h"
#include "nec/nec2c.h"

namespace {

using kvnec::Model;

// One segment cut from a Wire. Both ends are kept because the joins are checked on the ends, while
// nec2c's table gives the centre and the length, which the test derives from them.
struct Segment {
  double a[3], b[3];   // ends
  double radius;
  int tag;
  // Counts from 1 and runs on from one wire to the next where they share a tag, which is how the
  // test counts nec2c's rows.
  int number;          // among the segments of its tag
  double length() const {
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                     (b[2] - a[2]) * (b[2] - a[2]));
  }
};

// The segments of the wires, in structure order.
std::vector<Segment> segments(const std::vector<kvnec::Wire>& wires) {
  std::vector<Segment> out;
  for (const kvnec::Wire& w : wires) {
    // The wire's two ends as arrays, so that the three axes can share one loop.
    const double p[3] = {w.x1, w.y1, w.z1}, q[3] = {w.x2, w.y2, w.z2};
    for (int k = 0; k < w.segments; ++k) {
      Segment s;
      for (int i = 0; i < 3; ++i) {
        // Multiplied before it is divided, from left to right, so the division is done in doubles;
        // k / w.segments by itself would be an integer division and give 0. On a wire from 0 to 1
        // of 4 segments, k = 1 gives the ends 0.25 and 0.5.
        s.a[i] = p[i] + (q[i] - p[i]) * k / w.segments;
        // The same expression as for the first end, taken at k + 1, so the end of one segment
        // agrees with the start of the next and neighbours in a wire pass the test of touching.
        s.b[i] = p[i] + (q[i] - p[i]) * (k + 1) / w.segments;
      }
      s.radius = w.radius;
      s.tag = w.tag;
      // With first_segment 11, as on the second half of a wire of 20 segments split in the middle,
      // k = 0 is segment 11 and k = 9 is segment 20.
      s.number = w.first_segment + k;
      out.push_back(s);
    }
  }
  return out;
}

// A row of nec2c's SEGMENTATION DATA.
struct NecSegment {
  // The centre of the segment, compared below with the midpoint of its two ends.
  double x, y, z, length, radius;
  int minus, plus, tag;   // the segments joined at ends 1 and 2 (- for their end 1 ...)
};

// Runs nec2c on the deck in a new directory under /tmp and returns the file it wrote. The text is
// empty if the directory can't be made or the command fails; the caller then finds no segments and
// its assertion stops the test.
std::string nec2c_output(const std::string& deck) {
  // An array rather than a pointer to a literal, since mkdtemp writes the name it chose over the
  // X's.
  char dir[] = "/tmp/kvgeo.XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  const std::string in = std::string(dir) + "/g.nec", out = std::string(dir) + "/g.out";
  // The stream is a temporary, destroyed at the end of this statement, so the deck is flushed and
  // closed before nec2c opens it.
  std::ofstream(in, std::ios::binary) << deck;
  const std::string cmd = "nec2c -i " + in + " -o " + out + " >/dev/null 2>&1";
  std::string text;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
  }
  // The files go first, because rmdir removes an empty directory only.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return text;
}

// Takes the first block of 12-number rows after the heading SEGMENTATION DATA, and returns an
// empty list when the heading or the rows are not there.
std::vector<NecSegment> nec2c_segments(const std::string& deck) {
  std::istringstream in(nec2c_output(deck));
  std::string line;
  // The loop has no body: it stops with the heading line just read, or at the end of the text,
  // where the second loop then finds nothing.
  while (std::getline(in, line) && line.find("SEGMENTATION DATA") == std::string::npos) {
  }
  std::vector<NecSegment> out;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> v;
    double x;
    while (l >> x) v.push_back(x);
    // Reading numbers stops at the first word, so column headings give fewer than 12. Such lines
    // are passed over before the first row; after it, the first one ends the table, so later
    // tables are not mixed in.
    if (v.size() != 12) {
      if (!out.empty()) break;
      continue;
    }
    out.push_back({v[1], v[2], v[3], v[4], v[7], static_cast<int>(v[8]),
                   static_cast<int>(v[10]), static_cast<int>(v[11])});
  }
  return out;
}

// NEC-2's test of touching ends: a distance (summed over the axes) within a thousandth of
// the segment's length.
bool touch(const double* p, const double* q, double slen) {
  // The argument slen is the tolerance itself, not a length: the caller passes a thousandth of the
  // segment's length, 5E-5 for a segment of 0.05.
  return std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]) <= slen;
}

struct GeometryCase {
  const char* name;
  std::string cards;   // the geometry, without GE
};

// Each case is read by both programs from the same text. In the GX case with digits 111, one wire
// of tag 1 doubles three times into 8 wires, the increments 10, 20 and 40 giving the tags 1, 11,
// 21 and so on to 71.
const GeometryCase CASES[] = {
    {"an arc from 10 to 170 degrees", "GA 1 8 0.5 10 170 0.01\n"},
    {"a closed ring of 360 degrees turned into the x-y plane and lifted",
     "GA 1 12 0.3 0 360 0.005\nGM 0 0 90 0 0 0 0 1 0\n"},
    {"a helix of 5 turns", "GH 1 40 0.1 0.5 0.08 0.08 0.08 0.08 0.002\n"},
    {"a left-handed tapered helix", "GH 2 30 0.12 -0.6 0.05 0.05 0.1 0.1 0.002\n"},
    {"a helix whose y radius of 0 is its x radius", "GH 3 24 0.2 0.4 0.1 0 0.1 0 0.003\n"},
    {"an elliptic tapered helix whose far y radius of 0 is its far x radius",
     "GH 4 20 0.1 0.3 0.05 0.02 0.1 0 0.002\n"},
    {"a tapered wire: segment lengths growing by 1.2, radius from 0.02 to 0.002",
     "GW 1 9 0 0 -0.5 0 0 0.5 0\nGC 0 0 1.2 0.02 0.002\n"},
    {"equal segments of growing radius joined to a plain wire",
     "GW 5 6 0 0 0 0.6 0 0 0\nGC 0 0 1 0.005 0.03\nGW 6 4 0.6 0 0 0.6 0 0.4 0.01\n"},
    {"a row of GM copies with tag increments (a Yagi)",
     "GW 1 11 0 -0.25 0 0 0.25 0 0.005\nGM 1 3 0 0 0 0.2 0 0 0\n"},
    {"GM copies from tag ITS on, turned and lifted, the tag continued (increment 0)",
     "GW 1 5 0 0 0 0 0 0.5 0.005\nGW 2 5 0.1 0 0 0.1 0 0.5 0.005\nGM 0 2 0 0 45 0 0 0.6 2\n"},
    {"GM in place: turned about x, y and z, shifted, tags incremented",
     "GW 1 7 0 0 0 0.3 0.1 0.2 0.004\nGA 2 6 0.2 0 90 0.004\nGM 5 0 10 20 30 0.1 0.2 0.3 0\n"},
    {"GX in all three planes, the increment doubling",
     "GW 1 5 0.1 0.1 0.1 0.4 0.3 0.2 0.005\nGX 10 111\n"},
    {"GX in x = 0 keeps a tag of 0", "GW 0 4 0.05 0 0 0.3 0 0.2 0.004\nGX 3 100\n"},
    {"GR radials with tag increments", "GW 1 4 0.05 0 0 0.5 0 0.2 0.005\nGR 1 6\n"},
    {"a square loop closed by GR (the tag continued), scaled by GS",
     "GW 1 3 0.2 -0.2 0 0.2 0.2 0 0.005\nGR 0 4\nGS 0 0 0.5\n"},
    {"a reflected wire turned by GR", "GW 1 3 0.1 0 0.1 0.1 0 0.4 0.003\nGX 1 001\nGR 2 3\n"},
};

// Compares the two lists row by row, so the order in which the builder adds wires matters as much
// as their coordinates: copies in another order fail even where the structure is the same.
TEST(Geometry, SegmentsAsNec2cBuildsThem) {
  if (!kvnec::nec2c_available()) GTEST_SKIP() << "nec2c is not installed";
  for (const GeometryCase& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string deck = "CM g\nCE\n" + c.cards + "GE 0\nEN\n";
    const std::vector<NecSegment> want = nec2c_segments(deck);
    // An assertion, since an empty table means that nec2c failed or printed something else, and
    // there is nothing to compare with.
    ASSERT_FALSE(want.empty()) << "nec2c printed no segments";
    const std::vector<Segment> got =
        segments(kvnec::read_deck(deck, "g.nec", Model::SEGMENTS).wires);
    // Ends the test on a difference, because the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), want.size());
    std::map<int, int> count;   // NEC-2's numbers along each tag
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("segment " + std::to_string(i + 1));
      const Segment& s = got[i];
      const NecSegment& n = want[i];
      const double TOL = 1E-4;   // nec2c prints 4 decimals
      EXPECT_NEAR((s.a[0] + s.b[0]) / 2, n.x, TOL);
      EXPECT_NEAR((s.a[1] + s.b[1]) / 2, n.y, TOL);
      EXPECT_NEAR((s.a[2] + s.b[2]) / 2, n.z, TOL);
      EXPECT_NEAR(s.length(), n.length, TOL);
      EXPECT_NEAR(s.radius, n.radius, TOL);
      EXPECT_EQ(s.tag, n.tag);
      // The map starts an unseen tag at 0, so its first segment is expected to be number 1. The
      // count goes on when the tag returns on a later wire.
      EXPECT_EQ(s.number, ++count[n.tag]);
      // Ends join where NEC-2 joins them, and only there.
      const double slen = s.length() * 1E-3;
      for (int end = 1; end <= 2; ++end) {
        const double* p = end == 1 ? s.a : s.b;
        const int j = end == 1 ? n.minus : n.plus;
        if (j != 0) {
          // The sign of j tells the end and its size the segment, counted from 1 over the whole
          // structure, hence the - 1.
          const Segment& o = got[static_cast<std::size_t>(std::abs(j) - 1)];
          // The sign reads differently at the two ends. In the middle of a straight wire, segment
          // 5 has minus = 4, its end 1 on end 2 of segment 4, and plus = 6, its end 2 on end 1 of
          // segment 6. The opposite sign means two equal ends meeting.
          const bool its_end1 = end == 1 ? j < 0 : j > 0;
          EXPECT_TRUE(touch(p, its_end1 ? o.a : o.b, slen)) << "end " << end << " to " << j;
        } else {
          for (std::size_t k = 0; k < got.size(); ++k) {
            // A segment's own end lies at distance 0 from itself and would count as a join.
            if (k == i) continue;
            EXPECT_FALSE(touch(p, got[k].a, slen) || touch(p, got[k].b, slen))
                << "end " << end << " joins segment " << k + 1 << ", NEC-2's does not";
          }
        }
      }
    }
  }
}

// The dipole model takes copies of straight wires.
TEST(Geometry, DipoleModelTakesCopiesOfStraightWires) {
  const kvnec::Deck d =
      kvnec::read_deck("CM y\nCE\nGW 1 11 0 -0.25 0 0 0.25 0 1E-3\nGM 1 3 0 0 0 0.2 0 0 0\n"
                       "GE 0\nEX 0 1 6 0 1 0\nEN\n",
                       "y.nec", Model::DIPOLE);
  // One wire and its 3 copies. An assertion, since the loop indexes up to 3.
  ASSERT_EQ(d.wires.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(d.wires[k].tag, k + 1);
    // Compared within a few units in the last place, as shifts added one after another may round
    // differently from 0.2 * k.
    EXPECT_DOUBLE_EQ(d.wires[k].x1, 0.2 * k);
  }
}

// Crossed dipoles with a segment end of each at the crossing are joined there, as NEC-2
// joins coinciding segment ends; their segments keep NEC-2's numbers. With odd counts
// (segment centres at the crossing) they stay apart.
TEST(Geometry, WiresCrossingAtSegmentEndsAreJoined) {
  // Two wires of length 0.5 crossing at their middles. With n = 20 a segment is 0.025 long and the
  // crossing falls after the tenth; with n = 21 it falls in the middle of segment 11.
  const auto wires = [](int n) {
    const std::string N = std::to_string(n);
    return kvnec::read_deck("CM t\nCE\nGW 1 " + N + " 0 -0.25 0 0 0.25 0 1E-3\nGW 2 " + N +
                                " -0.25 0 0 0.25 0 0 1E-3\nGE 0\nEX 0 1 1 0 1 0\nEN\n",
                            "t.nec", Model::SEGMENTS)
        .wires;
  };
  const std::vector<kvnec::Wire> even = wires(20);
  ASSERT_EQ(even.size(), 4u);
  // Each wire is cut into two of 10 segments, the second half going on at 11 so that an EX card
  // still finds the segment it names.
  const int tag[] = {1, 1, 2, 2}, first[] = {1, 11, 1, 11};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(even[k].tag, tag[k]);
    EXPECT_EQ(even[k].first_segment, first[k]);
    EXPECT_EQ(even[k].segments, 10);
  }
  // Exactly 0, with no tolerance: both halves must end on the crossing point itself.
  EXPECT_EQ(even[0].y2, 0.0);
  EXPECT_EQ(even[1].y1, 0.0);
  EXPECT_EQ(wires(21).size(), 2u);
}

// Turned and shifted copies of a monopole still stand on the ground plane, exactly: both
// models take them as monopoles fed at their base.
TEST(Geometry, CopiesOfAMonopoleStayOnTheGround) {
  const std::string deck =
      "CM m\nCE\nGW 1 11 0.3 0 0 0.3 0 0.25 1E-3\nGM 1 2 0 0 90 0.5 0 0 0\nGR 3 2\nGE 1\nGN 1\n"
      "EX 0 1 1 0 1 0\nEN\n";
  for (Model m : {Model::SEGMENTS, Model::DIPOLE}) {
    const kvnec::Deck d = kvnec::read_deck(deck, "m.nec", m);
    // The GM card makes 3 wires of one, and the GR card, 2 copies in all, makes 6 of these.
    ASSERT_EQ(d.wires.size(), 6u);
    for (const kvnec::Wire& w : d.wires) {
      EXPECT_EQ(w.z1, 0.0);
      EXPECT_TRUE(kvnec::is_monopole(d, w)) << "tag " << w.tag;
    }
  }
  // Turned over about x: the foot's rounding error is taken to the plane with GE 1, as NEC-2 does.
  const kvnec::Deck t = kvnec::read_deck(
      "CM t\nCE\nGW 1 11 0 0.3 0 0 0.3 -0.25 1E-3\nGM 0 0 180 0 0 0 0 0 0\nGE 1\nGN 1\n"
      "EX 0 1 1 0 1 0\nEN\n",
      "t.nec", Model::SEGMENTS);
  // In doubles the sine of 180 degrees is about 1.2E-16, so the turn alone would leave the foot,
  // 0.3 from the axis, some 4E-17 off the plane.
  EXPECT_EQ(t.wires[0].z1, 0.0);
}

TEST(Geometry, Refusals) {
  struct Refusal {
    Model model;
    std::string cards, want;
  };
  const std::string W = "GW 1 10 0 0 0 0 0 1 0.01\n";   // a wire along z from the origin
  // Counts are those the structure would have: 100 segments and 80 copies make 8100. The
  // 2000000000 copies of 10 segments need 20000000010, more than 32 bits hold, so the sum has to
  // be made in a wider type.
  const Refusal cases[] = {
      {Model::SEGMENTS, W + "GM 1 -1 0 0 0 0.1 0 0 0\n",
       "g.nec:4: GM card: the number of copies NRPT (I2) must be 0 or more, not -1"},
      {Model::SEGMENTS, "GW 1 100 0 0 0 0 0 1 0.01\nGM 1 80 0 0 0 0.1 0 0 0\n",
       "g.nec:4: GM card: more than 8000 segments in all (8100 with this card)"},
      {Model::SEGMENTS, W + "GM 1 2000000000 0 0 0 0.1 0 0 0\n",
       "g.nec:4: GM card: more than 8000 segments in all (20000000010 with this card)"},
      {Model::SEGMENTS, W + "GM 0 1 0 0 0 0 0 1 7\n",
       "g.nec:4: GM card: the first tag to move ITS (F7) is 7, which no wire has"},
      {Model::SEGMENTS, W + "GM 0 1 0 0 0 0 0 1 -1\n",
       "g.nec:4: GM card: the first tag to move ITS (F7) must be 0 (all) or a tag"},
      {Model::SEGMENTS, W + "GM 0 0 0 0 0 1E308 0 0 0\nGS 0 0 10\n",
       "g.nec:5: GS card: it puts a wire (tag 1) beyond the range of finite numbers"},
      {Model::SEGMENTS, W + "GS 0 0 1E-300\nGS 0 0 1E-300\n",
       "g.nec:5: GS card: it leaves a wire (tag 1) without length or radius"},
      {Model::SEGMENTS, W + "GR 1 0\n", "g.nec:4: GR card: the number of copies I2"},
      {Model::SEGMENTS, W + "GR 1 1000000000\n", "g.nec:4: GR card: more than 8000 segments"},
      {Model::SEGMENTS, W + "GX 1 -1\n", "g.nec:4: GX card: I2 must be three digits"},
      {Model::SEGMENTS, "GW 1 9 0 -0.5 0.1 0 0.5 0.1 0.01\nGX 1 10\n",
       "g.nec:4: GX card: segment 5 (tag 1) lies in the plane of reflection y = 0 or crosses"},
      {Model::SEGMENTS, "GW 1 10 0 0 0 1 0 0 0.01\nGX 1 1\n",
       "g.nec:4: GX card: segment 1 (tag 1) lies in the plane of reflection z = 0"},
      {Model::SEGMENTS, "GA 1 0 1 0 90 0.01\n",
       "g.nec:3: GA card: the segment count I2 must be from 1 to 10000, not 0"},
      {Model::SEGMENTS, "GA 1 8 1 0 400 0.01\n", "g.nec:3: GA card: the arc from F2 to F3 spans"},
      {Model::SEGMENTS, "GA 1 8 1 0 90 0\n", "g.nec:3: GA card: the wire radius F4"},
      {Model::SEGMENTS, "GH 1 10 0 1 0.1 0.1 0.1 0.1 0.001\n",
       "g.nec:3: GH card: the spacing of turns F1 must not be 0"},
      {Model::SEGMENTS, "GH 1 20000 0.1 1 0.1 0.1 0.1 0.1 0.001\n",
       "g.nec:3: GH card: the segment count I2 must be from 1 to 10000"},
      {Model::SEGMENTS, "GC 0 0 1 0.01 0.01\n", "g.nec:3: GC card: a GC card gives the taper"},
      {Model::SEGMENTS, "GW 1 5 0 0 0 0 0 1 0\nGW 2 5 1 0 0 1 0 1 0.01\n",
       "g.nec:4: GW card: the GW card of line 3 has radius 0, so a GC card"},
      {Model::SEGMENTS, "GW 1 5 0 0 0 0 0 1 0\n",
       "g.nec:4: GE card: the GW card of line 3 has radius 0, so a GC card"},
      {Model::SEGMENTS, "GW 1 5 0 0 0 0 0 1 0\nGC 0 0 1 0 0.01\n",
       "g.nec:4: GC card: the radii F2 (first segment) and F3 (last) must be positive"},
      {Model::SEGMENTS, "GW 1 200 0 0 0 0 0 1 0\nGC 0 0 100 0.01 0.01\n",
       "g.nec:4: GC card: the taper gives segment 1 no length"},
      {Model::DIPOLE, "GA 1 8 1 0 90 0.01\n", "g.nec:3: GA card: wire arcs are not straight dipoles"},
      {Model::DIPOLE, "GH 1 10 0.1 1 0.1 0.1 0.1 0.1 0.001\n",
       "g.nec:3: GH card: helices are not straight dipoles"},
      {Model::DIPOLE, "GW 1 5 0 0 0 0 0 1 0\nGC 0 0 1 0.01 0.01\n",
       "g.nec:3: GW card: a radius of 0 asks for a tapered wire (GC)"},
      {Model::DIPOLE, "GC 0 0 1 0.01 0.01\n", "g.nec:3: GC card: tapered wires are not supported"},
      {Model::DIPOLE, W + "GM 1 60 0 0 0 0.1 0 0 0\n",
       "g.nec:4: GM card: more than 60 wires (61 with this card)"},
      {Model::DIPOLE, W + "GR 1 61\n", "g.nec:4: GR card: more than 60 wires (61 with this card)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.cards);
    // Stays as it is if nothing is thrown, so a deck that is wrongly taken fails with this word in
    // the message.
    std::string got = "accepted";
    try {
      kvnec::read_deck("CM g\nCE\n" + c.cards + "GE 0\nEN\n", "g.nec", c.model);
    } catch (const kvnec::DeckError& e) {
      got = e.what();
    }
    // A search rather than an equality, since several of the expected texts are only the beginning
    // of the message.
    EXPECT_NE(got.find(c.want), std::string::npos) << got;
  }
}

}  // namespace
