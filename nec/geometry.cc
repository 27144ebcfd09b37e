/*
 * Builds a NEC antenna structure, as a list of straight wires, from geometry cards fed in deck
 * order. Each card goes through add, which either appends wires or transforms and copies those
 * gathered so far, so card order matters. wires_ and the running total segments_ change together,
 * and limits are tested before a card that adds wires stores them. A GW card of radius 0 is held
 * in taper_ until the GC card after it supplies the segments. Once the cards are in, finish splits
 * crossing wires in the segment model and numbers segments within each tag. A card that cannot be
 * honoured ends in a thrown DeckError.
 */
#include "nec/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

namespace kvnec {

namespace {

// NEC-2's own values of a degree and of 2 pi, so that rotated, arced and coiled points fall
// where NEC-2 puts them.
constexpr double TA = 1.745329252E-02;
constexpr double PI_NEC = 3.141592654;
constexpr double TP = 6.283185308;

// The most segments one card may cut a wire into.
constexpr int MAX_CARD_SEGMENTS = 10000;

// Does not return, so code after a failed check may rely on the condition having held. The message
// reads like "deck.nec:12: GW card: ...".
[[noreturn]] void refuse(const std::string& file, int line, const std::string& card,
                         const std::string& why) {
  std::ostringstream m;
  m << file << ":" << line << ": " << card << " card: " << why;
  throw DeckError(m.str());
}

// A point moved as NEC-2 moves it: rotated by the matrix R (row by row), then shifted.
struct Motion {
  double r[3][3];
  double s[3];
  void apply(double& x, double& y, double& z) const {
    // The arguments are overwritten one by one, while each result needs all three old values.
    const double xi = x, yi = y, zi = z;
    x = xi * r[0][0] + yi * r[0][1] + zi * r[0][2] + s[0];
    y = xi * r[1][0] + yi * r[1][1] + zi * r[1][2] + s[1];
    z = xi * r[2][0] + yi * r[2][1] + zi * r[2][2] + s[2];
  }
};

// The rotation about x by ROX, then y by ROY, then z by ROZ (radians).
Motion rotation(double rox, double roy, double roz) {
  const double sps = std::sin(rox), cps = std::cos(rox);
  const double sth = std::sin(roy), cth = std::cos(roy);
  const double sph = std::sin(roz), cph = std::cos(roz);
  // Value-initialised, so the shift s is zero until the caller sets it.
  Motion m{};
  m.r[0][0] = cph * cth;
  m.r[0][1] = cph * sth * sps - sph * cps;
  m.r[0][2] = cph * sth * cps + sph * sps;
  m.r[1][0] = sph * cth;
  m.r[1][1] = sph * sth * sps + cph * cps;
  m.r[1][2] = sph * sth * cps - cph * sps;
  m.r[2][0] = -sth;
  m.r[2][1] = cth * sps;
  m.r[2][2] = cth * cps;
  return m;
}

// The tag of a copy: 0 stays 0.
int incremented(int tag, long long increment) {
  // Added as long long, then narrowed; callers run tags_fit first so that the narrowing loses
  // nothing.
  return tag == 0 ? 0 : static_cast<int>(tag + increment);
}

// Whether every tag of WIRES (from FROM on) plus any increment of magnitude up to MOST
// stays an int.
bool tags_fit(const std::vector<Wire>& wires, std::size_t from, long long most) {
  // Widening comes before the absolute value because INT_MIN has no positive int counterpart.
  // Testing |tag| + MOST covers increments of either sign. Wires of tag 0 are tested too, although
  // incremented leaves them at 0.
  for (std::size_t k = from; k < wires.size(); ++k)
    if (std::llabs(static_cast<long long>(wires[k].tag)) + most > INT_MAX) return false;
  return true;
}

// One segment of a curve or taper, as a wire of its own.
Wire segment_wire(int tag, double x1, double y1, double z1, double x2, double y2, double z2,
                  double radius, int line) {
  Wire w;
  w.tag = tag;
  w.segments = 1;
  w.x1 = x1; w.y1 = y1; w.z1 = z1;
  w.x2 = x2; w.y2 = y2; w.z2 = z2;
  w.radius = radius;
  w.line = line;
  return w;
}

std::string segments_why(int ns) {
  return "the segment count I2 must be from 1 to " + std::to_string(MAX_CARD_SEGMENTS) +
         ", not " + std::to_string(ns);
}

}  // namespace

// The model decides which limit room enforces, and whether GC, GA, GH and a GW of radius 0 are
// accepted.
GeometryBuilder::GeometryBuilder(const std::string& file, Model model)
    : file_(file), model_(model) {}

// Keep this list in step with the dispatch in add, which refuses a name it does not know. GE is
// not in it, as the end of the geometry goes through finish.
bool GeometryBuilder::takes(const std::string& name) {
  return name == "GW" || name == "GC" || name == "GA" || name == "GH" || name == "GM" ||
         name == "GX" || name == "GR" || name == "GS";
}

// Called before anything is appended, so a card over the limit leaves the list as it was. The
// segment model limits segments and ignores the wire count; otherwise wires count and segments do
// not. The long long arguments let callers pass products of wires and copies without int overflow.
void GeometryBuilder::room(const GeometryCard& c, long long new_wires,
                           long long new_segments) const {
  if (model_ == Model::SEGMENTS) {
    const long long total = segments_ + new_segments;
    if (total > MAX_SEGMENTS) {
      std::string why = "more than " + std::to_string(MAX_SEGMENTS) + " segments in all";
      if (c.name != "GW" && c.name != "GA" && c.name != "GH")
        why += " (" + std::to_string(total) + " with this card)";
      refuse(file_, c.line, c.name,
             why + "; the segment model takes at most " + std::to_string(MAX_SEGMENTS) +
                 " unknowns");
    }
  } else {
    const long long total = static_cast<long long>(wires_.size()) + new_wires;
    if (total > MAX_WIRES) {
      std::string why = "more than " + std::to_string(MAX_WIRES) + " wires";
      if (c.name != "GW") why += " (" + std::to_string(total) + " with this card)";
      refuse(file_, c.line, c.name,
             why + "; the analysis takes at most " + std::to_string(MAX_WIRES) + " dipoles");
    }
  }
}

// Runs after the coordinates are computed, from the first wire the card made or changed, since
// finite input can still overflow or underflow in the arithmetic. For instance, a radius of 1E-30
// scaled by 1E-300 becomes 0.
void GeometryBuilder::check_wires(const GeometryCard& c, std::size_t from) const {
  for (std::size_t k = from; k < wires_.size(); ++k) {
    const Wire& w = wires_[k];
    if (!std::isfinite(w.x1) || !std::isfinite(w.y1) || !std::isfinite(w.z1) ||
        !std::isfinite(w.x2) || !std::isfinite(w.y2) || !std::isfinite(w.z2) ||
        !std::isfinite(w.radius))
      refuse(file_, c.line, c.name,
             "it puts a wire (tag " + std::to_string(w.tag) +
                 ") beyond the range of finite numbers");
    // Only numbers at the edge of the range (a scale of 1E-300) can get here.
    if ((w.x1 == w.x2 && w.y1 == w.y2 && w.z1 == w.z2) || !(w.radius > 0.0))
      refuse(file_, c.line, c.name,
             "it leaves a wire (tag " + std::to_string(w.tag) +
                 ") without length or radius: its numbers are too small");
  }
}

// The check for a pending taper comes before the dispatch, so nothing can be added, moved or
// copied while a GW card of radius 0 is missing from wires_.
void GeometryBuilder::add(const GeometryCard& c) {
  const std::string& cn = c.name;
  if (tapered_ && cn != "GC")
    refuse(file_, c.line, cn,
           "the GW card of line " + std::to_string(taper_.line) +
               " has radius 0, so a GC card giving its taper must follow it");
  if (cn == "GW") return wire(c);
  if (cn == "GC") return taper(c);
  if (cn == "GA") return arc(c);
  if (cn == "GH") return helix(c);
  if (cn == "GM") return move(c);
  if (cn == "GX") return reflect(c);
  if (cn == "GR") return rotate(c);
  if (cn == "GS") {
    const double k = c.f[0];
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // factors.
    if (!(k > 0.0)) refuse(file_, c.line, cn, "the scale factor F1 must be positive");
    // The radius scales with the coordinates. Segment counts and tags stay, so neither room nor
    // tags_fit is needed.
    for (Wire& w : wires_) {
      w.x1 *= k; w.y1 *= k; w.z1 *= k; w.x2 *= k; w.y2 *= k; w.z2 *= k;
      w.radius *= k;
    }
    check_wires(c, 0);
    return;
  }
  refuse(file_, c.line, cn, "not a geometry card");
}

void GeometryBuilder::wire(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  Wire w;
  w.tag = c.i[0];
  w.segments = c.i[1];
  w.x1 = c.f[0]; w.y1 = c.f[1]; w.z1 = c.f[2];
  w.x2 = c.f[3]; w.y2 = c.f[4]; w.z2 = c.f[5];
  w.radius = c.f[6];
  w.line = line;
  if (w.segments < 1 || w.segments > MAX_CARD_SEGMENTS)
    refuse(file_, line, cn, "the segment count I2 must be from 1 to 10000");
  if (w.radius == 0.0 && model_ == Model::DIPOLE)
    refuse(file_, line, cn, "a radius of 0 asks for a tapered wire (GC), which is not supported");
  if (w.radius < 0.0) refuse(file_, line, cn, "the radius F7 must be positive");
  if (w.x1 == w.x2 && w.y1 == w.y2 && w.z1 == w.z2)
    refuse(file_, line, cn, "the wire has no length (both ends coincide)");
  // A wire awaiting its taper is counted here as well, which is why taper does not call room
  // again.
  room(c, 1, w.segments);
  if (w.radius == 0.0) {   // its segments come with the GC card
    tapered_ = true;
    taper_ = w;
    return;
  }
  segments_ += w.segments;
  wires_.push_back(w);
}

// Replaces the pending GW wire by one single-segment wire per segment, each with its own radius
// but with the tag and line of the GW card.
void GeometryBuilder::taper(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  if (model_ == Model::DIPOLE) refuse(file_, line, cn, "tapered wires are not supported");
  if (!tapered_)
    refuse(file_, line, cn, "a GC card gives the taper of the GW card of radius 0 just before it");
  const double RDEL = c.f[0], RAD1 = c.f[1], RAD2 = c.f[2];
  if (!(RDEL > 0.0))
    refuse(file_, line, cn, "the ratio of segment lengths F1 must be positive");
  if (!(RAD1 > 0.0) || !(RAD2 > 0.0))
    refuse(file_, line, cn, "the radii F2 (first segment) and F3 (last) must be positive");
  const Wire& g = taper_;
  // With F2 = 1, F3 = 8 and 4 segments the factor is 8^(1/3) = 2, giving radii 1, 2, 4, 8. A
  // single segment takes F2 and leaves F3 unused.
  const int ns = g.segments;
  // The radius grows by the same factor from segment to segment.
  const double RRAD = ns > 1 ? std::pow(RAD2 / RAD1, 1.0 / (ns - 1.0)) : 1.0;
  double xd = g.x2 - g.x1, yd = g.y2 - g.y1, zd = g.z2 - g.z1;
  double delz, rd;
  // At a ratio of 1 the formula for the first length becomes 0/0, so ratios within 1E-6 of 1 are
  // treated as equal lengths.
  if (std::fabs(RDEL - 1.0) >= 1.0E-6) {
    // Lengths in geometric progression: the first one L (1 - r) / (1 - r^ns).
    const double len = std::sqrt(xd * xd + yd * yd + zd * zd);
    xd /= len; yd /= len; zd /= len;
    // Here (xd, yd, zd) is a unit vector and delz a length. A wire of length 7 with ratio 2 and 3
    // segments starts with 7 (1 - 2) / (1 - 8) = 1, then 2, then 4.
    delz = len * (1.0 - RDEL) / (1.0 - std::pow(RDEL, ns));
    rd = RDEL;
  } else {
    // Here (xd, yd, zd) is already one whole segment, so delz is a plain multiplier of 1.
    xd /= ns; yd /= ns; zd /= ns;
    delz = 1.0;
    rd = 1.0;
  }
  // The segments are gathered aside and reach wires_ only when the whole taper has passed its
  // checks.
  std::vector<Wire> out;
  out.reserve(static_cast<std::size_t>(ns));
  double radz = RAD1;
  double xs1 = g.x1, ys1 = g.y1, zs1 = g.z1;
  for (int k = 0; k < ns; ++k) {
    double xs2 = xs1 + xd * delz, ys2 = ys1 + yd * delz, zs2 = zs1 + zd * delz;
    if (k == ns - 1) { xs2 = g.x2; ys2 = g.y2; zs2 = g.z2; }   // the last ends on the end
    out.push_back(segment_wire(g.tag, xs1, ys1, zs1, xs2, ys2, zs2, radz, g.line));
    const Wire& s = out.back();
    // A ratio far from 1 can shrink steps below the precision of the coordinates. With ratio 0.5
    // and 200 segments, the later steps no longer change a coordinate near 1, and the segment
    // would have both ends at one point.
    if (!std::isfinite(radz) || !(radz > 0.0) || !std::isfinite(delz) ||
        (s.x1 == s.x2 && s.y1 == s.y2 && s.z1 == s.z2))
      refuse(file_, line, cn,
             "the taper gives segment " + std::to_string(k + 1) +
                 " no length or no finite radius; choose a ratio F1 nearer 1");
    delz *= rd;
    radz *= RRAD;
    xs1 = xs2; ys1 = ys2; zs1 = zs2;
  }
  tapered_ = false;
  segments_ += ns;
  wires_.insert(wires_.end(), out.begin(), out.end());
}

// Lays chords along a circle about the origin in the plane y = 0, with angles running from the x
// axis towards z. Radius 1 from 0 to 90 degrees in 2 segments gives (x, z) = (1, 0), (0.707,
// 0.707), (0, 1).
void GeometryBuilder::arc(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  if (model_ == Model::DIPOLE) refuse(file_, line, cn, "wire arcs are not straight dipoles");
  const int tag = c.i[0], ns = c.i[1];
  const double RADA = c.f[0], ANG1 = c.f[1], ANG2 = c.f[2], RAD = c.f[3];
  if (ns < 1 || ns > MAX_CARD_SEGMENTS) refuse(file_, line, cn, segments_why(ns));
  if (RADA == 0.0) refuse(file_, line, cn, "the arc radius F1 must not be 0");
  if (ANG1 == ANG2)
    refuse(file_, line, cn, "the arc has no length: its first and last angles F2 and F3 are equal");
  // The small excess over 360 leaves room for rounding in the angles, and the negated form also
  // refuses a NaN difference.
  if (!(std::fabs(ANG2 - ANG1) < 360.00001))
    refuse(file_, line, cn, "the arc from F2 to F3 spans more than 360 degrees");
  if (!(RAD > 0.0)) refuse(file_, line, cn, "the wire radius F4 must be positive");
  room(c, ns, ns);
  // Each segment starts where the one before ended, to the bit.
  double ang = ANG1 * TA;
  // Negative when F3 is below F2, which runs the arc the other way.
  const double dang = (ANG2 - ANG1) * TA / ns;
  double xs1 = RADA * std::cos(ang), zs1 = RADA * std::sin(ang);
  const std::size_t from = wires_.size();
  for (int k = 0; k < ns; ++k) {
    ang += dang;
    const double xs2 = RADA * std::cos(ang), zs2 = RADA * std::sin(ang);
    wires_.push_back(segment_wire(tag, xs1, 0.0, zs1, xs2, 0.0, zs2, RAD, line));
    xs1 = xs2;
    zs1 = zs2;
  }
  segments_ += ns;
  check_wires(c, from);
}

// Lays chords along a helix about the z axis, starting at z = 0 and rising to |F2|. The sign of F2
// affects the handedness, not the direction along z. With F1 = 1, F2 = 2 and 8 segments each step
// rises 0.25, a quarter turn.
void GeometryBuilder::helix(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  if (model_ == Model::DIPOLE) refuse(file_, line, cn, "helices are not straight dipoles");
  const int tag = c.i[0], ns = c.i[1];
  const double S = c.f[0], HL = c.f[1], A1 = c.f[2], A2 = c.f[4], RAD = c.f[6];
  double B1 = c.f[3], B2 = c.f[5];
  if (ns < 1 || ns > MAX_CARD_SEGMENTS) refuse(file_, line, cn, segments_why(ns));
  if (S == 0.0) refuse(file_, line, cn, "the spacing of turns F1 must not be 0");
  if (HL == 0.0) refuse(file_, line, cn, "the axial length F2 must not be 0");
  if (!(RAD > 0.0)) refuse(file_, line, cn, "the wire radius F7 must be positive");
  room(c, ns, ns);
  // A radius of 0 in y is the one in x: at both ends for a helix of constant radius, at the
  // far end only for a tapered one.
  if (A2 == A1) {
    if (B1 == 0.0) B1 = A1;
  } else if (B2 == 0.0) {
    B2 = A2;
  }
  const double ZINC = std::fabs(HL / ns), AHL = std::fabs(HL);
  auto point = [&](double z, double& x, double& y) {
    // With equal x radii, B1 serves the whole length and B2 is never read. Otherwise both radii
    // change linearly with z, from A1 and B1 at z = 0 to A2 and B2 at z = AHL.
    if (A2 == A1) {
      x = A1 * std::cos(2.0 * PI_NEC * z / S);
      y = B1 * std::sin(2.0 * PI_NEC * z / S);
    } else {
      x = (A1 + (A2 - A1) * z / AHL) * std::cos(2.0 * PI_NEC * z / S);
      y = (B1 + (B2 - B1) * z / AHL) * std::sin(2.0 * PI_NEC * z / S);
    }
    if (HL < 0.0) std::swap(x, y);   // left-handed
  };
  const std::size_t from = wires_.size();
  double z1 = 0.0;
  for (int k = 0; k < ns; ++k) {
    // Repeats the addition that gave the previous z2, so each segment starts exactly where the
    // last one ended.
    if (k != 0) z1 += ZINC;
    const double z2 = z1 + ZINC;
    double x1, y1, x2, y2;
    point(z1, x1, y1);
    point(z2, x2, y2);
    wires_.push_back(segment_wire(tag, x1, y1, z1, x2, y2, z2, RAD, line));
  }
  segments_ += ns;
  check_wires(c, from);
}

// With NRPT = 0 the chosen wires are moved in place; otherwise they stay and NRPT moved copies are
// appended.
void GeometryBuilder::move(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  const int ITGI = c.i[0], NRPT = c.i[1];
  if (NRPT < 0)
    refuse(file_, line, cn, "the number of copies NRPT (I2) must be 0 or more, not " +
                                std::to_string(NRPT));
  const double F7 = c.f[6];
  // The bounds keep the conversion to int below defined, and a NaN fails them. Adding 0.5 then
  // rounds to the nearest tag.
  if (!(F7 >= 0.0 && F7 < 1.0E9))
    refuse(file_, line, cn, "the first tag to move ITS (F7) must be 0 (all) or a tag");
  const int ITS = static_cast<int>(F7 + 0.5);
  if (wires_.empty()) return;   // nothing to move
  // The move covers everything from the first wire with tag ITS to the end of the list, whatever
  // the later tags. With tags 1, 2, 1, 3 and ITS = 2, the last three wires are taken.
  std::size_t first = 0;
  if (ITS != 0) {
    while (first < wires_.size() && wires_[first].tag != ITS) ++first;
    if (first == wires_.size())
      refuse(file_, line, cn,
             "the first tag to move ITS (F7) is " + std::to_string(ITS) + ", which no wire has");
  }
  long long nw = 0, nseg = 0;
  for (std::size_t k = first; k < wires_.size(); ++k) {
    ++nw;
    nseg += wires_[k].segments;
  }
  const long long copies = NRPT;
  room(c, nw * copies, nseg * copies);
  // Increments add up from copy to copy, so the last copy carries NRPT times I1. A move in place
  // still applies it once, hence the minimum of 1.
  if (!tags_fit(wires_, first, std::llabs(static_cast<long long>(ITGI)) * std::max(copies, 1LL)))
    refuse(file_, line, cn, "the tag increment I1 takes a tag beyond the range of integers");
  Motion m = rotation(c.f[0] * TA, c.f[1] * TA, c.f[2] * TA);
  m.s[0] = c.f[3];
  m.s[1] = c.f[4];
  m.s[2] = c.f[5];
  // Takes the wire by value, so the original is untouched and the result does not refer into
  // wires_ while that grows.
  auto moved = [&](Wire w) {
    m.apply(w.x1, w.y1, w.z1);
    m.apply(w.x2, w.y2, w.z2);
    w.tag = incremented(w.tag, ITGI);
    return w;
  };
  if (NRPT == 0) {
    for (std::size_t k = first; k < wires_.size(); ++k) wires_[k] = moved(wires_[k]);
    check_wires(c, first);
    return;
  }
  const std::size_t base = wires_.size();
  wires_.reserve(base + static_cast<std::size_t>(nw * copies));
  // Each copy is moved from the one before it.
  std::size_t from = first, to = base;
  // The window [from, to) holds the latest copy. With 3 wires, first = 1 and NRPT = 2, wires 1-2
  // yield 3-4, which yield 5-6. A shift of 1 therefore puts the second copy at 2.
  for (int r = 0; r < NRPT; ++r) {
    for (std::size_t k = from; k < to; ++k) wires_.push_back(moved(wires_[k]));
    from = to;
    to = wires_.size();
  }
  segments_ += static_cast<long>(nseg * copies);
  check_wires(c, base);
}

// Appends mirror images for each plane chosen by the digits of I2; 101 reflects in x = 0 and z =
// 0.
void GeometryBuilder::reflect(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  const int ITX = c.i[0], I2 = c.i[1];
  if (I2 < 0 || I2 > 999)
    refuse(file_, line, cn,
           "I2 must be three digits, for x, y and z (a digit not 0 reflects in that plane), "
           "not " + std::to_string(I2));
  if (I2 == 0 || wires_.empty()) return;
  const bool axis[3] = {I2 / 100 != 0, (I2 / 10) % 10 != 0, I2 % 10 != 0};   // x, y, z
  const int planes = axis[0] + axis[1] + axis[2];
  // Each plane doubles the structure, so two planes make 4 times the wires, 3 of each 4 being new.
  const long long factor = 1LL << planes;
  room(c, static_cast<long long>(wires_.size()) * (factor - 1),
       static_cast<long long>(segments_) * (factor - 1));
  // The increment doubles from plane to plane, so a wire reflected in all three gains 1 + 2 + 4 =
  // 7 times I1. That bound is used for fewer planes too.
  if (!tags_fit(wires_, 0, 7 * std::llabs(static_cast<long long>(ITX))))
    refuse(file_, line, cn, "the tag increment I1 takes a tag beyond the range of integers");
  // No segment may lie in a plane of reflection or cross it: its image would overlap it.
  // (A reflection leaves the coordinates the later planes test unchanged, so the wires as
  // they stand decide for every plane.)
  const char* plane_name[3] = {"x", "y", "z"};
  for (int a = 2; a >= 0; --a) {
    if (!axis[a]) continue;
    // Counts segments through the whole list from 1, for the message.
    int seg = 0;
    for (const Wire& w : wires_) {
      const double c1 = a == 0 ? w.x1 : a == 1 ? w.y1 : w.z1;
      const double c2 = a == 0 ? w.x2 : a == 1 ? w.y2 : w.z2;
      for (int k = 0; k < w.segments; ++k) {
        ++seg;
        const double e1 = c1 + (c2 - c1) * k / w.segments;
        const double e2 = k + 1 == w.segments ? c2 : c1 + (c2 - c1) * (k + 1) / w.segments;
        // The sum catches a segment lying in the plane, the product one with ends on opposite
        // sides. Ends at 0 and 0.5 pass, as the segment merely touches the plane and meets its
        // image there; ends at -0.5 and 0.5 give -0.25 and are refused.
        if (std::fabs(e1) + std::fabs(e2) <= 1.0E-5 || e1 * e2 < -1.0E-6)
          refuse(file_, line, cn,
                 "segment " + std::to_string(seg) + " (tag " + std::to_string(w.tag) +
                     ") lies in the plane of reflection " + plane_name[a] +
                     " = 0 or crosses it");
      }
    }
  }
  long long iti = ITX;
  for (int a = 2; a >= 0; --a) {   // z, then y, then x, as NEC-2 reflects
    if (!axis[a]) continue;
    // The count is fixed before images are appended, so a plane does not reflect its own images,
    // while a later plane does reflect those of earlier ones.
    const std::size_t n = wires_.size();
    for (std::size_t k = 0; k < n; ++k) {
      Wire w = wires_[k];
      if (a == 0) { w.x1 = -w.x1; w.x2 = -w.x2; }
      if (a == 1) { w.y1 = -w.y1; w.y2 = -w.y2; }
      if (a == 2) { w.z1 = -w.z1; w.z2 = -w.z2; }
      w.tag = incremented(w.tag, iti);
      wires_.push_back(w);
    }
    // Doubling keeps the images' tag offsets apart. For tag 1, I1 = 10 and I2 = 110, the y plane
    // makes tag 11, then the x plane adds 20 to make 21 and 31.
    iti *= 2;
  }
  segments_ *= static_cast<long>(factor);
}

// Turns the structure about the z axis into NR evenly spaced positions, the original being the
// first. NR = 4 appends three copies at steps of 90 degrees; NR = 1 adds nothing.
void GeometryBuilder::rotate(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  const int ITX = c.i[0], NR = c.i[1];
  if (NR < 1)
    refuse(file_, line, cn,
           "the number of copies I2 (the structure included) must be 1 or more, not " +
               std::to_string(NR));
  if (wires_.empty()) return;
  const long long nw = static_cast<long long>(wires_.size());
  room(c, nw * (NR - 1LL), static_cast<long long>(segments_) * (NR - 1LL));
  // The last copy is NR - 1 steps from the original, and its tags have grown by as many
  // increments.
  if (!tags_fit(wires_, 0, std::llabs(static_cast<long long>(ITX)) * (NR - 1LL)))
    refuse(file_, line, cn, "the tag increment I1 takes a tag beyond the range of integers");
  const double SAM = TP / NR, cs = std::cos(SAM), ss = std::sin(SAM);
  const std::size_t np = wires_.size();
  wires_.reserve(np * static_cast<std::size_t>(NR));
  // Each copy is turned from the one before it.
  for (std::size_t k = 0; k + np < np * static_cast<std::size_t>(NR); ++k) {
    // Wire k produces wire k + np, so the loop goes on to read copies it has appended itself. With
    // 2 wires and NR = 3, k runs from 0 to 3 and makes wires 2 to 5.
    Wire w = wires_[k];
    const double x1 = w.x1, y1 = w.y1, x2 = w.x2, y2 = w.y2;
    w.x1 = x1 * cs - y1 * ss;
    w.y1 = x1 * ss + y1 * cs;
    w.x2 = x2 * cs - y2 * ss;
    w.y2 = x2 * ss + y2 * cs;
    w.tag = incremented(w.tag, ITX);
    wires_.push_back(w);
  }
  segments_ *= NR;
}

// NEC-2 joins segments whose ends coincide, also where two wires cross at a segment end of
// each (crossed dipoles of even segment counts, fed or joined at the crossing). The wires are
// split there so that the segment model joins their ends; their segments keep their numbers.
void GeometryBuilder::split_crossings() {
  struct P3 {
    double x, y, z;
  };
  auto at = [](const Wire& w, double u) {
    return P3{w.x1 + u * (w.x2 - w.x1), w.y1 + u * (w.y2 - w.y1), w.z1 + u * (w.z2 - w.z1)};
  };
  auto len = [](const Wire& w) {
    return std::sqrt((w.x2 - w.x1) * (w.x2 - w.x1) + (w.y2 - w.y1) * (w.y2 - w.y1) +
                     (w.z2 - w.z1) * (w.z2 - w.z1));
  };
  // For each wire, the numbers of the segment boundaries to cut at, boundary r being the end of
  // segment r. The wires themselves stay unchanged until all pairs are compared.
  std::vector<std::vector<int>> cuts(wires_.size());
  for (std::size_t i = 0; i < wires_.size(); ++i) {
    const Wire& A = wires_[i];
    // A wire of one segment has no inner segment end to cut at.
    if (A.segments < 2) continue;
    for (std::size_t j = i + 1; j < wires_.size(); ++j) {
      const Wire& B = wires_[j];
      if (B.segments < 2) continue;
      // The closest points of the two axes (as lines), then whether each is an inner
      // segment end of its wire.
      const double ux = A.x2 - A.x1, uy = A.y2 - A.y1, uz = A.z2 - A.z1;
      const double vx = B.x2 - B.x1, vy = B.y2 - B.y1, vz = B.z2 - B.z1;
      const double wx = A.x1 - B.x1, wy = A.y1 - B.y1, wz = A.z1 - B.z1;
      const double a = ux * ux + uy * uy + uz * uz, b = ux * vx + uy * vy + uz * vz,
                   c = vx * vx + vy * vy + vz * vz, d = ux * wx + uy * wy + uz * wz,
                   e = vx * wx + vy * wy + vz * wz;
      const double den = a * c - b * b;
      // den / (a c) is the squared sine of the angle between the axes, so the test does not depend
      // on wire length. It also keeps the divisions below away from zero.
      if (!(den > 1e-12 * a * c)) continue;   // parallel
      // Fractions along A and B of their closest points. For A from (-1,0,0) to (1,0,0) and B from
      // (0,-1,0) to (0,1,0), a = c = 4, b = 0, d = -2, e = 2, so both are 0.5. With 2 segments
      // each, both are cut at boundary 1; with 3, the crossing falls at 1.5, mid-segment, and is
      // passed over.
      const double sa = (b * e - c * d) / den, sb = (a * e - b * d) / den;
      const double ka = sa * A.segments, kb = sb * B.segments;
      const double ra = std::round(ka), rb = std::round(kb);
      // Boundaries 0 and segments are the wire's own ends. Both points must be inner ones, or
      // neither wire is cut.
      if (ra < 1 || ra > A.segments - 1 || rb < 1 || rb > B.segments - 1) continue;
      const double la = len(A) / A.segments, lb = len(B) / B.segments;
      // A thousandth of the shorter segment. It bounds the offset from the boundary along each
      // wire and then the gap between the two boundary points, so wires passing at a distance are
      // not cut.
      const double tol = 1e-3 * std::min(la, lb);
      if (std::fabs(ka - ra) * la > tol || std::fabs(kb - rb) * lb > tol) continue;
      const P3 p = at(A, ra / A.segments), q = at(B, rb / B.segments);
      if (std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                    (p.z - q.z) * (p.z - q.z)) > tol)
        continue;
      cuts[i].push_back(static_cast<int>(ra));
      cuts[j].push_back(static_cast<int>(rb));
    }
  }
  std::vector<Wire> out;
  for (std::size_t i = 0; i < wires_.size(); ++i) {
    std::vector<int>& k = cuts[i];
    // Cuts arrive in the order of the other wires, and two wires crossing at one boundary give it
    // twice. Unsorted or repeated cuts would make pieces of negative or zero segment count.
    std::sort(k.begin(), k.end());
    k.erase(std::unique(k.begin(), k.end()), k.end());
    if (k.empty()) {
      out.push_back(wires_[i]);
      continue;
    }
    const Wire& w = wires_[i];
    int from = 0;
    // The far end closes the last piece: 10 segments cut at 4 and 7 give pieces of 4, 3 and 3.
    k.push_back(w.segments);
    for (const int to : k) {
      Wire x = w;
      const P3 p = at(w, static_cast<double>(from) / w.segments),
               q = at(w, static_cast<double>(to) / w.segments);
      x.x1 = p.x; x.y1 = p.y; x.z1 = p.z;
      x.x2 = q.x; x.y2 = q.y; x.z2 = q.z;
      // The outer ends are copied rather than interpolated, since rounding could move them off the
      // ends of wires they meet.
      if (from == 0) x.x1 = w.x1, x.y1 = w.y1, x.z1 = w.z1;
      if (to == w.segments) x.x2 = w.x2, x.y2 = w.y2, x.z2 = w.z2;
      x.segments = to - from;
      out.push_back(x);
      from = to;
    }
  }
  // Pieces take their wire's place in the list, in order, which is what lets finish give their
  // segments the same numbers as before.
  wires_ = std::move(out);
}

// Ends the geometry, with LINE used for its messages. Splitting must come before numbering,
// because first_segment is set per piece.
std::vector<Wire> GeometryBuilder::finish(int line) {
  if (tapered_)
    refuse(file_, line, "GE",
           "the GW card of line " + std::to_string(taper_.line) +
               " has radius 0, so a GC card giving its taper must follow it");
  if (wires_.empty()) refuse(file_, line, "GE", "the deck has no GW wire");
  if (model_ == Model::SEGMENTS) split_crossings();
  std::map<int, int> next;   // tag -> the number of its next segment
  for (Wire& w : wires_) {
    // Starts at 1 for a new tag and otherwise continues its count. Tag 1 with 4 segments, tag 2
    // with 3, then tag 1 with 5 get first segments 1, 1 and 5.
    int& n = next.try_emplace(w.tag, 1).first->second;
    w.first_segment = n;
    n += w.segments;
  }
  return wires_;
}

}  // namespace kvnec
