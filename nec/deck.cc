#include "nec/deck.h"

#include "nec/geometry.h"
#include "nec/symbols.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace kvnec {

namespace {

constexpr double PI = 3.14159265358979323846;

// The thin-wire limits of the kernel (radius, half-length), in wavelengths.
constexpr double MAX_KA = 0.06;    // 2 pi a / lambda
constexpr double MAX_KH = 3.0;     // 2 pi h / lambda, h the half-length of a dipole

// Pairs of crossing wires warned about one by one; the rest are counted.
constexpr int MAX_CROSSINGS_NAMED = 5;

// The values of one card: up to four integers and seven reals, as NEC-2 numbers them.
struct Card {
  std::string name;
  int line = 0;
  int i[4] = {0, 0, 0, 0};
  double f[7] = {0, 0, 0, 0, 0, 0, 0};
  std::string text;   // the rest of a comment card
};

[[noreturn]] void refuse(const std::string& file, int line, const std::string& card,
                         const std::string& why) {
  std::ostringstream m;
  m << file << ":" << line << ": " << card << " card: " << why;
  throw DeckError(m.str());
}

bool parse_int(std::string_view s, int& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A real as Fortran list input takes it: 1, 1., .5, 1E3, 1D3, +1.5e-3.
bool parse_real(std::string_view s, double& v) {
  std::string t(s);
  for (char& c : t)
    if (c == 'd' || c == 'D') c = 'E';
  if (t.empty() || t.size() > 60) return false;
  if (t.front() == '+') t.erase(0, 1);
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

struct Token {
  std::size_t begin, end;   // columns, 0-based, end exclusive
};

// Splits the part of the line after the mnemonic into values.
std::vector<Token> tokens(const std::string& s, bool& comma) {
  std::vector<Token> t;
  comma = false;
  std::size_t k = 2;
  while (k < s.size()) {
    const char c = s[k];
    if (c == ' ' || c == '\t' || c == ',') {
      comma = comma || c == ',';
      ++k;
      continue;
    }
    // A value ends at a separator outside parentheses (an expression may hold blanks there).
    std::size_t e = k;
    int depth = 0;
    while (e < s.size() && (depth > 0 || (s[e] != ' ' && s[e] != '\t' && s[e] != ','))) {
      if (s[e] == '(') ++depth;
      if (s[e] == ')' && depth > 0) --depth;
      ++e;
    }
    t.push_back({k, e});
    k = e;
  }
  return t;
}

// Reads the values of a card of NI integers and NF reals. Geometry cards put their reals
// from column 11 in fields of 10 (I1 3-5, I2 6-10, F1 11-20 ...); the others put two more
// integers first (I3 11-15, I4 16-20) and their reals from column 21. With USED >= 0 only
// the first USED values are read and the rest of the card is ignored, whatever it holds.
Card parse_card_as(const std::string& s, int line, int ni, int nf, const std::string& file,
                   int used, const SymbolTable* table, bool free_field) {
  Card c;
  c.name = s.substr(0, 2);
  c.line = line;
  bool comma = false;
  std::vector<Token> t = tokens(s, comma);
  std::vector<std::pair<std::size_t, std::size_t>> fields;   // column ranges
  fields.push_back({2, 5});
  fields.push_back({5, 10});
  std::size_t col = 10;
  for (int k = 2; k < ni; ++k, col += 5) fields.push_back({col, col + 5});
  for (int k = 0; k < nf; ++k, col += 10) fields.push_back({col, col + 10});
  const int nfield = ni + nf;

  // Fixed columns when no field holds a blank between two characters: values may then
  // touch one another (0.5000000-0.2500000), as fixed-column writers leave them.
  bool fixed = !free_field && !comma && s.find('\t') == std::string::npos &&
               s.size() <= fields[nfield - 1].second;
  std::vector<Token> fv;     // the values of the fields in fixed columns
  std::vector<int> where;    // their fields
  for (int f = 0; fixed && f < nfield; ++f) {
    std::size_t b = std::min(fields[f].first, s.size()), e = std::min(fields[f].second, s.size());
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    if (b == e) continue;
    if (s.find(' ', b) < e) fixed = false;
    fv.push_back({b, e});
    where.push_back(f);
  }
  // A value in a later field with the first one blank (GN      -1) is how free-field
  // writers align their cards, not a fixed-column card with I1 left out.
  if (fixed && !where.empty() && where[0] != 0) fixed = false;
  if (fixed) {
    t = fv;
  } else {
    // Trailing zeros past the card's fields carry nothing (some writers pad every card).
    while (static_cast<int>(t.size()) > nfield) {
      double z = 1.0;
      const std::string_view v(s.data() + t.back().begin, t.back().end - t.back().begin);
      if (!parse_real(v, z) || z != 0.0) break;
      t.pop_back();
    }
    if (used >= 0) t.resize(std::min(t.size(), static_cast<std::size_t>(used)));
    if (static_cast<int>(t.size()) > nfield) {
      std::ostringstream m;
      m << "has " << t.size() << " values; it takes at most " << nfield;
      refuse(file, line, c.name, m.str());
    }
    where.clear();
    for (std::size_t k = 0; k < t.size(); ++k) where.push_back(static_cast<int>(k));
  }
  for (std::size_t k = 0; k < t.size(); ++k) {
    const int f = where[k];
    if (used >= 0 && f >= used) continue;
    const std::string_view v(s.data() + t[k].begin, t[k].end - t[k].begin);
    bool ok;
    std::ostringstream what;
    if (f < ni) {
      ok = parse_int(v, c.i[f]);
      what << "I" << f + 1 << " must be an integer";
    } else {
      ok = parse_real(v, c.f[f - ni]);
      what << "F" << f - ni + 1 << " must be a finite number";
    }
    if (!ok && table && is_expression(v)) {
      // An expression of the deck's symbols; an integer field takes an integral value. In a
      // deck without symbols a value that is not one is named as a number expected.
      double x = 0;
      try {
        x = evaluate(v, *table);
      } catch (const ExpressionError& e) {
        if (table->empty())
          refuse(file, line, c.name, what.str() + ", found '" + std::string(v) + "'");
        refuse(file, line, c.name, what.str().substr(0, what.str().find(' ')) + " " + e.what());
      }
      if (f < ni) {
        const double r = std::nearbyint(x);
        if (std::fabs(x - r) > 1.0E-9 * std::max(1.0, std::fabs(r)) || std::fabs(r) > 1.0E9) {
          std::ostringstream m;
          m.precision(17);
          m << what.str() << ", found '" << v << "' = " << x;
          refuse(file, line, c.name, m.str());
        }
        c.i[f] = static_cast<int>(r);
      } else {
        c.f[f - ni] = x;
      }
      ok = true;
    }
    if (!ok) refuse(file, line, c.name, what.str() + ", found '" + std::string(v) + "'");
  }
  return c;
}

// The same, in fixed columns where the card allows it; a card whose fixed columns do not
// hold valid values (GN  -1: a sign in one field, its digit in the next) is read free-field
// when that reading is valid, as free-field readers take it.
Card parse_card(const std::string& s, int line, int ni, int nf, const std::string& file,
                int used = -1, const SymbolTable* table = nullptr) {
  try {
    return parse_card_as(s, line, ni, nf, file, used, table, false);
  } catch (const DeckError&) {
    try {
      return parse_card_as(s, line, ni, nf, file, used, table, true);
    } catch (const DeckError&) {
    }
    throw;
  }
}

// The frequencies of an FR card, NEC-2's way: each the previous plus (I1 = 0) or times
// (I1 = 1) the step, all positive. The caller has bounded the count.
std::vector<double> fr_sweep(const Card& c, int count, const std::string& name) {
  std::vector<double> fs;
  double f = c.f[0];
  for (int k = 0; k < count; ++k) {
    if (k > 0) f = c.i[0] == 1 ? f * c.f[1] : f + c.f[1];
    if (!(f > 0.0) || !std::isfinite(f)) {
      std::ostringstream e;
      e << "frequency " << k + 1 << " of the sweep is " << f << " MHz; it must be positive";
      refuse(name, c.line, c.name, e.str());
    }
    fs.push_back(f);
  }
  return fs;
}

// The NTH x NPH directions of an RP card appended to OUT: phi outer, theta inner, each angle
// stepped from the previous one, as NEC-2 does.
void rp_directions(const Card& c, int nth, int nph, std::vector<Direction>& out) {
  const bool sphere = nth == 37 && nph == 73 && c.f[0] == 0.0 && c.f[1] == 0.0 &&
                      c.f[2] == 5.0 && c.f[3] == 5.0;
  double ph = c.f[1];
  for (int p = 0; p < nph; ++p) {
    if (p > 0) ph += c.f[3];
    double th = c.f[0];
    for (int t = 0; t < nth; ++t) {
      if (t > 0) th += c.f[2];
      out.push_back({th, ph, sphere});
    }
  }
}

// The ground of a GN card of type TYPE (-1, 0, 1 or 2; the caller has checked it).
GroundCard ground_card(const Card& c, int type, const std::string& name) {
  const int line = c.line;
  const std::string& cn = c.name;
  GroundCard g;
  g.type = type;
  g.line = line;
  if (type != -1 && c.i[1] != 0)
    refuse(name, line, cn, "a radial wire ground screen (NRADL = " + std::to_string(c.i[1]) +
                               ") is not supported");
  if (type == 1) {
    g.kind = GroundCard::PERFECT;
  } else if (type == 0 || type == 2) {
    g.kind = GroundCard::REAL;
    g.eps_r = c.f[0];
    g.sigma = c.f[1];
    if (c.f[2] != 0.0 || c.f[3] != 0.0 || c.f[4] != 0.0 || c.f[5] != 0.0)
      refuse(name, line, cn, "a second ground medium (F3 to F6) is not supported");
    if (!(g.eps_r >= 1.0))
      refuse(name, line, cn, "the relative permittivity EPSE (F1) must be at least 1");
    if (g.sigma < 0.0)
      refuse(name, line, cn,
             "a negative SIG (F2), a fixed complex permittivity, is not supported; give the "
             "conductivity in S/m");
  }
  return g;
}

// Why a card the array model cannot represent is refused.
const std::map<std::string, std::string>& refused_cards() {
  static const std::map<std::string, std::string> m = {
      {"GF", "a numerical Green's function file is not supported"},
      {"SP", "surface patches are not supported"},
      {"SM", "surface patches are not supported"},
      {"SC", "surface patches are not supported"},
      {"TL", "transmission lines are not supported"},
      {"NT", "two-port networks are not supported"},
      {"NE", "near fields are not supported"},
      {"NH", "near fields are not supported"},
      {"EK", "the extended thin-wire kernel is not supported"},
      {"KH", "the interaction approximation range is not supported"},
      {"CP", "coupling calculations are not supported"},
      {"PQ", "printing of charge densities is not supported"},
      {"PT", "printing control of currents is not supported"},
      {"NX", "only one structure per deck is supported"},
      {"WG", "numerical Green's function files are not supported"},
      {"GD", "a second ground medium (additional ground parameters) is not supported"},
  };
  return m;
}

// Cards of the table above that the segment model reads.
const std::set<std::string>& handled_cards() {
  static const std::set<std::string> m = {"TL", "NT", "NE", "NH", "EK",
                                          "KH", "CP", "PQ", "PT", "WG"};
  return m;
}

// Why a deck asking for too many gains is refused.
std::string gains_why(long frequencies, long directions) {
  return std::to_string(frequencies) + " frequencies and " + std::to_string(directions) +
         " RP directions ask for " + std::to_string(frequencies * directions) +
         " gains; a deck may ask for at most " + std::to_string(MAX_GAINS);
}

}  // namespace

std::complex<double> Load::impedance(double f_mhz) const {
  const double w = 2.0 * PI * f_mhz * 1.0E6;
  const std::complex<double> j(0.0, 1.0);
  // Per metre: each element's value times the segment's length.
  const double k = kind == SERIES_PER_METRE || kind == PARALLEL_PER_METRE ? length : 1.0;
  const double R = r * k, L = l * k, C = c * k;
  switch (kind) {
    case SERIES_RLC:
    case SERIES_PER_METRE: {
      std::complex<double> z(R, w * L);
      if (C != 0.0) z += 1.0 / (j * w * C);
      return z;
    }
    case PARALLEL_RLC:
    case PARALLEL_PER_METRE: {
      std::complex<double> y(0.0, 0.0);
      if (R != 0.0) y += 1.0 / R;
      if (L != 0.0) y += 1.0 / (j * w * L);
      if (C != 0.0) y += j * w * C;
      return 1.0 / y;   // no element at all: an open circuit (infinite)
    }
    case IMPEDANCE:
      return {r, l};
  }
  return {0.0, 0.0};
}

namespace {

// The lines of TEXT as (first, end) offsets, each without its end (LF, CR LF or CR).
std::vector<std::pair<std::size_t, std::size_t>> line_spans(std::string_view text,
                                                            const std::string& name) {
  if (text.size() > MAX_DECK_BYTES)
    throw DeckError(name + ": " + std::to_string(text.size()) + " bytes, larger than the " +
                    std::to_string(MAX_DECK_BYTES) + " bytes a deck may have");
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t b = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char ch = text[k];
    if (ch == '\n' || ch == '\r') {
      out.push_back({b, k});
      if (ch == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
      b = k + 1;
    }
  }
  if (b < text.size()) out.push_back({b, text.size()});
  return out;
}

// A card as read: the line without its end-of-card comment (4nec2's ', or !) and trailing
// blanks; empty for a blank line or a line that is all comment. Comment cards (CM, CE) keep
// their text whole.
std::string card_text(std::string_view raw) {
  std::string s(raw);
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  if (b < s.size() && (s[b] == '\'' || s[b] == '!')) return {};
  const bool comment = s.size() >= 2 && (s[0] == 'C' || s[0] == 'c') &&
                       (s[1] == 'M' || s[1] == 'm' || s[1] == 'E' || s[1] == 'e');
  if (!comment) {
    const std::size_t q = s.find_first_of("'!");
    if (q != std::string::npos) s.erase(q);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Whether S (a card as read) is an SY card.
bool sy_card(const std::string& s) {
  return s.size() >= 2 && (s[0] == 'S' || s[0] == 's') && (s[1] == 'Y' || s[1] == 'y') &&
         (s.size() == 2 || s[2] == ' ' || s[2] == '\t' || s[2] == ',');
}

// The symbols of a deck as its SY cards define them, in order; a name in OVERRIDES takes the
// value given there in place of its expression.
struct SymbolReader {
  const std::string& file;
  const std::map<std::string, double>& overrides;
  SymbolTable table;
  std::vector<Symbol> list;
  SymbolTable given;   // OVERRIDES by key

  SymbolReader(const std::string& f, const std::map<std::string, double>& o)
      : file(f), overrides(o) {
    for (const auto& [n, v] : o) given[symbol_key(n)] = v;
  }
  void read(const std::string& s, int line) {
    std::vector<Assignment> as;
    try {
      as = assignments(std::string_view(s).substr(2));
    } catch (const ExpressionError& e) {
      refuse(file, line, "SY", e.what());
    }
    if (as.empty()) refuse(file, line, "SY", "expected NAME=EXPRESSION");
    for (const Assignment& a : as) {
      const std::string key = symbol_key(a.name);
      Symbol sym{a.name, a.expression, 0.0, line};
      if (const auto g = given.find(key); g != given.end()) {
        sym.value = g->second;
      } else {
        try {
          sym.value = evaluate(a.expression, table);
        } catch (const ExpressionError& e) {
          refuse(file, line, "SY", a.name + " = " + e.what());
        }
      }
      table[key] = sym.value;
      list.push_back(sym);
    }
  }
  // Throws for a name of OVERRIDES the deck does not define.
  void check() const {
    for (const auto& [n, v] : overrides)
      if (!table.count(symbol_key(n)))
        throw DeckError(file + ": the deck defines no SY symbol '" + n + "'");
  }
};

// A refusal after which the rest of the deck cannot be read.
struct FatalDeckError : DeckError {
  using DeckError::DeckError;
};

// Every run of a deck for MODEL (the dipole model: one).
std::vector<Deck> read_all(std::string_view text, const std::string& name, Model model,
                           const std::map<std::string, double>& overrides,
                           std::vector<std::pair<std::string, std::string>>* changes = nullptr) {
  Deck d;
  d.model = model;
  const bool SEG = model == Model::SEGMENTS;
  const auto spans = line_spans(text, name);
  SymbolReader symbols(name, overrides);
  std::vector<std::string> refusals;   // segment model: every refused card
  // Segment model: the runs, and the state of the cards in force between them, as NEC-2
  // keeps it. FLOW is the kind of the last card read, as NEC-2 tracks it: an LD, EX, or TL
  // and NT card that follows another kind of card starts its set anew.
  std::vector<Deck> runs;
  // Of each run: the first card since the run before it that changes the model ("FILE:LINE:
  // CARD card"), and the card that executes it.
  std::vector<std::pair<std::string, std::string>> run_changes;
  enum Flow { NONE, OTHER, LOADS, SOURCES, NETWORKS, EXECUTE } flow = NONE;
  bool loads_unrun = false, sources_unrun = false, networks_unrun = false, fr_unrun = false;
  int unrun_line = 0;            // the first card changing the model since the last run
  std::string unrun_card;
  long solves = 0, values = 0;   // all runs together: solves, and gains and field points
  std::vector<std::string> notes, warnings;   // for the run that follows

  enum { COMMENTS, GEOMETRY, CONTROL } stage = COMMENTS;
  bool have_fr = false, ended = false;
  int xq_line = 0;   // the first XQ card
  // Segments of the structure in order: (wire, segment on the wire), for EX and LD.
  std::vector<std::pair<int, int>> segs;
  std::vector<int> offsets;   // of each wire: the segments of the wires before it
  GeometryBuilder geometry(name, model);
  int last = 0, cards = 0;
  for (std::size_t n = 0; n < spans.size() && !ended; ++n) {
    const int line = static_cast<int>(n) + 1;
    std::string s = card_text(text.substr(spans[n].first, spans[n].second - spans[n].first));
    if (s.empty()) continue;   // blank lines and comments carry nothing
    last = line;
    try {
    if (++cards > MAX_CARDS)
      throw FatalDeckError(name + ":" + std::to_string(line) + ": " + s.substr(0, 2) +
                           " card: more than " + std::to_string(MAX_CARDS) +
                           " cards; a deck may have at most " + std::to_string(MAX_CARDS));
    if (s.size() < 2) refuse(name, line, "'" + s + "'", "a card starts with a two-letter name");
    std::string cn = s.substr(0, 2);
    for (char& ch : cn) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    s.replace(0, 2, cn);
    if (sy_card(s)) {   // symbols, before any card that uses them
      symbols.read(s, line);
      continue;
    }
    // In fixed columns the first value may follow the name directly (GW123 for tag 123).
    if (s.size() > 2 && std::isalpha(static_cast<unsigned char>(s[2])) && cn != "CM" && cn != "CE")
      refuse(name, line, "'" + s.substr(0, 3) + "'", "a card name is two letters");

    if (stage == COMMENTS) {
      if (cn != "CM" && cn != "CE")
        throw FatalDeckError(name + ":" + std::to_string(line) + ": " + cn +
                             " card: the deck must begin with comment cards (CM) ended by CE");
      d.comments.push_back(s.size() > 3 ? s.substr(3) : std::string());
      if (cn == "CE") stage = GEOMETRY;
      continue;
    }
    if (cn == "CM" || cn == "CE")
      refuse(name, line, cn, "comment cards belong before the geometry, ended by CE");

    const bool built = stage == GEOMETRY && GeometryBuilder::takes(cn);
    if (const auto r = refused_cards().find(cn);
        r != refused_cards().end() && !(SEG && (built || handled_cards().count(cn))))
      refuse(name, line, cn, r->second);

    if (stage == GEOMETRY) {
      if (built) {
        const Card c = parse_card(s, line, 2, 7, name, -1, &symbols.table);
        GeometryCard g;
        g.name = cn;
        g.line = line;
        for (int k = 0; k < 4; ++k) g.i[k] = c.i[k];
        for (int k = 0; k < 7; ++k) g.f[k] = c.f[k];
        geometry.add(g);
        continue;
      }
      if (cn == "GE") {
        if (!refusals.empty()) throw FatalDeckError("");   // the structure is not whole
        // A geometry card to NEC-2: I1, the ground flag, is all it reads of it.
        const Card c = parse_card(s, line, 2, 7, name, 1, &symbols.table);
        if (c.i[0] < -1 || c.i[0] > 1)
          throw FatalDeckError(name + ":" + std::to_string(line) +
                               ": GE card: the ground flag I1 must be -1, 0 or 1, not " +
                               std::to_string(c.i[0]));
        d.ge_flag = c.i[0];
        try {
          d.wires = geometry.finish(line);
        } catch (const DeckError& e) {
          throw FatalDeckError(e.what());
        }
        // With GE 1 NEC-2 joins to the ground the wire ends within a thousandth of a
        // segment of it (turned copies leave a rounding error there).
        if (d.ge_flag == 1)
          for (Wire& w : d.wires) {
            const double len = std::sqrt((w.x2 - w.x1) * (w.x2 - w.x1) + (w.y2 - w.y1) * (w.y2 - w.y1) +
                                         (w.z2 - w.z1) * (w.z2 - w.z1));
            const double tol = 1.0E-3 * len / w.segments;
            if (std::fabs(w.z1) < tol) w.z1 = 0.0;
            if (std::fabs(w.z2) < tol) w.z2 = 0.0;
          }
        for (std::size_t w = 0; w < d.wires.size(); ++w) {
          offsets.push_back(static_cast<int>(segs.size()));
          for (int k = 1; k <= d.wires[w].segments; ++k) segs.push_back({static_cast<int>(w), k});
        }
        stage = CONTROL;
        continue;
      }
      const std::string why = cn == "EX" || cn == "LD" || cn == "FR" || cn == "RP" || cn == "EN"
                                  ? "the geometry must be ended by GE first"
                                  : "not a card of the straight-wire subset this program reads";
      if (cn == "EN") throw FatalDeckError(name + ":" + std::to_string(line) + ": EN card: " + why);
      refuse(name, line, cn, why);
    }

    // Program control cards.
    if (cn == "GW" || cn == "GS" || cn == "GE" || GeometryBuilder::takes(cn))
      refuse(name, line, cn, "a geometry card after GE");
    // XQ runs what the cards before it describe; a card after it that changes the
    // configuration asks for a second run, which NEC-2 would print as well.
    if (!SEG && xq_line != 0 && (cn == "EX" || cn == "LD" || cn == "FR" || cn == "GN" || cn == "XQ"))
      refuse(name, line, cn,
             "it follows the XQ card of line " + std::to_string(xq_line) +
                 ", so the deck asks for a second run " +
                 (cn == "XQ" ? std::string("(a second XQ)")
                             : "with another " + std::string(cn == "EX"   ? "excitation"
                                                             : cn == "LD" ? "loading"
                                                             : cn == "FR" ? "frequency sweep"
                                                                          : "ground")) +
                 "; decks of several runs are not supported: give each run as a deck of "
                 "its own");
    if (SEG && cn == "Z0") {
      // The reference of the SWR in ohms: the one value of the card that is not zero,
      // wherever it stands (Z0 50, or in the fields of a NEC-2 card).
      bool comma = false;
      double z = 0;
      int given = 0;
      for (const Token& t : tokens(s, comma)) {
        const std::string v = s.substr(t.begin, t.end - t.begin);
        double x = 0;
        if (!parse_real(v, x)) {
          try {
            x = evaluate(v, symbols.table);
          } catch (const ExpressionError& e) {
            refuse(name, line, cn, "expected the reference impedance in ohms: " +
                                       std::string(e.what()));
          }
        }
        if (x != 0.0) {
          z = x;
          ++given;
        }
      }
      if (given != 1 || !(z > 0.0))
        refuse(name, line, cn, "expected one value, the reference impedance in ohms (positive)");
      d.z0 = z;
      continue;
    }
    const Card c = parse_card(s, line, 4, 6, name, -1, &symbols.table);
    // NEC-2's number of segment K of wire W: among the segments of its tag, or absolute.
    auto number = [&](int w, int k, bool absolute) {
      return absolute ? offsets[static_cast<std::size_t>(w)] + k
                      : d.wires[static_cast<std::size_t>(w)].first_segment + k - 1;
    };
    // The wire and the segment on it that (tag, m) names, as NEC-2 counts them: segment m of
    // the segments with that tag, or absolute segment m when the tag is 0.
    auto locate = [&](int tag, int m, const char* what) -> std::pair<int, int> {
      int count = 0;
      if (tag == 0) {
        if (m >= 1 && m <= static_cast<int>(segs.size())) return segs[m - 1];
      } else {
        for (std::size_t w = 0; w < d.wires.size(); ++w) {
          const Wire& x = d.wires[w];
          if (x.tag != tag) continue;
          count += x.segments;
          if (m >= x.first_segment && m < x.first_segment + x.segments)
            return {static_cast<int>(w), m - x.first_segment + 1};
        }
      }
      std::ostringstream e;
      if (tag == 0)
        e << what << " names segment " << m << "; the structure has " << segs.size();
      else
        e << what << " names segment " << m << " of tag " << tag << ", which has " << count;
      refuse(name, line, cn, e.str());
    };
    // True for the base segment of a vertical wire standing on the plane with GE 1 (a
    // monopole once the deck has a ground, which check_model verifies at the end).
    auto at_base = [&](int w, int k) {
      const Wire& wire = d.wires[w];
      if (d.ge_flag != 1 || wire.x1 != wire.x2 || wire.y1 != wire.y2) return false;
      return (wire.z1 == 0.0 && wire.z2 > 0.0 && k == 1) ||
             (wire.z2 == 0.0 && wire.z1 > 0.0 && k == wire.segments);
    };
    auto at_centre = [&](int w, int k, const char* what) {
      const Wire& wire = d.wires[w];
      if (at_base(w, k)) return;
      if (wire.segments % 2 == 0) {
        std::ostringstream e;
        e << what << " on the wire of line " << wire.line << ", which has " << wire.segments
          << " segments: with an even count no segment sits at the centre";
        refuse(name, line, cn, e.str());
      }
      if (k != (wire.segments + 1) / 2) {
        std::ostringstream e;
        e << what << " on segment " << k << " of the wire of line " << wire.line
          << "; a dipole can only be fed or loaded at its centre, segment "
          << (wire.segments + 1) / 2;
        refuse(name, line, cn, e.str());
      }
    };
    if (SEG) {
      // Cards that change the model: the first after a run marks what the next run uses.
      const bool changes = cn == "EX" || cn == "LD" || cn == "FR" || cn == "GN" ||
                           cn == "TL" || cn == "NT";
      if (changes && unrun_line == 0) {
        unrun_line = line;
        unrun_card = cn;
      }
      auto note = [&](const std::string& why) {   // for the run under way, or the next
        (flow == EXECUTE ? runs.back().notes : notes)
            .push_back(name + ":" + std::to_string(line) + ": " + cn + " card ignored: " + why);
      };
      // An executing card: the run of the cards in force, or the one it continues.
      auto run = [&]() -> Deck& {
        if (flow != EXECUTE) {
          if (static_cast<int>(runs.size()) >= MAX_RUNS)
            throw FatalDeckError(name + ":" + std::to_string(line) + ": " + cn +
                                 " card: more than " + std::to_string(MAX_RUNS) +
                                 " runs; a deck may ask for at most " +
                                 std::to_string(MAX_RUNS));
          Deck r = d;
          r.directions.clear();
          r.near_fields.clear();
          r.notes = notes;
          r.warnings = warnings;
          notes.clear();
          warnings.clear();
          if (r.frequencies.empty()) r.frequencies.push_back(C_NEC);   // NEC-2's default
          r.run = static_cast<int>(runs.size()) + 1;
          r.run_line = line;
          const long each = r.plane_wave ? static_cast<long>(r.plane_wave->n_theta) *
                                               r.plane_wave->n_phi
                                         : 1;
          solves += static_cast<long>(r.frequencies.size()) * each;
          if (solves > MAX_FREQUENCIES)
            refuse(name, line, cn,
                   "the runs up to this card ask for " + std::to_string(solves) +
                       " solutions (frequencies, times the directions of a plane wave); a "
                       "deck may ask for at most " + std::to_string(MAX_FREQUENCIES));
          runs.push_back(std::move(r));
          run_changes.push_back({unrun_line == 0 ? std::string()
                                                 : name + ":" + std::to_string(unrun_line) +
                                                       ": " + unrun_card + " card",
                                 cn});
          flow = EXECUTE;
          loads_unrun = sources_unrun = networks_unrun = fr_unrun = false;
          unrun_line = 0;
        }
        return runs.back();
      };
      // Values a run computes at every frequency: its gains and its near-field points.
      auto count_values = [&](const Deck& r, long more) {
        const long nf = static_cast<long>(r.frequencies.size());
        long mine = more + static_cast<long>(r.directions.size());
        for (const NearFieldCard& q : r.near_fields)
          mine += static_cast<long>(q.n1) * q.n2 * q.n3;
        if (nf * mine > MAX_GAINS) refuse(name, line, cn, gains_why(nf, mine));
        values += nf * more;
        if (values > MAX_GAINS)
          refuse(name, line, cn,
                 "the runs up to this card ask for " + std::to_string(values) +
                     " gains and field values (frequencies times directions and points); a "
                     "deck may ask for at most " + std::to_string(MAX_GAINS));
      };
      // Whether a card of kind FLOW starts its set anew (NEC-2 clears the set when such a
      // card follows another kind of card); a set no run used is named.
      auto restart = [&](Flow kind, bool& unrun, const char* what) {
        if (flow == kind) return false;
        if (unrun)
          warnings.push_back(name + ":" + std::to_string(line) + ": " + cn + " card: it starts " +
                             what + " anew, so the one before it is used by no run (NEC-2 "
                             "clears it when such a card follows another kind of card)");
        flow = kind;
        return true;
      };
      auto ports_of = [&](int w, int k) {
        const Wire& x = d.wires[static_cast<std::size_t>(w)];
        const double t = (k - 0.5) / x.segments;
        return std::array<double, 3>{x.x1 + t * (x.x2 - x.x1), x.y1 + t * (x.y2 - x.y1),
                                     x.z1 + t * (x.z2 - x.z1)};
      };

      if (cn == "EX") {
        const int type = c.i[0];
        if (type == 4 || type == 6 || type < 0 || type > 6)
          refuse(name, line, cn,
                 type == 4   ? "a current element (type 4) is not supported"
                 : type == 6 ? "a current source (type 6) is not supported"
                             : "the excitation type I1 must be from 0 to 3, or 5, not " +
                                   std::to_string(type));
        if (restart(SOURCES, sources_unrun, "the excitation")) {
          d.sources.clear();
          d.plane_wave.reset();
        }
        sources_unrun = true;
        if (type == 1 || type == 2 || type == 3) {
          PlaneWaveCard p;
          p.type = type;
          p.n_theta = c.i[1] <= 0 ? 1 : c.i[1];
          p.n_phi = c.i[2] <= 0 ? 1 : c.i[2];
          p.theta = c.f[0];
          p.phi = c.f[1];
          p.eta = c.f[2];
          p.d_theta = c.f[3];
          p.d_phi = c.f[4];
          p.axial_ratio = c.f[5];
          p.line = line;
          if (static_cast<long>(p.n_theta) * p.n_phi > MAX_DIRECTIONS)
            refuse(name, line, cn, "more than " + std::to_string(MAX_DIRECTIONS) +
                                       " directions of incidence");
          d.sources.clear();   // a plane wave takes the place of the sources before it
          d.plane_wave = p;
          continue;
        }
        d.plane_wave.reset();
        const auto [w, k] = locate(c.i[1], c.i[2], "the source");
        std::complex<double> volts{c.f[0], c.f[1]};
        if (std::abs(volts) < 1.0E-20) {   // NEC-2 takes a source of no voltage as 1 V
          volts = 1.0;
          warnings.push_back(name + ":" + std::to_string(line) +
                             ": EX card: a source of 0 V is taken as 1 V, as NEC-2 takes it");
        }
        for (const Source& o : d.sources)
          if (o.wire == w && o.segment == k)
            refuse(name, line, cn, "a second source on segment " + std::to_string(k) +
                                       " of the wire of line " + std::to_string(d.wires[w].line) +
                                       " (the first: line " + std::to_string(o.line) + ")");
        Source src{w, volts, line, at_base(w, k)};
        src.segment = k;
        d.sources.push_back(src);
        continue;
      }
      if (cn == "LD") {
        if (restart(LOADS, loads_unrun, "the loading")) {
          d.loads.clear();
          for (Wire& x : d.wires) {
            x.conductivity = 0.0;
            x.conductivity_line = 0;
          }
          if (c.i[0] == -1) continue;   // the loads cleared, none added
        }
        loads_unrun = true;
        if (c.i[0] < 0 || c.i[0] > 5)
          refuse(name, line, cn,
                 c.i[0] == -1 ? "type -1 clears the loads as the first of a set of LD cards "
                                "only; here it follows another LD card"
                              : "the load type I1 must be from -1 to 5, not " +
                                    std::to_string(c.i[0]));
        // The run of segments: among those of the tag (every segment for tag 0), in NEC-2's
        // numbering.
        const bool absolute = c.i[1] == 0;
        std::vector<std::pair<int, int>> among;
        for (const auto& [w, k] : segs)
          if (absolute || d.wires[w].tag == c.i[1]) among.push_back({w, k});
        if (among.empty()) refuse(name, line, cn, "no wire has the tag " + std::to_string(c.i[1]));
        int from = c.i[2], to = c.i[3] == 0 ? c.i[2] : c.i[3];
        if (from == 0 && c.i[3] == 0) {
          from = 1;
          to = static_cast<int>(among.size());
        }
        if (from < 1 || to < from || to > static_cast<int>(among.size())) {
          std::ostringstream e;
          e << "a load over segments " << from << " to " << to << " of "
            << (absolute ? std::string("the structure") : "tag " + std::to_string(c.i[1]))
            << ", which has " << among.size() << ": I3 from 1, I4 from I3 (0: I3) up to "
            << among.size();
          refuse(name, line, cn, e.str());
        }
        std::vector<std::pair<int, int>> span;
        for (const auto& [w, k] : among) {
          const int m = number(w, k, absolute);
          if (m >= from && m <= to) span.push_back({w, k});
        }
        if (c.i[0] == 5) {
          if (!(c.f[0] > 0.0))
            refuse(name, line, cn, "the wire conductivity F1 must be positive (S/m)");
          std::map<int, int> count;
          for (const auto& [w, k] : span) ++count[w];
          for (const auto& [w, n] : count) {
            Wire& x = d.wires[static_cast<std::size_t>(w)];
            if (n != x.segments)
              refuse(name, line, cn,
                     "the conductivity covers " + std::to_string(n) + " of the " +
                         std::to_string(x.segments) + " segments of the wire of line " +
                         std::to_string(x.line) + "; it is taken for whole wires only");
            if (x.conductivity_line != 0)
              refuse(name, line, cn, "a second conductivity for the wire of line " +
                                         std::to_string(x.line) + " (the first: line " +
                                         std::to_string(x.conductivity_line) + ")");
          }
          for (const auto& [w, n] : count) {
            Wire& x = d.wires[static_cast<std::size_t>(w)];
            x.conductivity = c.f[0];
            x.conductivity_line = line;
          }
          continue;
        }
        if ((c.i[0] == 1 || c.i[0] == 3) && c.f[0] == 0.0 && c.f[1] == 0.0 && c.f[2] == 0.0)
          refuse(name, line, cn, "a parallel circuit with no element is an open circuit");
        if (c.i[0] != 4 && (c.f[0] < 0.0 || c.f[1] < 0.0 || c.f[2] < 0.0))
          refuse(name, line, cn, "R, L and C (F1 to F3) must not be negative");
        if (static_cast<long>(d.loads.size() + span.size()) > MAX_SEGMENT_LOADS)
          refuse(name, line, cn,
                 "more than " + std::to_string(MAX_SEGMENT_LOADS) +
                     " loads of segments in all (a run of segments counts each)");
        for (const auto& [w, k] : span) {
          const Wire& x = d.wires[static_cast<std::size_t>(w)];
          Load ld;
          ld.kind = static_cast<Load::Kind>(c.i[0]);
          ld.wire = w;
          ld.segment = k;
          ld.length = std::hypot(x.x2 - x.x1, x.y2 - x.y1, x.z2 - x.z1) / x.segments;
          ld.r = c.f[0];
          ld.l = c.f[1];
          ld.c = c.f[2];
          ld.line = line;
          ld.base = at_base(w, k);
          d.loads.push_back(ld);
        }
        continue;
      }
      if (cn == "TL" || cn == "NT") {
        if (restart(NETWORKS, networks_unrun, "the networks")) {
          d.networks.clear();
          if (c.i[1] == -1) continue;   // the networks cleared, none added
        }
        networks_unrun = true;
        if (d.networks.size() >= static_cast<std::size_t>(MAX_SEGMENTS))
          refuse(name, line, cn, "more than " + std::to_string(MAX_SEGMENTS) +
                                     " networks and transmission lines");
        const auto [w1, k1] = locate(c.i[0], c.i[1], "port 1");
        const auto [w2, k2] = locate(c.i[2], c.i[3], "port 2");
        if (w1 == w2 && k1 == k2)
          refuse(name, line, cn, "both ports are segment " + std::to_string(k1) +
                                     " of the wire of line " + std::to_string(d.wires[w1].line));
        Network net;
        net.wire1 = w1;
        net.segment1 = k1;
        net.wire2 = w2;
        net.segment2 = k2;
        net.line = line;
        if (cn == "TL") {
          net.kind = Network::TRANSMISSION_LINE;
          if (c.f[0] == 0.0)
            refuse(name, line, cn, "the characteristic impedance F1 must not be 0");
          net.z0 = std::fabs(c.f[0]);
          net.crossed = c.f[0] < 0.0;
          if (c.f[1] < 0.0) refuse(name, line, cn, "the line length F2 must not be negative");
          net.length = c.f[1];
          if (net.length == 0.0) {   // the distance between the ports
            const auto p = ports_of(w1, k1), q = ports_of(w2, k2);
            net.length = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
          }
          net.shunt1 = {c.f[2], c.f[3]};
          net.shunt2 = {c.f[4], c.f[5]};
        } else {
          net.kind = Network::TWO_PORT;
          net.y11 = {c.f[0], c.f[1]};
          net.y12 = {c.f[2], c.f[3]};
          net.y22 = {c.f[4], c.f[5]};
        }
        d.networks.push_back(net);
        continue;
      }
      if (cn == "FR") {
        if (fr_unrun)
          warnings.push_back(name + ":" + std::to_string(line) +
                             ": FR card: it replaces the frequencies of the FR card before it, "
                             "which no run uses");
        flow = OTHER;
        if (c.i[0] != 0 && c.i[0] != 1)
          refuse(name, line, cn, "the step type I1 must be 0 (linear) or 1 (multiplicative)");
        const int count = c.i[1] <= 0 ? 1 : c.i[1];
        if (count > MAX_FREQUENCIES)
          refuse(name, line, cn, "more than " + std::to_string(MAX_FREQUENCIES) + " frequencies");
        d.frequencies = fr_sweep(c, count, name);
        fr_unrun = true;
        continue;
      }
      if (cn == "GN") {
        flow = OTHER;
        const int type = c.i[0];
        if (type < -1 || type > 2)
          refuse(name, line, cn, "the ground type I1 must be -1, 0, 1 or 2, not " +
                                     std::to_string(type));
        d.ground = ground_card(c, type, name);
        continue;
      }
      if (cn == "RP") {
        if (c.i[0] != 0)
          refuse(name, line, cn,
                 c.i[0] == 1 ? "surface-wave patterns (I1 = 1) are not supported"
                 : c.i[0] >= 2 && c.i[0] <= 5
                     ? "the cliff and radial-screen ground models (I1 = " +
                           std::to_string(c.i[0]) + ") are not supported"
                     : "the mode I1 must be 0 (the normal far field), not " +
                           std::to_string(c.i[0]));
        const int nth = c.i[1] <= 0 ? 1 : c.i[1], nph = c.i[2] <= 0 ? 1 : c.i[2];
        Deck& r = run();
        const long dirs = static_cast<long>(nth) * nph + static_cast<long>(r.directions.size());
        if (dirs > MAX_DIRECTIONS)
          refuse(name, line, cn, "more than " + std::to_string(MAX_DIRECTIONS) + " directions");
        count_values(r, static_cast<long>(nth) * nph);
        rp_directions(c, nth, nph, r.directions);
        continue;
      }
      if (cn == "NE" || cn == "NH") {
        if (c.i[0] != 0 && c.i[0] != 1)
          refuse(name, line, cn, "the coordinates I1 must be 0 (rectangular) or 1 (spherical)");
        NearFieldCard nf;
        nf.magnetic = cn == "NH";
        nf.spherical = c.i[0] == 1;
        // A count of 0 asks for no points, as NEC-2 engines read it (xnec2c writes such
        // cards for a near field it does not compute).
        nf.n1 = std::max(c.i[1], 0);
        nf.n2 = std::max(c.i[2], 0);
        nf.n3 = std::max(c.i[3], 0);
        nf.c1 = c.f[0];
        nf.c2 = c.f[1];
        nf.c3 = c.f[2];
        nf.d1 = c.f[3];
        nf.d2 = c.f[4];
        nf.d3 = c.f[5];
        nf.line = line;
        const long pts = static_cast<long>(nf.n1) * nf.n2 * nf.n3;
        if (static_cast<long>(nf.n1) * nf.n2 > MAX_DIRECTIONS || pts > MAX_DIRECTIONS)
          refuse(name, line, cn, "more than " + std::to_string(MAX_DIRECTIONS) + " points");
        Deck& r = run();
        if (pts == 0) {
          note("it asks for no points (a count of 0)");
          continue;
        }
        count_values(r, pts);
        r.near_fields.push_back(nf);
        continue;
      }
      if (cn == "XQ") {
        if (c.i[0] < 0 || c.i[0] > 3)
          refuse(name, line, cn, "the option I1 must be from 0 to 3, not " +
                                     std::to_string(c.i[0]));
        Deck& r = run();
        // I1 1 to 3: the patterns of theta 0 to 90 degrees in steps of 1, in the plane of phi
        // 0 (1), 90 (2) or both (3).
        if (c.i[0] > 0) {
          count_values(r, c.i[0] == 3 ? 182 : 91);
          for (int p = 0; p < (c.i[0] == 3 ? 2 : 1); ++p)
            for (int t = 0; t <= 90; ++t)
              r.directions.push_back({static_cast<double>(t), c.i[0] == 2 || p == 1 ? 90.0 : 0.0,
                                      false});
        }
        continue;
      }
      // Cards read and not acted on, each with a note; those NEC-2 counts as a change of
      // the model start the sets (EX, LD, TL, NT) anew after them.
      struct Ignored {
        const char* card;
        bool starts_sets;
        const char* why;
      };
      static const Ignored IGNORED[] = {
          {"EK", true,
           "the segment model computes with its own kernel, not NEC-2's thin-wire or extended "
           "one"},
          {"KH", true,
           "the segment model computes every interaction in full, without NEC-2's "
           "approximation range"},
          {"PT", false, "the currents printed are chosen with --currents"},
          {"PQ", false, "charge densities are not printed (the currents are, with --currents)"},
          {"CP", true, "coupling calculations are not made"},
          {"PL", false, "no plot file is written (see --json and korvelin-plot)"},
          {"WG", false, "no Green's function file is written"},
      };
      const Ignored* ignored = nullptr;
      for (const Ignored& x : IGNORED)
        if (cn == x.card) ignored = &x;
      if (ignored) {
        if (ignored->starts_sets && flow != EXECUTE) flow = OTHER;
        note(ignored->why);
        continue;
      }
      if (cn == "EN") {
        ended = true;
        if (runs.empty()) {
          run();   // a deck without XQ, RP, NE or NH: EN runs what it describes
        } else if (unrun_line != 0) {
          notes.push_back(name + ":" + std::to_string(unrun_line) + ": " + unrun_card +
                          " card ignored: no XQ, RP, NE or NH card runs it before EN");
        }
        continue;
      }
      refuse(name, line, cn, "not a card of the straight-wire subset this program reads");
    }
    if (cn == "EX") {
      if (c.i[0] != 0)
        refuse(name, line, cn, "only voltage sources (type I1 = 0) are supported, not type " +
                                   std::to_string(c.i[0]));
      const auto [w, k] = locate(c.i[1], c.i[2], "the source");
      at_centre(w, k, "the source is");
      for (const Source& o : d.sources)
        if (o.wire == w)
          refuse(name, line, cn, "a second source on the wire of line " +
                                     std::to_string(d.wires[w].line) + " (the first: line " +
                                     std::to_string(o.line) + ")");
      Source src{w, {c.f[0], c.f[1]}, line, at_base(w, k)};
      src.segment = k;
      d.sources.push_back(src);
      continue;
    }
    if (cn == "LD") {
      if (c.i[0] != 0 && c.i[0] != 1 && c.i[0] != 4)
        refuse(name, line, cn,
               c.i[0] == -1   ? "clearing loads (type -1) is not supported"
               : c.i[0] == 5 ? "wire conductivity (type 5) is not supported: the wires are "
                               "lossless here (without the card the deck is analysed so)"
                             : "only lumped loads of types 0, 1 and 4 are supported, not type " +
                                   std::to_string(c.i[0]));
      if (c.i[1] == 0 && c.i[2] == 0)
        refuse(name, line, cn,
               "a load on every segment; a dipole can only be loaded at its centre");
      const int from = c.i[2], to = c.i[3] == 0 ? c.i[2] : c.i[3];
      if (from == 0 || to != from)
        refuse(name, line, cn, "a load over segments " + std::to_string(from) + " to " +
                                   std::to_string(to) +
                                   "; a dipole can only be loaded at its centre segment");
      const auto [w, k] = locate(c.i[1], from, "the load");
      at_centre(w, k, "the load is");
      Load ld;
      ld.kind = static_cast<Load::Kind>(c.i[0]);
      ld.wire = w;
      ld.r = c.f[0];
      ld.l = c.f[1];
      ld.c = c.f[2];
      ld.line = line;
      ld.segment = k;
      ld.base = at_base(w, k);
      if (ld.kind == Load::PARALLEL_RLC && ld.r == 0.0 && ld.l == 0.0 && ld.c == 0.0)
        refuse(name, line, cn, "a parallel circuit with no element is an open circuit");
      d.loads.push_back(ld);
      continue;
    }
    if (cn == "FR") {
      if (have_fr) refuse(name, line, cn, "only one FR card per deck is supported");
      have_fr = true;
      if (c.i[0] != 0 && c.i[0] != 1)
        refuse(name, line, cn, "the step type I1 must be 0 (linear) or 1 (multiplicative)");
      const int count = c.i[1] <= 0 ? 1 : c.i[1];
      if (count > MAX_FREQUENCIES)
        refuse(name, line, cn, "more than " + std::to_string(MAX_FREQUENCIES) + " frequencies");
      if (static_cast<long>(count) * static_cast<long>(d.directions.size()) > MAX_GAINS)
        refuse(name, line, cn, gains_why(count, static_cast<long>(d.directions.size())));
      const std::vector<double> fs = fr_sweep(c, count, name);
      d.frequencies.insert(d.frequencies.end(), fs.begin(), fs.end());
      continue;
    }
    if (cn == "RP") {
      if (c.i[0] != 0)
        refuse(name, line, cn, "only the normal far-field mode (I1 = 0) is supported");
      const int nth = c.i[1] <= 0 ? 1 : c.i[1], nph = c.i[2] <= 0 ? 1 : c.i[2];
      const long dirs = static_cast<long>(nth) * nph + static_cast<long>(d.directions.size());
      if (dirs > MAX_DIRECTIONS)
        refuse(name, line, cn, "more than " + std::to_string(MAX_DIRECTIONS) + " directions");
      const long nf = have_fr ? static_cast<long>(d.frequencies.size()) : 1;
      if (nf * dirs > MAX_GAINS) refuse(name, line, cn, gains_why(nf, dirs));
      rp_directions(c, nth, nph, d.directions);
      continue;
    }
    if (cn == "GN") {
      if (d.ground.line != 0)
        refuse(name, line, cn, "a second GN card (the first: line " +
                                   std::to_string(d.ground.line) + "); one ground per deck");
      const int type = c.i[0];
      if (type < -1 || type > 2)
        refuse(name, line, cn, "the ground type I1 must be -1, 0, 1 or 2, not " +
                                   std::to_string(type));
      d.ground = ground_card(c, type, name);
      continue;
    }
    if (cn == "XQ") {   // one run, of the cards before it; RP cards may follow
      xq_line = line;
      continue;
    }
    if (cn == "EN") {
      ended = true;
      continue;
    }
    refuse(name, line, cn, "not a card of the straight-wire subset this program reads");
    } catch (const FatalDeckError& e) {
      if (e.what()[0] != '\0') refusals.push_back(e.what());
      std::string all;
      for (const std::string& r : refusals) all += (all.empty() ? "" : "\n") + r;
      throw DeckError(all);
    } catch (const DeckError& e) {
      if (!SEG) throw;
      refusals.push_back(e.what());
    }
  }
  auto stop = [&](const std::string& why) {
    if (!why.empty()) refusals.push_back(why);
    std::string all;
    for (const std::string& r : refusals) all += (all.empty() ? "" : "\n") + r;
    throw DeckError(all);
  };
  const std::string at = name + ":" + std::to_string(last) + ": ";
  if (stage == COMMENTS)
    stop(at + "CE card: the deck ends before its comment cards are closed by CE");
  if (stage == GEOMETRY) stop(at + "GE card: the deck ends before its geometry is closed by GE");
  if (!ended) stop(at + "EN card: the deck ends without its EN card");
  try {
    symbols.check();
  } catch (const DeckError& e) {
    stop(e.what());
  }
  if (SEG) {
    if (runs.empty())   // its run was refused
      stop(refusals.empty() ? at + "EN card: the deck has no run" : std::string());
    runs.back().notes.insert(runs.back().notes.end(), notes.begin(), notes.end());
    runs.back().warnings.insert(runs.back().warnings.end(), warnings.begin(), warnings.end());
    for (Deck& r : runs) {
      r.symbols = symbols.list;
      try {
        check_segments(r, name);
      } catch (const DeckError& e) {
        if (std::find(refusals.begin(), refusals.end(), e.what()) == refusals.end())
          refusals.push_back(e.what());
      }
    }
    if (!refusals.empty()) {
      std::string all;
      for (const std::string& r : refusals) all += (all.empty() ? "" : "\n") + r;
      throw DeckError(all);
    }
    if (changes) *changes = run_changes;
    return runs;
  }
  if (d.frequencies.empty()) d.frequencies.push_back(C_NEC);   // NEC-2's default
  for (const Wire& w : d.wires)
    if (w.radius != d.wires.front().radius)
      refuse(name, w.line, "GW",
             "its radius differs from the first wire's; the analysis takes one radius for all "
             "wires");
  check_model(d, name, &d.warnings);
  d.symbols = symbols.list;
  d.run_line = xq_line != 0 ? xq_line : last;
  return {d};
}

}  // namespace

Deck read_deck(std::string_view text, const std::string& name, Model model) {
  std::vector<std::pair<std::string, std::string>> changes;
  std::vector<Deck> runs = read_all(text, name, model, {}, &changes);
  if (runs.size() > 1) {
    std::ostringstream m;
    m << (changes[1].first.empty() ? name + ":" + std::to_string(runs[1].run_line) + ": " +
                                         changes[1].second + " card"
                                   : changes[1].first)
      << ": it follows the " << changes[0].second << " card of line "
      << runs[0].run_line << ", so the deck asks for a second run (" << runs.size()
      << " runs in all, the second executed at line " << runs[1].run_line
      << "); read the deck run by run";
    throw DeckError(m.str());
  }
  return runs.front();
}

std::vector<Deck> read_runs(std::string_view text, const std::string& name, Model model,
                            const std::map<std::string, double>& symbols) {
  return read_all(text, name, model, symbols);
}

std::vector<Symbol> deck_symbols(std::string_view text, const std::string& name) {
  const std::map<std::string, double> none;
  SymbolReader symbols(name, none);
  const auto spans = line_spans(text, name);
  for (std::size_t n = 0; n < spans.size(); ++n) {
    const std::string s = card_text(text.substr(spans[n].first, spans[n].second - spans[n].first));
    if (sy_card(s)) symbols.read(s, static_cast<int>(n) + 1);
  }
  return symbols.list;
}

std::vector<Dipole> dipoles_at(const Deck& deck, double f_mhz) {
  const double lam = C_NEC / f_mhz;
  std::vector<Dipole> out;
  for (const Wire& w : deck.wires) {
    if (is_monopole(deck, w)) {
      // The wire and its image: centred at the foot, twice as long, pointing up.
      const double h = std::fabs(w.z2 - w.z1);
      out.push_back({w.x1 / lam, w.y1 / lam, 0.0, 0.0, 0.0, 4.0 * h / lam});
      continue;
    }
    out.push_back({(w.x1 + w.x2) / 2.0 / lam, (w.y1 + w.y2) / 2.0 / lam,
                   (w.z1 + w.z2) / 2.0 / lam, 2.0 * (w.x2 - w.x1) / lam,
                   2.0 * (w.y2 - w.y1) / lam, 2.0 * (w.z2 - w.z1) / lam});
  }
  return out;
}

bool is_monopole(const Deck& deck, const Wire& w) {
  return deck.ground.kind != GroundCard::FREE && deck.ge_flag == 1 && w.x1 == w.x2 &&
         w.y1 == w.y2 && ((w.z1 == 0.0 && w.z2 > 0.0) || (w.z2 == 0.0 && w.z1 > 0.0));
}

std::vector<WireContact> wire_contacts(const std::vector<Wire>& wires) {
  struct P {
    double x, y, z;
  };
  auto sub = [](P p, P q) { return P{p.x - q.x, p.y - q.y, p.z - q.z}; };
  auto dot = [](P p, P q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
  auto len = [](P p) { return std::hypot(p.x, p.y, p.z); };
  std::vector<WireContact> out;
  // Wires A and B (B before A in the list): their contacts, appended to OUT.
  auto examine = [&](std::size_t a, std::size_t b) {
    const Wire& A = wires[a];
    const P ea[2] = {{A.x1, A.y1, A.z1}, {A.x2, A.y2, A.z2}};
    const double la = len(sub(ea[1], ea[0]));
    const Wire& B = wires[b];
    const P eb[2] = {{B.x1, B.y1, B.z1}, {B.x2, B.y2, B.z2}};
    const double lb = len(sub(eb[1], eb[0]));
    const double tol = 1.0E-3 * std::min(la / A.segments, lb / B.segments);
    const double touch = A.radius + B.radius;   // the surfaces meet closer than this
    const std::size_t first = out.size();
    bool joined_a[2] = {false, false}, joined_b[2] = {false, false};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        const double d = len(sub(ea[i], eb[j]));
        if (d > tol) continue;
        out.push_back({WireContact::END_TO_END, static_cast<int>(a), static_cast<int>(b),
                       i + 1, j + 1, d, 0.0});
        joined_a[i] = joined_b[j] = true;
      }
    // An end P of wire W (ends E, length L) on the interior of wire V.
    auto on_interior = [&](const P& p, const P (&ev)[2], double lv, std::size_t w,
                           std::size_t v, int end) {
      const P u = sub(ev[1], ev[0]);
      const double t = dot(sub(p, ev[0]), u) / lv;   // along V from its end 1
      if (!(t > 0.0 && t < lv)) return;
      if (len(sub(p, ev[0])) <= tol || len(sub(p, ev[1])) <= tol) return;
      const P foot{ev[0].x + u.x * t / lv, ev[0].y + u.y * t / lv, ev[0].z + u.z * t / lv};
      const double d = len(sub(p, foot));
      if (d < touch)
        out.push_back({WireContact::END_ON_INTERIOR, static_cast<int>(w), static_cast<int>(v),
                       end, 0, d, t});
    };
    for (int i = 0; i < 2; ++i)
      if (!joined_a[i]) on_interior(ea[i], eb, lb, a, b, i + 1);
    for (int j = 0; j < 2; ++j)
      if (!joined_b[j]) on_interior(eb[j], ea, la, b, a, j + 1);
    if (out.size() != first) return;
    // The closest points of the two axes, both strictly between the ends: a crossing.
    const P d1 = sub(ea[1], ea[0]), d2 = sub(eb[1], eb[0]), r = sub(ea[0], eb[0]);
    const double aa = dot(d1, d1), ee = dot(d2, d2), bb = dot(d1, d2), cc = dot(d1, r),
                 ff = dot(d2, r);
    const double denom = aa * ee - bb * bb;
    if (!(denom > 1.0E-12 * aa * ee)) return;   // parallel: an overlap has an end inside
    const double s = std::clamp((bb * ff - cc * ee) / denom, 0.0, 1.0);
    const double t = (bb * s + ff) / ee;
    if (!(s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0)) return;
    const P pa{ea[0].x + s * d1.x, ea[0].y + s * d1.y, ea[0].z + s * d1.z};
    const P pb{eb[0].x + t * d2.x, eb[0].y + t * d2.y, eb[0].z + t * d2.z};
    const double d = len(sub(pa, pb));
    if (d < touch)
      out.push_back({WireContact::CROSSING, static_cast<int>(a), static_cast<int>(b), 0, 0, d,
                     t * lb});
  };
  // Only wires whose boxes, each grown by its wire's reach (its radius, or the end-to-end
  // tolerance where that is larger), overlap can meet: a sweep along x over the boxes finds
  // those pairs, which are then examined in the order of the list. A few wires, and a tangle
  // in which most boxes overlap, are examined pair by pair in the same order.
  struct Box {
    double lo[3], hi[3];
  };
  const std::size_t n = wires.size();
  auto all_pairs = [&] {
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < a; ++b) examine(a, b);
    return out;
  };
  if (n <= 16) return all_pairs();
  std::vector<Box> box(n);
  for (std::size_t w = 0; w < n; ++w) {
    const Wire& W = wires[w];
    const double l = std::hypot(W.x2 - W.x1, W.y2 - W.y1, W.z2 - W.z1);
    double m = std::max(W.radius, 1.0E-3 * l / std::max(W.segments, 1));
    if (!std::isfinite(m)) m = HUGE_VAL;
    const double e1[3] = {W.x1, W.y1, W.z1}, e2[3] = {W.x2, W.y2, W.z2};
    for (int k = 0; k < 3; ++k) {
      box[w].lo[k] = std::min(e1[k], e2[k]) - m;
      box[w].hi[k] = std::max(e1[k], e2[k]) + m;
      if (!(box[w].lo[k] <= box[w].hi[k])) box[w].lo[k] = -HUGE_VAL, box[w].hi[k] = HUGE_VAL;
    }
  }
  std::vector<std::size_t> by_x(n);
  for (std::size_t w = 0; w < n; ++w) by_x[w] = w;
  std::sort(by_x.begin(), by_x.end(), [&](std::size_t p, std::size_t q) {
    return box[p].lo[0] < box[q].lo[0] || (box[p].lo[0] == box[q].lo[0] && p < q);
  });
  constexpr std::size_t MAX_LISTED = std::size_t{1} << 22;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;   // (a, b), b before a
  bool tangle = false;
  for (std::size_t i = 0; i < n && !tangle; ++i) {
    const Box& p = box[by_x[i]];
    for (std::size_t j = i + 1; j < n && box[by_x[j]].lo[0] <= p.hi[0]; ++j) {
      const Box& q = box[by_x[j]];
      if (q.lo[1] > p.hi[1] || p.lo[1] > q.hi[1] || q.lo[2] > p.hi[2] || p.lo[2] > q.hi[2])
        continue;
      if (pairs.size() == MAX_LISTED) {
        tangle = true;
        break;
      }
      pairs.emplace_back(std::max(by_x[i], by_x[j]), std::min(by_x[i], by_x[j]));
    }
  }
  if (tangle) return all_pairs();
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [a, b] : pairs) examine(a, b);
  return out;
}

void check_model(const Deck& deck, const std::string& name, std::vector<std::string>* warnings) {
  // Over a ground: every wire above the plane, or a monopole standing on it fed and loaded
  // at its base.
  for (const Wire& w : deck.wires) {
    if (deck.ground.kind == GroundCard::FREE || is_monopole(deck, w)) continue;
    if (std::min(w.z1, w.z2) > w.radius) continue;
    const bool stands = w.x1 == w.x2 && w.y1 == w.y2 &&
                        ((w.z1 == 0.0 && w.z2 > 0.0) || (w.z2 == 0.0 && w.z1 > 0.0));
    refuse(name, w.line, "GW",
           stands ? "the wire stands on the ground plane, but GE " +
                        std::to_string(deck.ge_flag) +
                        " does not join its current to the ground; with GE 1 it is a monopole"
                  : "the wire is not above the ground plane (GN at line " +
                        std::to_string(deck.ground.line) +
                        "): every point must be higher than its radius, unless it is a "
                        "vertical wire standing on the plane with GE 1 (a monopole)");
  }
  auto base_ok = [&](int wire, bool base, int line, const char* card) {
    const Wire& w = deck.wires[static_cast<std::size_t>(wire)];
    const bool mono = is_monopole(deck, w);
    if (mono && !base)
      refuse(name, line, card,
             "the wire of line " + std::to_string(w.line) +
                 " is a monopole on the ground; it can only be fed or loaded at its base "
                 "segment");
    if (!mono && base)
      refuse(name, line, card,
             "the segment at the foot of the wire of line " + std::to_string(w.line) +
                 " is off its centre; only a monopole over a ground (GN) is fed at its base");
  };
  for (const Source& s : deck.sources) base_ok(s.wire, s.base, s.line, "EX");
  for (const Load& l : deck.loads) base_ok(l.wire, l.base, l.line, "LD");

  // Wires that meet are one conductor, not separate dipoles; wires that cross are analysed
  // apart, which is named.
  int crossings = 0;
  for (const WireContact& c : wire_contacts(deck.wires)) {
    const Wire& A = deck.wires[static_cast<std::size_t>(c.a)];
    const Wire& B = deck.wires[static_cast<std::size_t>(c.b)];
    std::ostringstream e;
    e.precision(4);
    switch (c.kind) {
      case WireContact::END_TO_END:
        refuse(name, A.line, "GW",
               "the wire touches the wire of line " + std::to_string(B.line) +
                   " at an end; joined wires are not separate dipoles");
      case WireContact::END_ON_INTERIOR:
        e << "end " << c.end_a << " of the wire (tag " << A.tag << ") touches the wire of line "
          << B.line << " (tag " << B.tag << ") between its ends, " << c.along_b
          << " m from its end 1: a T-junction. The dipole model analyses every wire as a "
             "separate dipole and cannot join wires; analysed apart they are not this antenna";
        refuse(name, A.line, "GW", e.str());
      case WireContact::CROSSING:
        if (!warnings || ++crossings > MAX_CROSSINGS_NAMED) break;
        e << name << ":" << A.line << ": GW card: the wires of lines " << B.line << " and "
          << A.line << " cross or overlap (their axes " << c.distance
          << " m apart, the wire radius is " << A.radius
          << " m): they are analysed as separate dipoles, not joined; a position or an "
             "orientation mistyped?";
        warnings->push_back(e.str());
        break;
    }
  }
  if (warnings && crossings > MAX_CROSSINGS_NAMED)
    warnings->push_back(name + ": " + std::to_string(crossings - MAX_CROSSINGS_NAMED) +
                        " more pairs of wires cross or overlap");
  for (double f : deck.frequencies) {
    const double lam = C_NEC / f;
    for (const Wire& w : deck.wires) {
      const double len = (is_monopole(deck, w) ? 2.0 : 1.0) *
                         std::hypot(w.x2 - w.x1, w.y2 - w.y1, w.z2 - w.z1) / lam;
      const double a = w.radius / lam;
      std::ostringstream e;
      e.precision(4);
      if (2.0 * PI * a > MAX_KA)
        e << "radius " << a << " wavelength at " << f << " MHz; the thin-wire model takes at most "
          << MAX_KA / (2.0 * PI);
      else if (2.0 * PI * len / 2.0 > MAX_KH)
        e << "length " << len << " wavelength at " << f
          << " MHz; the thin-wire model takes dipoles of at most " << 2.0 * MAX_KH / (2.0 * PI);
      else if (4.0 * a > len)
        e << "length " << len << " wavelength at " << f
          << " MHz is less than four times its radius";
      if (!e.str().empty()) refuse(name, w.line, "GW", e.str());
    }
  }
}

void check_segments(const Deck& deck, const std::string& name) {
  // Over a ground: no wire below the plane or lying on it; a wire end on the plane is joined
  // to its image, which NEC-2 does with GE 1 only.
  if (deck.ground.kind != GroundCard::FREE)
    for (const Wire& w : deck.wires) {
      const double lo = std::min(w.z1, w.z2), hi = std::max(w.z1, w.z2);
      std::string why;
      if (lo < 0.0)
        why = "the wire reaches below the ground plane (GN at line " +
              std::to_string(deck.ground.line) + ")";
      else if (hi <= w.radius)
        why = "the wire lies on the ground plane";
      else if ((w.z1 == 0.0 || w.z2 == 0.0) && deck.ge_flag != 1)
        why = "an end of the wire is on the ground plane, but GE " +
              std::to_string(deck.ge_flag) +
              " does not join its current to the ground; with GE 1 it runs into its image";
      else if (lo > 0.0 && lo <= w.radius)
        why = "an end of the wire is closer to the ground plane than its radius; put it on "
              "the plane (z = 0, with GE 1) or higher";
      if (!why.empty()) refuse(name, w.line, "GW", why);
    }
  // Wires that cross without a junction are the library's to judge: it analyses them
  // unjoined, as NEC-2 does, with a warning, and refuses only wires side by side.
}

}  // namespace kvnec

namespace kvnec {

std::string set_symbols(std::string_view text, const std::string& name,
                        const std::map<std::string, double>& values) {
  std::map<std::string, std::pair<std::string, double>> want;   // by key: name, value
  for (const auto& [n, v] : values) want[symbol_key(n)] = {n, v};
  std::map<std::string, bool> found;
  std::string out;
  std::size_t done = 0;   // TEXT is copied up to here
  const auto spans = line_spans(text, name);
  for (std::size_t n = 0; n < spans.size(); ++n) {
    const auto [b, e] = spans[n];
    const std::string s = card_text(text.substr(b, e - b));
    if (!sy_card(s)) continue;
    std::vector<Assignment> as;
    try {
      as = assignments(std::string_view(s).substr(2));
    } catch (const ExpressionError& x) {
      refuse(name, static_cast<int>(n) + 1, "SY", x.what());
    }
    bool any = false;
    for (const Assignment& a : as) any = any || want.count(symbol_key(a.name));
    if (!any) continue;
    // The card anew, its assignments in order, those of VALUES with their values; the
    // end-of-card comment kept.
    std::string card = "SY ";
    for (std::size_t k = 0; k < as.size(); ++k) {
      const auto w = want.find(symbol_key(as[k].name));
      if (k > 0) card += ", ";
      if (w == want.end()) {
        card += as[k].name + "=" + as[k].expression;
        continue;
      }
      found[w->first] = true;
      char v[40];
      std::snprintf(v, sizeof v, "%.17g", w->second.second);
      card += as[k].name + "=" + v;
    }
    const std::string_view raw = text.substr(b, e - b);
    const std::size_t q = raw.find_first_of("'!");
    if (q != std::string_view::npos) card += " " + std::string(raw.substr(q));
    out.append(text.substr(done, b - done));
    out += card;
    done = e;
  }
  out.append(text.substr(done));
  for (const auto& [k, nv] : want)
    if (!found.count(k)) throw DeckError(name + ": the deck defines no SY symbol '" + nv.first + "'");
  return out;
}

std::vector<std::array<double, 3>> NearFieldCard::points() const {
  // Each coordinate stepped from the one before, as NEC-2 steps them; spherical points are
  // (r, phi, theta), r the fastest, theta the slowest.
  constexpr double RAD = PI / 180.0;
  std::vector<std::array<double, 3>> out;
  out.reserve(static_cast<std::size_t>(std::max(n1, 1)) * std::max(n2, 1) * std::max(n3, 1));
  double z = c3;
  for (int k = 0; k < n3; ++k) {
    if (k > 0) z += d3;
    double y = c2;
    for (int j = 0; j < n2; ++j) {
      if (j > 0) y += d2;
      double x = c1;
      for (int i = 0; i < n1; ++i) {
        if (i > 0) x += d1;
        if (spherical)
          out.push_back({x * std::sin(RAD * z) * std::cos(RAD * y),
                         x * std::sin(RAD * z) * std::sin(RAD * y), x * std::cos(RAD * z)});
        else
          out.push_back({x, y, z});
      }
    }
  }
  return out;
}

}  // namespace kvnec
