/*
 * Runs a NEC deck through two programs, korvelin-nec and nec2c, turns the output of each into
 * FreqResult records and measures how far the two lists differ. Each program is started through a
 * shell with a time limit and writes into a temporary directory; its output must be read back
 * before that directory goes. For nec2c the deck first passes through expand_symbols, which leans
 * on a small expression parser. compare then pairs the two lists by frequency, and the sources
 * within a pair by tag and rank. When a program fails, its outcome holds a reason and an empty
 * frequency list.
 */
#include "validation/published_decks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>


namespace kvdecks {

namespace {

// A file that cannot be opened gives an empty string, just like an empty file. Both runners count
// on this: a program that wrote nothing ends up with no frequencies, and the reason is worked out
// from its exit status.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Inside single quotes the shell takes every character as it stands except the quote itself. A
// quote therefore closes the string, is written escaped and opens it again: it's becomes
// 'it'\''s'. Paths put into a command line must pass through here, or the shell would split them
// at blanks and expand a $.
std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// A fresh temporary directory, removed with everything in it when the value goes.
struct TempDir {
  std::string path;
  // mkdtemp replaces the X's in place, so dir has to be a writable array. On failure path stays
  // empty, which the runners test for and which tells the destructor to remove nothing.
  TempDir() {
    char dir[] = "/tmp/kvdecks.XXXXXX";
    if (mkdtemp(dir) != nullptr) path = dir;
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf " + shell_quoted(path)).c_str());
  }
  // Two copies would hold the same path, and the first to go would delete the directory under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The exit status of a std::system call: the program's status, 124 for a timeout (as
// timeout(1) reports it), -1 when it was killed or did not start.
int exit_status(int rc) {
  if (rc == -1) return -1;
  // The runners read a status above 128 as a signal: a program killed by signal N is reported as
  // 128 + N, so 139 stands for signal 11.
  if (WIFEXITED(rc)) return WEXITSTATUS(rc);
  return -1;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Null, text or a missing value becomes NaN instead of an exception. In compare a NaN impedance
// fails the tolerance test, so a matched source without a usable value counts as a disagreement
// and is not passed over.
double number_or_nan(const nlohmann::json& v) {
  return v.is_number() ? v.get<double>() : std::nan("");
}

// Appends to out, so several runs form one list in the order of the JSON, each record carrying its
// run number. A tag of the wrong type makes the JSON library throw, which run_korvelin_nec
// catches.
void read_frequencies(const nlohmann::json& list, int run, std::vector<FreqResult>& out) {
  for (const nlohmann::json& f : list) {
    FreqResult r;
    r.run = run;
    r.f_mhz = number_or_nan(f.value("frequency_mhz", nlohmann::json()));
    if (f.contains("error")) {
      r.error = f["error"].is_string() ? f["error"].get<std::string>() : f["error"].dump();
    }
    if (f.contains("feeds") && f["feeds"].is_array()) {
      for (const nlohmann::json& s : f["feeds"]) {
        Feed x;
        x.tag = s.value("tag", 0);
        x.segment = s.value("segment", 0);
        if (s.contains("z") && s["z"].is_array() && s["z"].size() == 2) {
          x.z = {number_or_nan(s["z"][0]), number_or_nan(s["z"][1])};
        } else {
          x.z = {std::nan(""), std::nan("")};
        }
        r.feeds.push_back(x);
      }
    }
    if (f.contains("rp_gains_dbi") && f["rp_gains_dbi"].is_array()) {
      for (const nlohmann::json& g : f["rp_gains_dbi"]) {
        const double v = number_or_nan(g);
        if (!std::isfinite(v)) continue;
        // has_gain tells the first finite gain from the initial 0: gains of -7 and -3 give -3,
        // where a plain maximum would stay at 0.
        if (!r.has_gain || v > r.max_gain_db) r.max_gain_db = v;
        r.has_gain = true;
      }
    }
    out.push_back(r);
  }
}

// ---- SY expressions ----

struct Eval {
  // A recursive descent parser with one method per level of precedence: expr for sums, term for
  // products, unary for signs and powers, primary for numbers, names, calls and parentheses. Both
  // inputs are references and must outlive the object. i is the next character to read. ok goes
  // false at an error and stays so; parsing carries on, but the value no longer counts.
  const std::string& s;
  const std::map<std::string, double>& sym;
  size_t i = 0;
  bool ok = true;

  void blanks() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool eat(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  double expr() {
    double v = term();
    // The loop keeps subtraction left to right: 8-3-2 is 3, not 7. term does the same for
    // division.
    for (;;) {
      if (eat('+')) v += term();
      else if (eat('-')) v -= term();
      else return v;
    }
  }
  double term() {
    double v = unary();
    for (;;) {
      if (eat('*')) v *= unary();
      else if (eat('/')) v /= unary();
      else return v;
    }
  }
  // The sign is taken before the power, so -2^2 is -(2^2) = -4. The exponent is a unary again,
  // which allows 2^-1 = 0.5 and groups to the right: 2^3^2 = 2^9 = 512.
  double unary() {
    if (eat('-')) return -unary();
    if (eat('+')) return unary();
    const double b = primary();
    if (eat('^')) return std::pow(b, unary());
    return b;
  }
  double primary() {
    blanks();
    if (eat('(')) {
      const double v = expr();
      if (!eat(')')) ok = false;
      return v;
    }
    if (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
      const char* start = s.c_str() + i;
      char* end = nullptr;
      // strtod takes the exponent as well, so 1e-3 is one number and not a subtraction. A lone
      // point converts nothing and is an error. In 5mm the letters stay unread, which makes
      // evaluate fail.
      const double v = std::strtod(start, &end);
      if (end == start) ok = false;
      i += static_cast<size_t>(end - start);
      return v;
    }
    size_t j = i;
    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
    if (j == i) {
      ok = false;
      return 0;
    }
    const std::string name = upper(s.substr(i, j - i));
    i = j;
    // A name followed by a parenthesis is a function call even if a symbol has the same name.
    // Names are in upper case by now, as are the keys of sym.
    if (eat('(')) {
      const double a = expr();
      if (!eat(')')) ok = false;
      if (name == "SQR" || name == "SQRT") return std::sqrt(a);
      if (name == "ABS") return std::fabs(a);
      if (name == "EXP") return std::exp(a);
      ok = false;
      return 0;
    }
    const auto it = sym.find(name);
    if (it == sym.end()) {
      ok = false;
      return 0;
    }
    return it->second;
  }
};

// True needs three things: no syntax error, the whole text consumed and a finite result, so 1/0
// and sqrt(-1) fail here. v is overwritten even on failure.
bool evaluate(const std::string& e, const std::map<std::string, double>& sym, double& v) {
  Eval x{e, sym};
  v = x.expr();
  x.blanks();
  return x.ok && x.i == e.size() && std::isfinite(v);
}

// A card's fields: separated by blanks, tabs or commas outside parentheses.
std::vector<std::string> fields(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // SQRT(a + b) stays one field because of its parentheses. Outside them a blank ends the field:
    // h+1 is one expression, but h + 1 makes three fields, of which the lone + cannot be
    // evaluated.
    if (depth <= 0 && (std::isspace(static_cast<unsigned char>(c)) || c == ',')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The whole token must be a number: 1.5E-3 passes, 2*h does not. expand_symbols copies the tokens
// that pass as written, so they lose no digits.
bool plain_number(const std::string& t) {
  const char* p = t.c_str();
  char* end = nullptr;
  std::strtod(p, &end);
  return end != p && *end == '\0';
}

std::string format_number(double v) {
  char b[40];
  // Whole numbers get no point and no exponent, as suits tags and segment counts: 42/2 is written
  // as 21. Other values get ten significant digits.
  if (v == std::floor(v) && std::fabs(v) < 1e9) std::snprintf(b, sizeof b, "%.0f", v);
  else std::snprintf(b, sizeof b, "%.10g", v);  // nec2c reads at most 132 columns
  return b;
}

}  // namespace

std::vector<FreqResult> parse_nec2c_output(const std::string& text) {
  std::vector<FreqResult> out;
  std::istringstream in(text);
  std::string line;
  // Reads numbers from the start of a line up to the first thing that is not one. A heading gives
  // an empty or short list, and words after the numbers do no harm.
  const auto numbers = [](const std::string& l) {
    std::vector<double> v;
    std::istringstream s(l);
    double x;
    while (s >> x) v.push_back(x);
    return v;
  };
  while (std::getline(in, line)) {
    if (line.find("FREQUENCY :") != std::string::npos ||
        line.find("FREQUENCY=") != std::string::npos) {
      FreqResult r;
      r.run = 0;
      r.f_mhz = std::atof(line.substr(line.find_first_of(":=") + 1).c_str());
      out.push_back(r);
    } else if (line.find("ANTENNA INPUT PARAMETERS") != std::string::npos && !out.empty()) {
      // Headings, then a row per source: tag, segment, V, I, Z, Y, power. A second table
      // with no FREQUENCY heading between is the next run at the same frequency.
      if (!out.back().feeds.empty()) {
        FreqResult r;
        r.run = 0;
        r.f_mhz = out.back().f_mhz;
        out.push_back(r);
      }
      int headings = 0;
      while (std::getline(in, line)) {
        const std::vector<double> v = numbers(line);
        // A full row has eleven numbers: tag and segment, two each for V, I, Z and Y, then the
        // power, which puts Z at 6 and 7. Up to four other lines may come before the first row;
        // the fifth gives up. After a row, the first other line ends the table.
        if (v.size() >= 11) {
          out.back().feeds.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]),
                                      {v[6], v[7]}});
        } else if (!out.back().feeds.empty() || ++headings > 4) {
          break;
        }
      }
    } else if (line.find("RADIATION PATTERNS") != std::string::npos && !out.empty()) {
      // Past the range lines and the headings (the last starts DEGREES), a row per
      // direction: theta, phi, vertical, horizontal and total gain, ...
      while (std::getline(in, line)) {
        if (trim(line).rfind("DEGREES", 0) == 0) break;
      }
      while (std::getline(in, line)) {
        const std::vector<double> v = numbers(line);
        if (v.size() < 5) break;
        if (v[4] <= -999.0) continue;
        FreqResult& r = out.back();
        if (!r.has_gain || v[4] > r.max_gain_db) r.max_gain_db = v[4];
        r.has_gain = true;
      }
    }
  }
  return out;
}

std::vector<FreqResult> parse_korvelin_json(const std::string& json, int& runs) {
  const nlohmann::json j = nlohmann::json::parse(json);
  std::vector<FreqResult> out;
  runs = 0;
  if (j.contains("runs") && j["runs"].is_array()) {
    int k = 0;
    // k counts the entries, including one without frequencies, and serves as run number where the
    // entry gives none. runs is set after the loop, so it is still 0 if a wrong type throws
    // halfway.
    for (const nlohmann::json& r : j["runs"]) {
      ++k;
      if (r.contains("frequencies")) read_frequencies(r["frequencies"], r.value("run", k), out);
    }
    runs = k;
  } else if (j.contains("frequencies")) {
    read_frequencies(j["frequencies"], 1, out);
    runs = 1;
  }
  return out;
}

KvOutcome run_korvelin_nec(const std::string& binary, const std::string& path,
                           int timeout_s) {
  KvOutcome o;
  TempDir dir;
  if (dir.path.empty()) {
    o.refusal = "cannot create a temporary directory";
    o.status = -1;
    return o;
  }
  const std::string out = dir.path + "/out.json", err = dir.path + "/err.txt";
  // timeout(1) enforces the limit; a limit of 0 would switch it off. Standard error gets its own
  // file because the JSON has to parse by itself.
  const std::string cmd = "timeout " + std::to_string(timeout_s) + " " + shell_quoted(binary) +
                          " --json " + shell_quoted(path) + " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  o.status = exit_status(std::system(cmd.c_str()));
  const std::string json = read_all(out), errors = read_all(err);
  // Standard error: notes, and the refusal (every line that is not a note).
  std::istringstream in(errors);
  std::string line, refusal;
  const std::string prefix = "korvelin-nec: ";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
    if (line.rfind("note:", 0) == 0) {
      ++o.notes;
      continue;
    }
    if (line.rfind(path + ":", 0) == 0) line = "line " + line.substr(path.size() + 1);
    line = trim(line);
    if (line.empty()) continue;
    if (!refusal.empty()) refusal += "\n";
    refusal += line;
  }
  try {
    if (!json.empty()) o.freqs = parse_korvelin_json(json, o.runs);
  } catch (const std::exception& e) {
    o.freqs.clear();
    if (refusal.empty()) refusal = std::string("unreadable JSON: ") + e.what();
  }
  // Frequencies decide acceptance, not the exit status. A timeout or a status above 128 replaces
  // the collected text; otherwise the program's own words are kept and a general reason fills in
  // when there are none.
  o.accepted = !o.freqs.empty();
  if (!o.accepted) {
    if (o.status == 124) refusal = "no result in " + std::to_string(timeout_s) + " s";
    else if (o.status == -1 && refusal.empty()) refusal = "korvelin-nec was killed";
    else if (o.status > 128) refusal = "killed by signal " + std::to_string(o.status - 128);
    else if (refusal.empty()) refusal = "no result (exit status " + std::to_string(o.status) + ")";
  }
  o.refusal = refusal;
  return o;
}

std::string expand_symbols(const std::string& text, std::string& why) {
  why.clear();
  std::istringstream in(text);
  std::string line;
  bool any = false;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  for (const std::string& l : lines) {
    if (upper(trim(l)).rfind("SY", 0) == 0) any = true;
  }
  // The unchanged text lets run_nec2c_deck see, by comparing, that nothing was expanded.
  if (!any) return text;
  std::map<std::string, double> sym;
  std::string out;
  int n = 0;
  for (std::string l : lines) {
    // Counts every line, comments and SY cards too, so that messages fit the deck as given.
    ++n;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const std::string t = trim(l);
    const std::string mn = upper(t.substr(0, 2));
    if (mn == "CM" || mn == "CE" || t.empty()) {
      out += l + "\n";
      continue;
    }
    std::string body = t;
    const size_t q = body.find('\'');
    if (q != std::string::npos) body = body.substr(0, q);
    if (mn == "SY") {
      std::string rest = body.substr(2), cur;
      std::vector<std::string> assigns;
      int depth = 0;
      for (char c : rest) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth <= 0) {
          assigns.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      assigns.push_back(cur);
      // Assignments are stored one by one from the left, so SY a=2, b=a*3 gives b = 6, and h=h+1
      // uses the earlier h.
      for (const std::string& a : assigns) {
        if (trim(a).empty()) continue;
        const size_t eq = a.find('=');
        double v = 0;
        if (eq == std::string::npos ||
            !evaluate(trim(a.substr(eq + 1)), sym, v)) {
          why = "line " + std::to_string(n) + ": cannot evaluate the SY card";
          return "";
        }
        sym[upper(trim(a.substr(0, eq)))] = v;
      }
      continue;
    }
    const std::vector<std::string> f = fields(body.substr(2));
    std::string card = mn;
    for (const std::string& x : f) {
      double v = 0;
      if (plain_number(x)) {
        card += " " + x;
      } else if (evaluate(x, sym, v)) {
        card += " " + format_number(v);
      } else {
        why = "line " + std::to_string(n) + ": cannot evaluate '" + x + "'";
        return "";
      }
    }
    out += card + "\n";
  }
  return out;
}

NecOutcome run_nec2c_deck(const std::string& text, int timeout_s) {
  NecOutcome o;
  const std::string deck = expand_symbols(text, o.why);
  if (deck.empty()) return o;
  o.expanded = deck != text;
  TempDir dir;
  if (dir.path.empty()) {
    o.why = "cannot create a temporary directory";
    return o;
  }
  const std::string in = dir.path + "/deck.nec", out = dir.path + "/deck.out";
  {
    // The block closes the file, and so flushes it, before nec2c opens it.
    std::ofstream f(in, std::ios::binary);
    f << deck;
  }
  const std::string cmd = "timeout " + std::to_string(timeout_s) + " nec2c -i " + shell_quoted(in) +
                          " -o " + shell_quoted(out) + " >/dev/null 2>&1";
  const int status = exit_status(std::system(cmd.c_str()));
  o.freqs = parse_nec2c_output(read_all(out));
  if (status == 124) o.why = "no result in " + std::to_string(timeout_s) + " s";
  else if (status > 128) o.why = "nec2c killed by signal " + std::to_string(status - 128);
  else if (status != 0) o.why = "nec2c failed (exit status " + std::to_string(status) + ")";
  else if (o.freqs.empty()) o.why = "nec2c printed no frequency";
  // What a failed run printed is dropped, since its list of frequencies may be cut short. A
  // missing nec2c shows up as exit status 127.
  o.ran = status == 0 && !o.freqs.empty();
  if (!o.ran) o.freqs.clear();
  return o;
}

std::vector<int> pair_frequencies(const std::vector<FreqResult>& ours,
                                  const std::vector<FreqResult>& nec) {
  std::vector<int> out;
  size_t j = 0;
  for (const FreqResult& r : ours) {
    // The next nec2c frequency equal to this one (NEC-2 prints 5 significant digits).
    size_t k = j;
    // The limit is relative above 1 MHz: at 144.0625 MHz it is 0.0144 MHz, so a printed 144.06
    // still matches.
    while (k < nec.size() &&
           std::fabs(nec[k].f_mhz - r.f_mhz) > 1e-4 * std::max(1.0, std::fabs(r.f_mhz))) {
      ++k;
    }
    if (k == nec.size()) {
      out.push_back(-1);
    } else {
      // The search goes on behind the last match, while a miss leaves j alone. Ours 14, 15, 14
      // against 14, 14 gives 0, -1, 1.
      out.push_back(static_cast<int>(k));
      j = k + 1;
    }
  }
  return out;
}

const Feed* matching_feed(const std::vector<Feed>& ours, const Feed& f,
                          const std::vector<Feed>& nec) {
  // By tag, and within a tag by rank: nec2c numbers segments through the structure,
  // korvelin-nec within the tag.
  const auto rank = [](const std::vector<Feed>& v, const Feed& x) {
    int n = 0;
    for (const Feed& y : v) n += (y.tag == x.tag && y.segment < x.segment) ? 1 : 0;
    return n;
  };
  // With tag 2 fed at segments 3 and 8 here and at 24 and 29 in nec2c, segment 8 has rank 1 and
  // meets 29. The pointer refers into nec and lasts as long as that vector is unchanged.
  for (const Feed& g : nec) {
    if (g.tag == f.tag && rank(nec, g) == rank(ours, f)) return &g;
  }
  return nullptr;
}

Agreement compare(const std::vector<FreqResult>& ours, const std::vector<FreqResult>& nec,
                  double tol_z, double tol_db) {
  Agreement a;
  const std::vector<int> pairs = pair_frequencies(ours, nec);
  for (size_t i = 0; i < ours.size(); ++i) {
    const FreqResult& r = ours[i];
    if (pairs[i] < 0 || !r.error.empty()) continue;
    const FreqResult& n = nec[static_cast<size_t>(pairs[i])];
    ++a.compared;
    bool good = true;
    for (const Feed& f : r.feeds) {
      const Feed* g = matching_feed(r.feeds, f, n.feeds);
      if (g == nullptr) continue;
      const double d = std::abs(f.z - g->z) / std::abs(g->z);
      ++a.feeds_compared;
      // Written as a negated <= so that NaN counts as out of tolerance. The same form below
      // records a NaN as infinity, and lets the first difference, even 0, replace the initial -1.
      if (!(d <= tol_z)) good = false;
      if (!(d <= a.worst_dz)) {
        a.worst_dz = std::isfinite(d) ? d : INFINITY;
        a.f_dz = r.f_mhz;
      }
    }
    if (r.has_gain && n.has_gain) {
      const double d = r.max_gain_db - n.max_gain_db;
      if (!(std::fabs(d) <= tol_db)) good = false;
      if (!a.gains || std::fabs(d) > std::fabs(a.worst_dg)) {
        a.worst_dg = d;
        a.f_dg = r.f_mhz;
      }
      a.gains = true;
    }
    if (good) ++a.within;
  }
  return a;
}

}  // namespace kvdecks
