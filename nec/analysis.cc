/*
 * Analyses an antenna deck at its frequencies with the korvelin library and writes the outcome as
 * a table, JSON or CSV. The deck becomes either an array of dipoles or a structure of segmented
 * wires, both in wavelengths; analyse_deck runs it, converts the answers back to metres and hands
 * each result to a callback as a FreqOut. Writer turns these records into text one by one: its
 * constructor writes the head, add a result, finish whatever has to wait for the end. Report joins
 * the writers of several runs into one output and needs begin before add.
 */
#include "nec/analysis.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>

#include "api/korvelin.h"
#include "nec/spool.h"
#include "nec/touchstone.h"

namespace kvnec {

namespace {

// F must consume exactly one double. The text is cut at 63 characters, which a huge value in fixed
// form can exceed; cell() still finds it too wide for its column and changes to the exponent form.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

std::string fmti(const char* f, int v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

// Only the radius is scaled here, so dipoles_at has to deliver positions and orientation vectors
// already in wavelengths. A deck in free space leaves the ground at the library's default.
korvelin::Array array_at(const Deck& deck, double f) {
  korvelin::Array a;
  a.units = korvelin::Units::wavelengths;
  a.frequency_mhz = f;
  for (const Dipole& d : dipoles_at(deck, f))
    a.dipoles.push_back({{d.x, d.y, d.z}, {d.ux, d.uy, d.uz}});
  a.radius = deck.radius() / (C_NEC / f);
  for (const Source& s : deck.sources) a.feeds.push_back({s.wire, s.volts});
  // Loads on one wire act in series, so their impedances at F are added before the library sees
  // them: 10 ohm and 5 + 3j ohm on the same wire become one load of 15 + 3j ohm.
  std::map<int, std::complex<double>> z;
  for (const Load& l : deck.loads) z[l.wire] += l.impedance(f);
  for (const auto& [w, zl] : z) a.loads.push_back(korvelin::Load::impedance(w, zl));
  if (deck.ground.kind == GroundCard::PERFECT) {
    a.ground.kind = korvelin::Ground::Kind::perfect;
  } else if (deck.ground.kind == GroundCard::REAL) {
    a.ground = {korvelin::Ground::Kind::real, deck.ground.eps_r, deck.ground.sigma};
  }
  return a;
}

namespace {

// The library's wire structure for the deck at f, in wavelengths of NEC-2's wavelength: every
// wire cut at its NEC-2 segment centres, the sources and loads on those centres (the loads
// of one segment added in series, evaluated at f).
korvelin::WireStructure structure_at(const Deck& deck, double f) {
  // Every length below is divided by this wavelength, and analyse_deck multiplies the returned
  // coordinates by the same C_NEC / f. The two must stay equal, or positions would not come back
  // as the deck gave them.
  const double lam = C_NEC / f;
  korvelin::WireStructure st;
  st.units = korvelin::Units::wavelengths;
  st.frequency_mhz = f;
  st.radius = deck.radius() / lam;
  for (const Wire& w : deck.wires) {
    korvelin::Wire x;
    x.a = {w.x1 / lam, w.y1 / lam, w.z1 / lam};
    x.b = {w.x2 / lam, w.y2 / lam, w.z2 / lam};
    x.radius = w.radius / lam;
    x.segments = w.segments;
    x.conductivity = w.conductivity;
    x.segment_centres = true;
    st.wires.push_back(x);
  }
  // The centre of segment K as a fraction of the wire's length. K counts from 1 on this wire while
  // WIRE is an index from 0: with 5 segments, K = 1 gives 0.1, K = 3 gives 0.5 and K = 5 gives
  // 0.9.
  auto at = [&](int wire, int k) {
    return (k - 0.5) / deck.wires[static_cast<std::size_t>(wire)].segments;
  };
  for (const Source& s : deck.sources) st.feeds.push_back({s.wire, at(s.wire, s.segment), s.volts});
  // Keyed by wire and segment, so loads on different segments of one wire stay separate, unlike in
  // array_at.
  std::map<std::pair<int, int>, std::complex<double>> z;
  for (const Load& l : deck.loads) z[{l.wire, l.segment}] += l.impedance(f);
  for (const auto& [ws, zl] : z) {
    korvelin::WireLoad x;
    x.wire = ws.first;
    x.position = at(ws.first, ws.second);
    x.kind = korvelin::WireLoad::Kind::impedance;
    x.z = zl;
    st.loads.push_back(x);
  }
  for (const Network& n : deck.networks) {
    korvelin::WireNetwork x;
    x.kind = n.kind == Network::TWO_PORT ? korvelin::WireNetwork::Kind::admittance
                                         : korvelin::WireNetwork::Kind::transmission_line;
    x.wire1 = n.wire1;
    x.position1 = at(n.wire1, n.segment1);
    x.wire2 = n.wire2;
    x.position2 = at(n.wire2, n.segment2);
    if (n.kind == Network::TRANSMISSION_LINE) {
      x.z0 = n.z0;
      x.length = n.length / lam;   // 0 stays 0: the distance between the ports
      x.velocity_factor = 1.0;     // a NEC-2 line's length is its electrical length in air
      x.crossed = n.crossed;
      x.shunt1 = n.shunt1;
      x.shunt2 = n.shunt2;
    } else {
      x.y11 = n.y11;
      x.y12 = n.y12;
      x.y22 = n.y22;
    }
    st.networks.push_back(x);
  }
  if (deck.ground.kind == GroundCard::PERFECT) {
    st.ground.kind = korvelin::Ground::Kind::perfect;
  } else if (deck.ground.kind == GroundCard::REAL) {
    st.ground = {korvelin::Ground::Kind::real, deck.ground.eps_r, deck.ground.sigma};
  }
  return st;
}

// The directions of incidence of a plane wave, theta inner, as NEC-2 steps them.
std::vector<korvelin::Direction> incidences(const PlaneWaveCard& p) {
  std::vector<korvelin::Direction> out;
  // A count below one is raised to one, so the list is never empty. Starting at (0, 0) with 3
  // steps of 30 in theta and 2 of 90 in phi, the order is (0, 0), (30, 0), (60, 0), (0, 90), (30,
  // 90), (60, 90).
  for (int j = 0; j < std::max(p.n_phi, 1); ++j)
    for (int i = 0; i < std::max(p.n_theta, 1); ++i)
      out.push_back({p.theta + i * p.d_theta, p.phi + j * p.d_phi});
  return out;
}

// The deck's plane wave arriving from D, 1 V/m peak (V per wavelength: the structure's unit).
korvelin::PlaneWave plane_wave_at(const PlaneWaveCard& p, korvelin::Direction d, double lam) {
  korvelin::PlaneWave w;
  w.theta = d.theta;
  w.phi = d.phi;
  w.eta = p.eta;
  w.polarisation = p.type == 2   ? korvelin::PlaneWave::Polarisation::right
                   : p.type == 3 ? korvelin::PlaneWave::Polarisation::left
                                 : korvelin::PlaneWave::Polarisation::linear;
  w.axial_ratio = p.type == 1 ? 0.0 : p.axial_ratio;
  // At a wavelength of 2 m, for example, 1 V/m is 2 V per wavelength.
  w.amplitude = lam;
  return w;
}

// A message of the segment model with every "wire N [i]" named by the line of its card and
// its tag (and its segments along the tag, when the tag has other wires).
std::string name_wires(const std::string& m, const Deck& deck) {
  std::string out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t q = m.find("wire ", p);
    if (q == std::string::npos) break;
    std::size_t e = q + 5;
    int n = 0, i = 0;
    bool ok = e < m.size() && std::isdigit(static_cast<unsigned char>(m[e]));
    while (ok && e < m.size() && std::isdigit(static_cast<unsigned char>(m[e])))
      n = std::min(n * 10 + (m[e++] - '0'), 1000000);
    ok = ok && m.compare(e, 2, " [") == 0;
    if (ok) {
      e += 2;
      ok = e < m.size() && std::isdigit(static_cast<unsigned char>(m[e]));
      while (ok && e < m.size() && std::isdigit(static_cast<unsigned char>(m[e])))
        i = std::min(i * 10 + (m[e++] - '0'), 1000000);
      ok = ok && e < m.size() && m[e] == ']' && n == i + 1 &&
           i < static_cast<int>(deck.wires.size());
    }
    if (!ok) {
      // Copies the text through "wire " and resumes behind it, so P moves forward on each pass and
      // the loop ends.
      out += m.substr(p, q + 5 - p);
      p = q + 5;
      continue;
    }
    const Wire& w = deck.wires[static_cast<std::size_t>(i)];
    // A tag of several wires (an arc, a helix, a taper, copies): the wire's segments too.
    int of_tag = 0;
    for (const Wire& v : deck.wires) of_tag += v.tag == w.tag;
    // Segments are numbered on along the tag: a wire with first_segment 4 and 3 segments covers 4
    // to 6.
    const int last = w.first_segment + w.segments - 1;
    out += m.substr(p, q - p) + "the card of line " + std::to_string(w.line) + " (tag " +
           std::to_string(w.tag);
    if (of_tag > 1)
      out += w.segments == 1 ? ", segment " + std::to_string(w.first_segment)
                             : ", segments " + std::to_string(w.first_segment) + " to " +
                                   std::to_string(last);
    out += ")";
    p = e + 1;
  }
  return out + m.substr(p);
}

}  // namespace

korvelin::WireStructure deck_structure_at(const Deck& deck, double f) { return structure_at(deck, f); }

std::string ground_text(const GroundCard& g) {
  switch (g.kind) {
    case GroundCard::FREE:
      return "In free space.";
    case GroundCard::PERFECT:
      return "Over a perfect ground (GN 1): the upper half-space only.";
    case GroundCard::REAL:
      break;
  }
  return "Over a real ground (GN " + std::to_string(g.type) + ", eps_r " + fmt("%g", g.eps_r) +
         ", sigma " + fmt("%g", g.sigma) +
         " S/m): currents and impedances as over a perfect ground, the pattern with the "
         "Fresnel reflection coefficients; the upper half-space only.";
}

// Zero, negative and NaN gains all fail the comparison and get the floor value, so the logarithm
// is taken of positive numbers only. Code that must tell a failed result from a zero gain has to
// test for NaN before calling this.
double dbi(double g) { return g > 0.0 ? 10.0 * std::log10(g) : -999.99; }

void analyse_deck(const Deck& deck, double z0, const std::string& name,
                  const std::function<void(const FreqOut&)>& each) {
  analyse_deck(deck, z0, name, false, each);
}

// The number of results analyse_deck delivers for a segment deck: 3 frequencies and a wave of 4
// theta by 2 phi steps give 3 * 4 * 2 = 24. Counts below one are raised to one as in incidences();
// if the two rules differed, the progress total would be wrong.
long results_of(const Deck& deck) {
  const long n = static_cast<long>(deck.frequencies.size());
  if (!deck.plane_wave) return n;
  return n * std::max(deck.plane_wave->n_theta, 1) * std::max(deck.plane_wave->n_phi, 1);
}

// Calls EACH once per frequency and, under a plane wave, once per direction of incidence within
// it. A result that fails carries its reason in error and the run goes on. The same FreqOut is
// reused for the next result, so a callback must copy what it wants to keep.
void analyse_deck(const Deck& deck, double z0, const std::string& name, bool currents,
                  const std::function<void(const FreqOut&)>& each) {
  const bool SEG = deck.model == Model::SEGMENTS;
  // A plane wave excites the segment model only, so a dipole deck without sources is refused even
  // if it has one.
  const bool WAVE = SEG && deck.plane_wave.has_value();
  if (deck.sources.empty() && !WAVE)
    throw AnalysisError(name + ": the deck has no EX card: nothing is fed");
  korvelin::Options opt;
  opt.sphere = true;
  opt.z0 = z0;
  for (const Direction& d : deck.directions) opt.directions.push_back({d.theta, d.phi});
  // The near-field points of every NE and NH card, in order.
  std::vector<std::array<double, 3>> points;
  // For each point, the index of the card it came from. The library returns the fields as one flat
  // list, and this is how a field finds the line and kind of its card again.
  std::vector<std::size_t> card_of;
  if (SEG)
    for (std::size_t c = 0; c < deck.near_fields.size(); ++c)
      for (const std::array<double, 3>& p : deck.near_fields[c].points()) {
        points.push_back(p);
        card_of.push_back(c);
      }
  // Without a wave the list holds one default direction, which makes the inner loop below run
  // exactly once per frequency.
  const std::vector<korvelin::Direction> waves =
      WAVE ? incidences(*deck.plane_wave) : std::vector<korvelin::Direction>(1);
  korvelin::Analyser an;
  korvelin::Result r;
  FreqOut o;
  opt.keep_matrix = false;
  for (double f : deck.frequencies) {
    const double lam = C_NEC / f;
    // The points are fixed in metres, so their values in wavelengths change with frequency and the
    // list is rebuilt each time.
    opt.near_field_points.clear();
    for (const std::array<double, 3>& p : points)
      opt.near_field_points.push_back({p[0] / lam, p[1] / lam, p[2] / lam});
    korvelin::WireStructure st;
    // The structure depends on frequency alone; between directions of incidence only its plane
    // wave is replaced.
    if (SEG) st = structure_at(deck, f);
    for (const korvelin::Direction& inc : waves) {
      // Must be cleared for each result: the lists grow by push_back and input_power by addition,
      // so anything left over would be mixed into the next one.
      o = FreqOut{};
      o.f_mhz = f;
      o.plane_wave = WAVE;
      o.incidence_theta = inc.theta;
      o.incidence_phi = inc.phi;
      if (SEG) {
        if (WAVE) st.plane_wave = plane_wave_at(*deck.plane_wave, inc, lam);
        r = korvelin::analyse(st, opt);
      } else {
        an.analyse(array_at(deck, f), opt, r);
      }
      // The loops below pair feeds with deck.sources and near fields with points by index, so a
      // successful analysis that returned a different number of either is reported as an error
      // instead of being read.
      if (r.status == korvelin::Status::ok && SEG && r.near_fields.size() != points.size())
        o.error = "the near field was computed at " + std::to_string(r.near_fields.size()) +
                  " of the " + std::to_string(points.size()) + " points of the NE and NH cards";
      else if (r.status == korvelin::Status::ok && r.feeds.size() != deck.sources.size())
        o.error = "the analysis gave " + std::to_string(r.feeds.size()) +
                  " feed results for the " + std::to_string(deck.sources.size()) + " sources";
      if (r.status != korvelin::Status::ok)
        o.error = SEG ? name_wires(r.message, deck) : r.message;
      if (!o.error.empty()) {
        each(o);
        // The callback still receives the failed result, so that a writer can give it a row of its
        // own.
        continue;
      }
      for (std::size_t k = 0; k < r.feeds.size(); ++k) {
        const korvelin::FeedResult& fr = r.feeds[k];
        const Wire& w = deck.wires[static_cast<std::size_t>(fr.dipole)];
        // The library's index counts from 0, the reported wire from 1. The segment is given along
        // the tag: a source on segment 2 of a wire whose first_segment is 4 is reported as 4 + 2 -
        // 1 = 5.
        o.feeds.push_back({fr.dipole + 1, w.tag, fr.impedance, fr.swr, fr.power,
                           w.first_segment + deck.sources[k].segment - 1});
        o.input_power += fr.power;
      }
      if (SEG && currents) {
        for (const korvelin::SegmentCurrent& c : r.segment_currents) {
          CurrentOut x;
          x.wire = c.wire + 1;
          x.tag = deck.wires[static_cast<std::size_t>(c.wire)].tag;
          // Two pointer lists in the same order, so that one loop converts the start, centre and
          // end from wavelengths to metres.
          const korvelin::Vec3* p[3] = {&c.start, &c.centre, &c.end};
          double* q[3] = {x.start, x.centre, x.end};
          for (int k = 0; k < 3; ++k) {
            q[k][0] = p[k]->x * lam;
            q[k][1] = p[k]->y * lam;
            q[k][2] = p[k]->z * lam;
          }
          x.i_start = c.i_start;
          x.i_centre = c.i_centre;
          x.i_end = c.i_end;
          o.currents.push_back(x);
        }
      }
      // Points were gathered card by card, so the fields of one card stay together in the output;
      // table_row relies on this for its headings.
      for (std::size_t k = 0; k < r.near_fields.size() && k < points.size(); ++k) {
        const korvelin::NearField& n = r.near_fields[k];
        const NearFieldCard& card = deck.near_fields[card_of[k]];
        NearFieldOut x;
        x.magnetic = card.magnetic;
        x.line = card.line;
        for (int c = 0; c < 3; ++c) x.point[c] = points[k][static_cast<std::size_t>(c)];
        // Per wavelength, the structure's unit, to per metre.
        const std::complex<double> e[3] = {n.ex, n.ey, n.ez}, h[3] = {n.hx, n.hy, n.hz};
        for (int c = 0; c < 3; ++c) x.v[c] = (card.magnetic ? h[c] : e[c]) / lam;
        o.near_fields.push_back(x);
      }
      o.max_gain_dbi = dbi(r.d);
      // The grid's phi runs to 360, the same meridian as 0; at the poles every phi is the
      // same direction.
      o.theta_max = r.theta_max;
      o.phi_max = r.theta_max == 0.0 || r.theta_max == 180.0 ? 0.0
                  : r.phi_max >= 360.0                        ? r.phi_max - 360.0
                                                              : r.phi_max;
      // The opposite direction of a grid point is a grid point: theta -> 180 - theta,
      // phi -> phi + 180; over a ground, where nothing radiates below the horizon, the
      // opposite azimuth at the same elevation.
      const int i = static_cast<int>(std::lround(r.theta_max / 5.0));
      const int j = static_cast<int>(std::lround(r.phi_max / 5.0));
      const double back = r.gain_at(r.hemisphere ? i : 36 - i, (j + 36) % 72);
      // With nothing radiated backwards the ratio is infinite; json_row writes that as null.
      o.front_to_back_db = back > 0.0 ? 10.0 * std::log10(r.d / back) : INFINITY;
      o.radiated_fraction = r.radiated_fraction;
      for (const std::string& w : r.warnings)
        o.warnings.push_back(SEG ? name_wires(w, deck) : w);
      for (const korvelin::DirectionResult& d : r.directions) o.gains.push_back(d.gain);
      each(o);
    }
  }
}

// Collects the results in a vector. Unlike the callback form it throws at the first failed result,
// naming the frequency, so a vector that is returned holds successful results only.
std::vector<FreqOut> analyse_deck(const Deck& deck, double z0, const std::string& name,
                                  const std::function<void(int, int)>& progress) {
  std::vector<FreqOut> out;
  const int total = static_cast<int>(results_of(deck));
  // The lambda takes one FreqOut and so selects the callback overload; it does not fit this
  // function's two-integer progress parameter.
  analyse_deck(deck, z0, name, [&](const FreqOut& f) {
    if (!f.error.empty()) {
      std::ostringstream m;
      m << name << ": at " << f.f_mhz << " MHz: " << f.error;
      throw AnalysisError(m.str());
    }
    out.push_back(f);
    // An empty progress function is allowed. The number passed counts the results stored so far,
    // this one included.
    if (progress) progress(static_cast<int>(out.size()), total);
  });
  return out;
}

namespace {

// V as the printf format F gives it, in a column of WIDTH characters with a blank before it
// (FIRST: the first column of a line, which needs none); when the fixed form does not fit,
// the exponent form with as many digits as fit.
std::string cell(const char* f, int width, double v, bool first = false) {
  // For example, 1234567.891 as "%10.3f" takes 11 characters in a column of 10, so it becomes "
  // 1.235e+06", which fits with its blank.
  std::string s = fmt(f, v);
  auto fits = [&] {
    return static_cast<int>(s.size()) < width ||
           (static_cast<int>(s.size()) == width && (first || s[0] == ' '));
  };
  // Digits after the point are given up one at a time, from 3 to 0. If even none is too wide, the
  // last attempt is returned: the column then grows, but the number is not cut.
  for (int digits = 3; !fits() && digits >= 0; --digits) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*e", width, digits, v);
    s = b;
  }
  return s;
}

}  // namespace

struct Writer::State {
  Format format;
  // Held by reference: the deck must outlive the writer, whose later rows and closing sections
  // still read its wires, sources and directions.
  const Deck& deck;
  double z0;
  std::string name;
  Sink sink;
  Part part;
  Spool kept;                 // the table: f, radiated fraction (and a plane wave's
                              // incidence) and the RP gains per result
  Spool sections;             // the table: the text of the currents' and near fields' sections
  std::size_t count = 0;      // results added
  bool keep = false;
  bool seg = false;           // the segment model's layout
  bool wave = false;          // a plane wave's layout
  std::vector<int> csv_index; // CSV: the deck's direction in each gain column (-1: none)
  // wave is computed from seg, so seg has to stay declared before it; members are initialised in
  // the order of their declaration.
  State(Format fm, const Deck& d, double z, const std::string& n, Sink s, std::size_t memory,
        const Part& p)
      : format(fm), deck(d), z0(z), name(n), sink(std::move(s)), part(p), kept(memory),
        sections(memory), seg(d.model == Model::SEGMENTS),
        wave(seg && d.plane_wave.has_value()) {}
  // The doubles that precede the gains in a kept record. table_row writes and table_sections reads
  // with this size, so an added head value must be changed in both places.
  std::size_t head_size() const { return wave ? 4 : 2; }
  void table_head();
  void table_row(const FreqOut& f);
  void table_end();
  void table_sections();
  void json_head();
  void json_row(const FreqOut& f);
  void csv_head();
  void csv_row(const FreqOut& f);
};

Writer::Writer(Format format, const Deck& deck, double z0, const std::string& name, Sink sink,
               std::size_t memory)
    : Writer(format, deck, z0, name, std::move(sink), memory, Part{}) {}

Writer::Writer(Format format, const Deck& deck, double z0, const std::string& name, Sink sink,
               std::size_t memory, const Part& part)
    : s_(std::make_unique<State>(format, deck, z0, name, std::move(sink), memory, part)) {
  // The head is sent to the sink during construction, so whatever belongs before it in the output
  // must be written before the Writer is made.
  switch (format) {
    case TABLE: s_->table_head(); break;
    case JSON: s_->json_head(); break;
    case CSV: s_->csv_head(); break;
  }
}

// Defined here because destroying the unique_ptr needs the complete type State, which only this
// file defines.
Writer::~Writer() = default;

void Writer::add(const FreqOut& f) {
  switch (s_->format) {
    case TABLE: s_->table_row(f); break;
    case JSON: s_->json_row(f); break;
    case CSV: s_->csv_row(f); break;
  }
  // Raised after the row is written: json_row recognises the first record by a count of 0, and the
  // table later reads back this many records.
  ++s_->count;
}

// To be called once, after the last add. For JSON the closing text depends on the count, since
// json_head stops just before the array: with no result the empty array is written here, otherwise
// only its end.
void Writer::finish() {
  switch (s_->format) {
    case TABLE: s_->table_end(); break;
    case JSON: s_->sink(s_->count == 0 ? "[]\n}\n" : "\n ]\n}\n"); break;
    case CSV: break;
  }
}

namespace {

const char* polarisation_name(int type) {
  return type == 2 ? "right-hand elliptic" : type == 3 ? "left-hand elliptic" : "linear";
}

// " (incidence theta T, phi P)" of a plane wave's result, else nothing.
std::string incidence_text(const FreqOut& f) {
  if (!f.plane_wave) return "";
  return " (incidence theta " + fmt("%g", f.incidence_theta) + ", phi " +
         fmt("%g", f.incidence_phi) + ")";
}

// std::arg returns radians between -pi and pi, so the phase lies between -180 and 180 degrees.
double phase_deg(std::complex<double> v) { return std::arg(v) * 180.0 / std::numbers::pi; }

}  // namespace

void Writer::State::table_head() {
  std::ostringstream o;
  if (seg) {
    // The smallest and largest wire radius; the heading shows a range only when they differ.
    double lo = deck.radius(), hi = deck.radius();
    long nseg = 0;
    for (const Wire& w : deck.wires) {
      lo = std::min(lo, w.radius);
      hi = std::max(hi, w.radius);
      nseg += w.segments;
    }
    o << "Deck " << name << ": " << deck.wires.size() << " wires, " << nseg
      << " segments (the segment model), ";
    if (wave) {
      // The results divided by the frequencies give the directions of incidence per frequency: 24
      // results at 3 frequencies are 8 directions. The lower bound of 1 avoids dividing by zero
      // when the deck has no frequency.
      const PlaneWaveCard& p = *deck.plane_wave;
      o << "a " << polarisation_name(p.type) << " plane wave of 1 V/m (EX " << p.type
        << ") from " << results_of(deck) / std::max<long>(1, static_cast<long>(deck.frequencies.size()))
        << (results_of(deck) == static_cast<long>(deck.frequencies.size()) ? " direction, "
                                                                            : " directions, ");
    } else {
      o << deck.sources.size() << (deck.sources.size() == 1 ? " source, " : " sources, ");
    }
    o << deck.loads.size() << (deck.loads.size() == 1 ? " loaded segment" : " loaded segments");
    if (!deck.networks.empty())
      o << ", " << deck.networks.size()
        << (deck.networks.size() == 1 ? " network" : " networks");
    o << ", radius " << fmt("%.4g", lo);
    if (hi != lo) o << " to " << fmt("%.4g", hi);
    if (wave)
      o << " m; bistatic cross-sections sigma/lambda^2\n";
    else
      o << " m; SWR against " << fmt("%g", z0) << " ohm\n";
    o << ground_text(deck.ground) << "\n\n";
    if (wave)
      o << "   f (MHz)  inc theta  inc phi  max sigma/lambda^2 (dB)  theta    phi\n";
    else
      o << "   f (MHz)   tag   seg   R (ohm)    X (ohm)       SWR   P in (W)  Gmax (dBi)  theta"
           "    phi   F/B (dB)\n";
    sink(o.str());
    // Records are needed after the main table for two sections only, the radiated fractions over a
    // real ground and the gains at the RP directions. When neither applies, table_row keeps
    // nothing.
    keep = deck.ground.kind == GroundCard::REAL || !deck.directions.empty();
    return;
  }
  o << "Deck " << name << ": " << deck.wires.size() << " wires (dipoles), "
    << deck.sources.size() << " fed, " << deck.loads.size() << " loads, radius "
    << fmt("%.4g", deck.radius()) << " m; SWR against " << fmt("%g", z0) << " ohm\n";
  o << ground_text(deck.ground) << "\n\n";
  o << "   f (MHz)  wire   R (ohm)    X (ohm)       SWR   P in (W)  Gmax (dBi)  theta    phi"
       "   F/B (dB)\n";
  sink(o.str());
  keep = deck.ground.kind == GroundCard::REAL || !deck.directions.empty();
}

void Writer::State::table_row(const FreqOut& f) {
  std::string o;
  if (!f.error.empty()) {
    o = cell("%10.4f", 10, f.f_mhz, true);
    if (wave) o += cell("%11.2f", 11, f.incidence_theta) + cell("%9.2f", 9, f.incidence_phi);
    o += "  not analysed: " + f.error + "\n";
  } else if (wave) {
    o = cell("%10.4f", 10, f.f_mhz, true) + cell("%11.2f", 11, f.incidence_theta) +
        cell("%9.2f", 9, f.incidence_phi) + cell("%25.2f", 25, f.max_gain_dbi) +
        cell("%7.0f", 7, f.theta_max) + cell("%7.0f", 7, f.phi_max) + "\n";
  }
  // One line per feed. The frequency and the figures of the whole result, from input power to
  // front-to-back ratio, appear on the first line only. A failed result from analyse_deck has no
  // feeds, so its message line stands alone.
  for (std::size_t k = 0; k < f.feeds.size(); ++k) {
    const FeedOut& e = f.feeds[k];
    o += k == 0 ? cell("%10.4f", 10, f.f_mhz, true) : std::string(10, ' ');
    o += fmti("%6d", seg ? e.tag : e.wire);
    if (seg) o += fmti("%6d", e.segment);
    o += cell("%10.3f", 10, e.z.real()) +
         cell("%11.3f", 11, e.z.imag()) + cell("%10.3f", 10, e.swr);
    if (k == 0) {
      o += cell("%11.4e", 11, f.input_power) + cell("%12.2f", 12, f.max_gain_dbi) +
           cell("%7.0f", 7, f.theta_max) + cell("%7.0f", 7, f.phi_max) +
           cell("%11.2f", 11, f.front_to_back_db);
    }
    o += "\n";
  }
  sink(o);
  // The currents go to the spool and not to the sink, or they would split the rows of the main
  // table; table_end prints them below it.
  if (!f.currents.empty()) {
    std::string c = "\nSegment currents (A) at " + fmt("%.4f", f.f_mhz) + " MHz" +
                    incidence_text(f) +
                    ": at the start, centre and end of every segment, flowing from start "
                    "to end\n"
                    "  wire   tag  point      x (m)      y (m)      z (m)       Re I (A)       "
                    "Im I (A)\n";
    for (const CurrentOut& x : f.currents) {
      const double* p[3] = {x.start, x.centre, x.end};
      const std::complex<double> i[3] = {x.i_start, x.i_centre, x.i_end};
      const char* what[3] = {"start", "centre", "end"};
      for (int k = 0; k < 3; ++k) {
        char b[200];
        std::snprintf(b, sizeof b, "%6d%6d  %-6s", x.wire, x.tag, what[k]);
        c += b;
        c += cell("%11.4f", 11, p[k][0]) + cell("%11.4f", 11, p[k][1]) +
             cell("%11.4f", 11, p[k][2]) + cell("%15.6e", 15, i[k].real()) +
             cell("%15.6e", 15, i[k].imag()) + "\n";
      }
      // Passing the text on in pieces of about 64 KiB keeps the string small however many segments
      // the deck has.
      if (c.size() >= 65536) {
        sections.append(c);
        c.clear();
      }
    }
    sections.append(c);
  }
  // The near fields, a heading per NE or NH card.
  std::string c;
  for (std::size_t k = 0; k < f.near_fields.size(); ++k) {
    const NearFieldOut& x = f.near_fields[k];
    // A change of card line or of field kind starts a new block with its own heading and units.
    // This depends on the points of one card following one another.
    if (k == 0 || x.line != f.near_fields[k - 1].line || x.magnetic != f.near_fields[k - 1].magnetic) {
      const char* u = x.magnetic ? "A/m" : "V/m";
      const char q = x.magnetic ? 'H' : 'E';
      c += std::string("\nNear ") + (x.magnetic ? "magnetic" : "electric") + " field (" + u +
           ") at " + fmt("%.4f", f.f_mhz) + " MHz" + incidence_text(f) + ", the " +
           (x.magnetic ? "NH" : "NE") + " card of line " + std::to_string(x.line) +
           ": peak magnitudes and phases (degrees)\n      x (m)      y (m)      z (m)";
      for (const char* comp : {"x", "y", "z"})
        c += std::string("     |") + q + comp + "| (" + u + ")   phase";
      c += "\n";
    }
    for (int i = 0; i < 3; ++i) c += cell("%11.4f", 11, x.point[i], i == 0);
    for (int i = 0; i < 3; ++i)
      c += cell("%15.4e", 15, std::abs(x.v[i])) + cell("%8.2f", 8, phase_deg(x.v[i]));
    c += "\n";
    if (c.size() >= 65536) {
      sections.append(c);
      c.clear();
    }
  }
  if (!c.empty()) sections.append(c);
  if (!keep) return;
  // NaN marks a failed result in the kept record; table_sections recognises it and prints
  // "failed".
  const double failed = std::nan("");
  const double head[4] = {f.f_mhz, f.error.empty() ? f.radiated_fraction : failed,
                          f.incidence_theta, f.incidence_phi};
  // Every record must have the same length, as table_sections finds values by multiplication
  // alone. A failed result, or one whose number of gains does not match the directions, therefore
  // still stores a full set of NaN gains.
  kept.append(head, head_size() * sizeof(double));
  if (f.error.empty() && f.gains.size() == deck.directions.size()) {
    kept.append(f.gains.data(), f.gains.size() * sizeof(double));
  } else {
    const std::vector<double> none(deck.directions.size(), failed);
    kept.append(none.data(), none.size() * sizeof(double));
  }
}

void Writer::State::table_end() {
  if (keep) table_sections();
  // The segment currents and near fields, frequency after frequency.
  std::string c;
  for (std::size_t p = 0; p < sections.size(); p += c.size()) {
    // Inside the loop at least one byte remains, so c is never empty and P advances by exactly
    // what was copied.
    c.resize(std::min<std::size_t>(sections.size() - p, 65536));
    sections.read(p, c.data(), c.size());
    sink(c);
  }
}

void Writer::State::table_sections() {
  // Lengths are in doubles. With a wave and 3 directions a record has 4 + 3 = 7, so value 5 of
  // record 2, both counted from 0, starts at (2 * 7 + 5) * 8 = 152 bytes for 8-byte doubles.
  const std::size_t nd = deck.directions.size(), hn = head_size(), row = hn + nd;
  auto at = [&](std::size_t f, std::size_t k) {
    double v;
    kept.read((f * row + k) * sizeof(double), &v, sizeof v);
    return v;
  };
  // A value of a frequency that was not analysed.
  auto value = [](const char* form, int width, double v) {
    // The word takes 6 characters, so WIDTH must not be below 6; a width of 10 puts 4 blanks
    // before it.
    return std::isnan(v) ? std::string(static_cast<std::size_t>(width) - 6, ' ') + "failed"
                         : cell(form, width, v);
  };
  // Left out under a plane wave, although table_row stores the value there too.
  if (deck.ground.kind == GroundCard::REAL && !wave) {
    sink("\nRadiated fraction (gain over the hemisphere / 4 pi; the rest is lost in the "
         "ground)\n");
    for (std::size_t f = 0; f < count; ++f)
      sink(cell("%10.4f", 10, at(f, 0), true) + value("%10.4f", 10, at(f, 1)) + "\n");
  }
  if (nd == 0) return;
  sink(wave ? "\nBistatic cross-section sigma/lambda^2 (dB) at the RP directions\n"
            : "\nGain (dBi) at the RP directions\n");
  std::string line = "   theta     phi";
  // There is a column for each result, so the line is handed on whenever it reaches 4096
  // characters and is never built whole.
  for (std::size_t f = 0; f < count; ++f) {
    line += cell("%12.4f", 12, at(f, 0));
    if (line.size() >= 4096) {
          sink(line);
          line.clear();
        }
  }
  sink(line + "\n");
  if (wave) {
    // The direction each column's wave arrives from, theta/phi.
    line = "  from (th/phi) ";
    for (std::size_t f = 0; f < count; ++f) {
      const std::string d = fmt("%g", at(f, 2)) + "/" + fmt("%g", at(f, 3));
      // Right-aligned to 12 characters like the frequencies above: "45/90" gets 7 blanks. A text
      // of 12 or more keeps a single blank, so that it cannot run into its neighbour.
      line += std::string(d.size() < 12 ? 12 - d.size() : 1, ' ') + d;
      if (line.size() >= 4096) {
        sink(line);
        line.clear();
      }
    }
    sink(line + "\n");
  }
  // The rows of the directions in blocks, each block read once per frequency.
  const std::size_t block =
      std::max<std::size_t>(1, std::min<std::size_t>(nd, (std::size_t{1} << 20) / std::max<std::size_t>(count, 1)));
  // Limits the buffer to about a million doubles: 2048 results allow 2^20 / 2048 = 512 directions
  // per block, so 1000 directions are read as 512 and 488. With more than 2^20 results a block is
  // one direction and the buffer grows with the count.
  std::vector<double> g(block * count);
  for (std::size_t k0 = 0; k0 < nd; k0 += block) {
    const std::size_t n = std::min(block, nd - k0);
    for (std::size_t f = 0; f < count; ++f)
      kept.read((f * row + hn + k0) * sizeof(double), &g[f * n], n * sizeof(double));
    for (std::size_t k = 0; k < n; ++k) {
      const Direction& d = deck.directions[k0 + k];
      line = cell("%8.2f", 8, d.theta, true) + cell("%8.2f", 8, d.phi);
      for (std::size_t f = 0; f < count; ++f) {
        // The buffer is packed by N, the size of the present block, not by the full block size;
        // reading and printing must use the same stride for the shorter last block.
        const double v = g[f * n + k];
        // NaN has to be caught before dbi, which would turn it into -999.99 and make a failed
        // result look like a zero gain.
        line += std::isnan(v) ? value("%12.2f", 12, v) : cell("%12.2f", 12, dbi(v));
        if (line.size() >= 4096) {
          sink(line);
          line.clear();
        }
      }
      sink(line + "\n");
    }
  }
}

void Writer::State::json_head() {
  using json = nlohmann::ordered_json;
  json j;
  j["deck"] = name;
  // Only an output of several runs names the run and the card line it ends at.
  if (part.several) {
    j["run"] = deck.run;
    j["run_line"] = deck.run_line;
  }
  if (seg) j["model"] = "segments";
  if (!wave) j["z0_ohm"] = z0;
  j["radius_m"] = deck.radius();
  {
    const GroundCard& g = deck.ground;
    json gj = {{"kind", g.kind == GroundCard::FREE      ? "free_space"
                        : g.kind == GroundCard::PERFECT ? "perfect"
                                                        : "real"}};
    if (g.kind == GroundCard::REAL) {
      gj["eps_r"] = g.eps_r;
      gj["sigma_s_per_m"] = g.sigma;
    }
    j["ground"] = gj;
  }
  json wires = json::array();
  for (const Wire& w : deck.wires) {
    wires.push_back({{"tag", w.tag}, {"segments", w.segments}, {"line", w.line},
                     {"end1_m", {w.x1, w.y1, w.z1}}, {"end2_m", {w.x2, w.y2, w.z2}}});
    // Radius, conductivity and first segment are per-wire data of the segment model; conductivity
    // appears only if positive, and first_segment only if the wire does not begin its tag.
    if (seg) {
      wires.back()["radius_m"] = w.radius;
      if (w.conductivity > 0.0) wires.back()["conductivity_s_per_m"] = w.conductivity;
      if (w.first_segment != 1) wires.back()["first_segment"] = w.first_segment;
    }
  }
  j["wires"] = wires;
  if (seg && !deck.networks.empty()) {
    json nets = json::array();
    for (const Network& n : deck.networks) {
      const Wire& a = deck.wires[static_cast<std::size_t>(n.wire1)];
      const Wire& b = deck.wires[static_cast<std::size_t>(n.wire2)];
      // Ports are given as tag and segment along the tag, converted from the segment on the wire
      // in the same way as the feeds.
      nets.push_back({{"card", n.kind == Network::TWO_PORT ? "NT" : "TL"}, {"line", n.line},
                      {"port1", {{"tag", a.tag}, {"segment", a.first_segment + n.segment1 - 1}}},
                      {"port2", {{"tag", b.tag}, {"segment", b.first_segment + n.segment2 - 1}}}});
    }
    j["networks"] = nets;
  }
  if (wave) {
    const PlaneWaveCard& p = *deck.plane_wave;
    j["plane_wave"] = {{"line", p.line},           {"type", p.type},
                       {"polarisation", polarisation_name(p.type)},
                       {"n_theta", p.n_theta},     {"n_phi", p.n_phi},
                       {"theta_deg", p.theta},     {"phi_deg", p.phi},
                       {"d_theta_deg", p.d_theta}, {"d_phi_deg", p.d_phi},
                       {"eta_deg", p.eta},         {"axial_ratio", p.axial_ratio},
                       {"amplitude_v_per_m", 1.0}};
  }
  json dirs = json::array();
  for (const Direction& d : deck.directions) dirs.push_back({d.theta, d.phi});
  j["rp_directions"] = dirs;
  // Must stay the last member: the text is cut at its empty array so that the records can be
  // written one at a time without holding the whole document.
  j["frequencies"] = json::array();
  // The object as one dump gives it, up to the records of the frequencies: they follow one
  // by one, each indented as a member of the array.
  std::string head = j.dump(1);
  // Removes the two brackets, the newline and the closing brace. json_row opens the array again
  // with its first record, and finish closes both the array and the object.
  head.resize(head.size() - 4);   // "[]\n}"
  sink(head);
}

void Writer::State::json_row(const FreqOut& f) {
  using json = nlohmann::ordered_json;
  // JSON has no infinity, so a gain without a logarithm becomes null here, where the table and CSV
  // show the floor value of dbi.
  auto db = [](double g) { return g > 0.0 ? json(10.0 * std::log10(g)) : json(nullptr); };
  auto c = [](std::complex<double> v) { return json::array({v.real(), v.imag()}); };
  json rec = {{"frequency_mhz", f.f_mhz}};
  if (f.plane_wave) rec["incidence_deg"] = {f.incidence_theta, f.incidence_phi};
  // A record carries an error, the cross-sections of a wave, or feeds and gains, never two of
  // these; currents and near fields are added independently whenever they are present.
  if (!f.error.empty()) {
    rec["error"] = f.error;
  } else if (f.plane_wave) {
    json sig = json::array();
    for (double g : f.gains) sig.push_back(db(g));
    rec["max_sigma_over_lambda2_db"] = f.max_gain_dbi;
    rec["max_direction"] = {f.theta_max, f.phi_max};
    rec["rp_sigma_over_lambda2_db"] = sig;
  } else {
    json feeds = json::array();
    for (const FeedOut& e : f.feeds) {
      feeds.push_back({{"wire", e.wire}, {"tag", e.tag}, {"z", {e.z.real(), e.z.imag()}},
                       {"swr", std::isfinite(e.swr) ? json(e.swr) : json(nullptr)},
                       {"power_w", e.power}});
      if (seg) feeds.back()["segment"] = e.segment;
    }
    json gains = json::array();
    for (double g : f.gains) gains.push_back(db(g));
    rec["feeds"] = feeds;
    rec["input_power_w"] = f.input_power;
    rec["max_gain_dbi"] = f.max_gain_dbi;
    rec["max_direction"] = {f.theta_max, f.phi_max};
    rec["front_to_back_db"] =
        std::isfinite(f.front_to_back_db) ? json(f.front_to_back_db) : json(nullptr);
    rec["radiated_fraction"] = f.radiated_fraction;
    rec["rp_gains_dbi"] = gains;
  }
  if (!f.currents.empty()) {
    json cur = json::array();
    for (const CurrentOut& x : f.currents)
      cur.push_back({{"wire", x.wire}, {"tag", x.tag},
                     {"start_m", {x.start[0], x.start[1], x.start[2]}},
                     {"centre_m", {x.centre[0], x.centre[1], x.centre[2]}},
                     {"end_m", {x.end[0], x.end[1], x.end[2]}},
                     {"i_start_a", c(x.i_start)}, {"i_centre_a", c(x.i_centre)},
                     {"i_end_a", c(x.i_end)}});
    rec["segment_currents"] = cur;
  }
  if (!f.near_fields.empty()) {
    json nf = json::array();
    for (const NearFieldOut& x : f.near_fields) {
      // The keys follow the kind of field: an electric one gives e_v_per_m, e_magnitude_v_per_m
      // and e_phase_deg, a magnetic one h_a_per_m, h_magnitude_a_per_m and h_phase_deg.
      const std::string q = x.magnetic ? "h" : "e", u = x.magnetic ? "_a_per_m" : "_v_per_m";
      json p = {{"card", x.magnetic ? "NH" : "NE"}, {"line", x.line},
                {"point_m", {x.point[0], x.point[1], x.point[2]}}};
      p[q + u] = {c(x.v[0]), c(x.v[1]), c(x.v[2])};
      p[q + "_magnitude" + u] = {std::abs(x.v[0]), std::abs(x.v[1]), std::abs(x.v[2])};
      p[q + "_phase_deg"] = {phase_deg(x.v[0]), phase_deg(x.v[1]), phase_deg(x.v[2])};
      nf.push_back(p);
    }
    rec["near_field"] = nf;
  }
  const std::string text = rec.dump(1);
  // The separator goes before a record, not after it, because at this point it is unknown whether
  // another one follows.
  std::string o = count == 0 ? "[\n  " : ",\n  ";
  // The dump is indented from column 0. Two blanks after each newline bring the later lines to the
  // depth of the first, whose blanks come with the separator.
  for (char ch : text) {
    o += ch;
    if (ch == '\n') o += "  ";
  }
  sink(o);
}

void Writer::State::csv_head() {
  const std::vector<Direction>& cols = part.columns ? *part.columns : deck.directions;
  // The columns may include directions of other runs; -1 leaves the cell empty where this deck
  // does not have one. Angles must match exactly, and of equal directions in the deck the first is
  // used.
  csv_index.assign(cols.size(), -1);
  for (std::size_t k = 0; k < cols.size(); ++k)
    for (std::size_t i = 0; i < deck.directions.size(); ++i)
      if (deck.directions[i].theta == cols[k].theta && deck.directions[i].phi == cols[k].phi) {
        csv_index[k] = static_cast<int>(i);
        break;
      }
  // The index above is needed by every row, so it is filled before this return even when the
  // header line was already written by an earlier run.
  if (!part.head) return;
  std::string o =
      seg ? "frequency_mhz,wire,tag,segment,r_ohm,x_ohm,swr,input_power_w,max_gain_dbi,"
            "theta_max,phi_max,front_to_back_db"
          : "frequency_mhz,wire,tag,r_ohm,x_ohm,swr,input_power_w,max_gain_dbi,theta_max,"
            "phi_max,front_to_back_db";
  if (part.several) o = "run," + o;
  for (const Direction& d : cols)
    o += ",gain_dbi_" + fmt("%g", d.theta) + "_" + fmt("%g", d.phi);
  sink(o + "\n");
}

void Writer::State::csv_row(const FreqOut& f) {
  std::string o;
  auto put = [&o](const std::string& v) {
    o += v;
    o += ',';
  };
  auto gains = [&](const std::vector<double>& g) {
    // Each gain brings its own comma in front, so the text before it must end without one. A cell
    // also stays empty when the result has fewer gains than the index asks for.
    for (int i : csv_index) {
      o += ',';
      if (i >= 0 && static_cast<std::size_t>(i) < g.size())
        o += fmt("%.9g", dbi(g[static_cast<std::size_t>(i)]));
    }
  };
  if (!f.error.empty()) {
    // The source's cells as the deck gives them; the results empty.
    for (const Source& s : deck.sources) {
      const Wire& w = deck.wires[static_cast<std::size_t>(s.wire)];
      if (part.several) put(std::to_string(deck.run));
      put(fmt("%.9g", f.f_mhz));
      put(std::to_string(s.wire + 1));
      put(std::to_string(w.tag));
      if (seg) put(std::to_string(w.first_segment + s.segment - 1));
      // Seven commas separate eight empty cells; the comma before the first was already added by
      // put.
      o += ",,,,,,,";   // r, x, swr, power, gain, theta, phi; then F/B
      gains({});
      o += '\n';
    }
    sink(o);
    return;
  }
  // One line per feed, each repeating the input power, maximum gain and front-to-back ratio of the
  // whole result, so that any line can be read by itself.
  for (const FeedOut& e : f.feeds) {
    if (part.several) put(std::to_string(deck.run));
    put(fmt("%.9g", f.f_mhz));
    put(std::to_string(e.wire));
    put(std::to_string(e.tag));
    if (seg) put(std::to_string(e.segment));
    put(fmt("%.9g", e.z.real()));
    put(fmt("%.9g", e.z.imag()));
    put(fmt("%.9g", e.swr));
    put(fmt("%.9g", f.input_power));
    put(fmt("%.9g", f.max_gain_dbi));
    put(fmt("%g", f.theta_max));
    put(fmt("%g", f.phi_max));
    o += fmt("%.9g", f.front_to_back_db);
    gains(f.gains);
    o += '\n';
  }
  sink(o);
}

Report::Report(Writer::Format format, const std::vector<Deck>& runs,
               const std::vector<double>& z0, const std::string& name, Writer::Sink sink,
               std::size_t memory)
    : format_(format), runs_(runs), z0_(z0), name_(name), sink_(std::move(sink)),
      memory_(memory) {
  // The CSV's gain columns: the directions of every run, first seen first.
  std::set<std::pair<double, double>> seen;
  // The CSV header is written once, before the first row, so the columns of all runs must be known
  // by then. Run 1 with (90, 0) and run 2 with (90, 0) and (90, 180) share two columns.
  for (const Deck& d : runs_)
    for (const Direction& x : d.directions)
      if (seen.insert({x.theta, x.phi}).second) columns_.push_back(x);
  // The list of runs is opened only when there are several; a single run is written as a plain
  // object.
  if (runs_.size() > 1 && format_ == Writer::JSON) sink_("{\n \"runs\": [");
}

Report::~Report() = default;

// Closes the run still open, then starts run K. The order matters, because the end of the previous
// run must reach the output before the heading or separator of the next.
void Report::begin(std::size_t k) {
  if (run_) end_run();
  current_ = k;
  const Deck& d = runs_[k];
  // A run beyond the end of the list gets 50 ohm.
  const double z0 = k < z0_.size() ? z0_[k] : 50.0;
  if (runs_.size() == 1) {
    run_ = std::make_unique<Writer>(format_, d, z0, name_, sink_, memory_);
    started_ = true;
    return;
  }
  Writer::Part part;
  part.several = true;
  part.columns = &columns_;
  // Only the first run begun writes the CSV header line.
  part.head = !started_;
  Writer::Sink sink = sink_;
  if (format_ == Writer::TABLE) {
    sink_(std::string(started_ ? "\n\n" : "") + "Run " + std::to_string(d.run) + " of " +
          std::to_string(runs_.size()) + " (the cards up to line " + std::to_string(d.run_line) +
          ")\n\n");
  } else if (format_ == Writer::JSON) {
    // Each run's object indented as a member of the list.
    sink_(started_ ? ",\n  " : "\n  ");
    // The separator just written already indents the first line of the object; left true from the
    // previous run's last newline, this would indent it twice.
    line_start_ = false;
    // Writes through the member sink_ and not a copy, so that end_run can divert the text. Whether
    // a line has just begun is kept in a member, as one line may arrive in several calls.
    sink = [this](std::string_view s) {
      std::string o;
      for (char c : s) {
        if (line_start_) o += "  ";
        o += c;
        line_start_ = c == '\n';
      }
      sink_(o);
    };
  }
  started_ = true;
  run_ = std::make_unique<Writer>(format_, d, z0, name_, sink, memory_, part);
}

// Needs a begin first: run_ is empty before it, and again after finish.
void Report::add(const FreqOut& f) { run_->add(f); }

void Report::end_run() {
  if (format_ == Writer::JSON && runs_.size() > 1) {
    // The object without its final newline.
    std::string kept;
    Writer::Sink outer = sink_;
    // Catches what finish writes, through the indenting sink set up in begin, so that the last
    // newline can be taken off. A comma or the end of the list can then follow the closing brace
    // directly.
    sink_ = [&kept](std::string_view s) { kept.append(s); };
    run_->finish();
    // Put back before the caught text is written, as sink_ would otherwise append it to itself.
    sink_ = outer;
    if (!kept.empty() && kept.back() == '\n') kept.pop_back();
    sink_(kept);
  } else {
    run_->finish();
  }
  // An empty run_ tells begin and finish that no run is left to close.
  run_.reset();
}

void Report::finish() {
  if (run_) end_run();
  if (runs_.size() > 1 && format_ == Writer::JSON) sink_("\n ]\n}\n");
}

namespace {

// Feeds stored results through the same Writer as a streamed analysis, so both ways give the same
// text.
void write_all(Writer::Format format, std::ostream& o, const Deck& deck,
               const std::vector<FreqOut>& r, double z0, const std::string& name) {
  Writer w(format, deck, z0, name, [&o](std::string_view s) { o << s; });
  for (const FreqOut& f : r) w.add(f);
  w.finish();
}

}  // namespace

void write_table(std::ostream& o, const Deck& deck, const std::vector<FreqOut>& r, double z0,
                 const std::string& name) {
  write_all(Writer::TABLE, o, deck, r, z0, name);
}

void write_json(std::ostream& o, const Deck& deck, const std::vector<FreqOut>& r, double z0,
                const std::string& name) {
  write_all(Writer::JSON, o, deck, r, z0, name);
}

void write_csv(std::ostream& o, const Deck& deck, const std::vector<FreqOut>& r) {
  // The CSV functions use neither the reference impedance nor the name, so the values passed for
  // them do not affect the output.
  write_all(Writer::CSV, o, deck, r, 0.0, "");
}

}  // namespace kvnec
