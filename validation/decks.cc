// korvelin-deck-validation: the NEC-2 decks of testdata/decks (published by others, listed
// with their sources in testdata/decks/SOURCES.md) run unchanged through korvelin-nec and
// through nec2c; writes as a Markdown section to standard output which decks korvelin-nec
// runs, why it refuses the others, and how its feed impedances and largest gains compare
// with nec2c's at every frequency.
//
//   korvelin-deck-validation KORVELIN-NEC [DECK-DIRECTORY] [--csv FILE]
//
// Run from the source tree (the directory defaults to testdata/decks). --csv also writes
// every frequency of every deck both programs run to FILE: both impedances of every feed
// and both largest gains. Exit status 0 with the section written, 1 for wrong arguments or
// a deck list or CSV file that cannot be read or written, 2 without nec2c.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nec/nec2c.h"
#include "validation/published_decks.h"

namespace {

constexpr double TOL_Z = 0.05;    // feed impedance, relative to nec2c's
constexpr double TOL_DB = 0.5;    // largest gain over the RP directions, dB

struct Entry {
  std::string file, antenna, kind, cards, repo;
};

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  const size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The rows of the deck table of SOURCES.md: | `file` | antenna | kind | cards | repository | ...
std::vector<Entry> read_sources(const std::string& path) {
  std::ifstream in(path);
  std::vector<Entry> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> c;
    std::stringstream s(line.substr(1));
    std::string cell;
    while (std::getline(s, cell, '|')) c.push_back(trim(cell));
    if (c.size() < 5) continue;
    Entry e;
    e.file = c[0].substr(1, c[0].size() - 2);
    e.antenna = c[1];
    e.kind = c[2];
    e.cards = c[3];
    e.repo = c[4];
    out.push_back(e);
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Markdown table cells: no line breaks, no bare pipes.
std::string cell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "; ";
    else if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

// The cards named in a refusal: "... XX card ..." on each line.
std::set<std::string> refused_cards(const std::string& refusal) {
  std::set<std::string> cards;
  std::istringstream in(refusal);
  std::string line;
  while (std::getline(in, line)) {
    const size_t p = line.find(" card");
    if (p >= 2 && p != std::string::npos) {
      const std::string c = line.substr(p - 2, 2);
      if (std::isupper(static_cast<unsigned char>(c[0])) &&
          std::isalnum(static_cast<unsigned char>(c[1]))) {
        cards.insert(c);
      }
    }
  }
  if (cards.empty()) cards.insert("(other)");
  return cards;
}

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

std::string frequencies(size_t n) {
  return std::to_string(n) + (n == 1 ? " frequency" : " frequencies");
}

struct Row {
  Entry e;
  kvdecks::KvOutcome kv;
  kvdecks::NecOutcome nec;
  kvdecks::Agreement agree;
};

// Every paired frequency: deck, run, MHz, tag, segment (korvelin-nec's, within the tag),
// both impedances, both largest gains, and korvelin-nec's error at that frequency.
bool write_csv(const std::string& path, const std::vector<Row>& rows) {
  std::FILE* f = std::fopen((path + ".tmp").c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "deck,run,f_mhz,tag,segment,r_ohm,x_ohm,nec2c_r_ohm,nec2c_x_ohm,gain_dbi,"
                  "nec2c_gain_dbi,error\n");
  for (const Row& r : rows) {
    if (!(r.kv.accepted && r.nec.ran)) continue;
    const std::vector<int> pairs = kvdecks::pair_frequencies(r.kv.freqs, r.nec.freqs);
    for (size_t i = 0; i < r.kv.freqs.size(); ++i) {
      const kvdecks::FreqResult& o = r.kv.freqs[i];
      if (pairs[i] < 0) continue;
      const kvdecks::FreqResult& n = r.nec.freqs[static_cast<size_t>(pairs[i])];
      const std::string g = o.has_gain ? fmt("%.3f", o.max_gain_db) : "";
      const std::string gn = n.has_gain ? fmt("%.3f", n.max_gain_db) : "";
      std::string err = o.error;
      std::replace(err.begin(), err.end(), '"', '\'');
      if (o.feeds.empty()) {
        std::fprintf(f, "%s,%d,%.6f,,,,,,,%s,%s,\"%s\"\n", r.e.file.c_str(), o.run, o.f_mhz,
                     g.c_str(), gn.c_str(), err.c_str());
      }
      for (const kvdecks::Feed& x : o.feeds) {
        const kvdecks::Feed* y = kvdecks::matching_feed(o.feeds, x, n.feeds);
        const std::string zn =
            y == nullptr ? "," : fmt("%.4f", y->z.real()) + "," + fmt("%.4f", y->z.imag());
        std::fprintf(f, "%s,%d,%.6f,%d,%d,%.4f,%.4f,%s,%s,%s,\"%s\"\n", r.e.file.c_str(), o.run,
                     o.f_mhz, x.tag, x.segment, x.z.real(), x.z.imag(), zn.c_str(), g.c_str(),
                     gn.c_str(), err.c_str());
      }
    }
  }
  const bool ok = std::fclose(f) == 0;
  return ok && std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--csv" && i + 1 < argc) csv = argv[++i];
    else args.push_back(a);
  }
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr,
                 "usage: korvelin-deck-validation KORVELIN-NEC [DECK-DIRECTORY] [--csv FILE]\n");
    return 1;
  }
  const std::string binary = args[0];
  const std::string dir = args.size() > 1 ? args[1] : "testdata/decks";
  if (!kvnec::nec2c_available()) {
    std::fprintf(stderr, "korvelin-deck-validation: nec2c is not installed\n");
    return 2;
  }
  const std::vector<Entry> entries = read_sources(dir + "/SOURCES.md");
  if (entries.empty()) {
    std::fprintf(stderr, "korvelin-deck-validation: %s/SOURCES.md lists no deck\n",
                 dir.c_str());
    return 1;
  }

  std::vector<Row> rows;
  for (const Entry& e : entries) {
    Row r;
    r.e = e;
    const std::string path = dir + "/" + e.file;
    std::fprintf(stderr, "  %s\n", e.file.c_str());
    if (!std::ifstream(path)) {
      r.kv.status = -1;
      r.kv.refusal = "the deck file is missing";
      r.nec.why = r.kv.refusal;
      rows.push_back(r);
      continue;
    }
    r.kv = kvdecks::run_korvelin_nec(binary, path);
    r.nec = kvdecks::run_nec2c_deck(read_file(path));
    if (r.kv.accepted && r.nec.ran) r.agree = kvdecks::compare(r.kv.freqs, r.nec.freqs, TOL_Z, TOL_DB);
    rows.push_back(r);
  }

  if (!csv.empty() && !write_csv(csv, rows)) {
    std::fprintf(stderr, "korvelin-deck-validation: cannot write %s\n", csv.c_str());
    return 1;
  }

  int accepted = 0, refused = 0, both = 0, agreeing = 0;
  std::map<std::string, int> by_card;
  for (const Row& r : rows) {
    if (r.kv.accepted) {
      ++accepted;
    } else if (r.kv.status == 2) {
      ++refused;
      for (const std::string& c : refused_cards(r.kv.refusal)) ++by_card[c];
    }
    if (r.kv.accepted && r.nec.ran && r.agree.compared > 0) {
      ++both;
      if (r.agree.within == r.agree.compared) ++agreeing;
    }
  }
  const int n = static_cast<int>(rows.size());

  std::printf("## (f) Published decks\n\n");
  std::printf(
      "Generated by `korvelin-deck-validation` (`validation/decks.cc`). The %d NEC-2 decks of "
      "`testdata/decks` were published by others (example collections of NEC-2 front ends, "
      "the test decks of a NEC-2 engine, amateur designs); `testdata/decks/SOURCES.md` cites "
      "each with its repository, path, commit and licence. Each is run as it stands by "
      "`korvelin-nec --json` (the segment model, the deck's own segmentation) and by `nec2c`; "
      "a deck with `SY` symbols is given to `nec2c`, which has no `SY` card, with every "
      "symbol written out as its value. At every frequency both report, the driving-point "
      "impedance of every source is compared by tag and segment (|Z − Z<sub>nec2c</sub>| / "
      "|Z<sub>nec2c</sub>|, target %.0f %%) and so is the largest gain over the deck's `RP` "
      "directions (target %.1f dB).\n\n",
      n, 100 * TOL_Z, TOL_DB);

  std::printf("### Acceptance\n\n");
  std::printf("**%d of %d** decks run unchanged; korvelin-nec refuses %d (exit status 2: a "
              "card or a limit of the model, named with its line)",
              accepted, n, refused);
  if (n - accepted - refused > 0) std::printf(", %d fail otherwise", n - accepted - refused);
  std::printf(".\n\n");
  std::printf("| deck | antenna | kind | korvelin-nec | nec2c |\n|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::string kv;
    if (r.kv.accepted) {
      int failed = 0;
      for (const kvdecks::FreqResult& f : r.kv.freqs) failed += f.error.empty() ? 0 : 1;
      kv = "runs: " + frequencies(r.kv.freqs.size());
      if (r.kv.runs > 1) kv += " in " + std::to_string(r.kv.runs) + " runs";
      if (failed > 0) kv += ", " + std::to_string(failed) + " not analysed";
      if (r.kv.notes > 0) kv += " (" + std::to_string(r.kv.notes) + " notes)";
    } else if (r.kv.status == 2) {
      kv = "refused: " + r.kv.refusal;
    } else {
      kv = "failed (exit status " + std::to_string(r.kv.status) + "): " + r.kv.refusal;
    }
    std::string nec;
    if (r.nec.ran) {
      nec = frequencies(r.nec.freqs.size());
      if (r.nec.expanded) nec += " (SY written out)";
    } else {
      nec = "no result: " + r.nec.why;
    }
    std::printf("| `%s` | %s | %s | %s | %s |\n", r.e.file.c_str(), cell(r.e.antenna).c_str(),
                cell(r.e.kind).c_str(), cell(kv).c_str(), cell(nec).c_str());
  }
  if (!by_card.empty()) {
    std::printf("\nRefusals by card (a deck counts once for each card its refusal names):\n\n");
    std::printf("| card | decks |\n|---|---|\n");
    std::vector<std::pair<std::string, int>> v(by_card.begin(), by_card.end());
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [c, k] : v) std::printf("| `%s` | %d |\n", c.c_str(), k);
  }

  std::printf("\n### Agreement with nec2c\n\n");
  if (both == 0) {
    std::printf("No deck is run by both programs yet.\n");
    return 0;
  }
  std::printf(
      "Both programs run %d of the decks; **%d** agree within %.0f %% and %.1f dB at every "
      "frequency. Worst differences over the frequencies (korvelin-nec minus nec2c for the "
      "gain):\n\n",
      both, agreeing, 100 * TOL_Z, TOL_DB);
  std::printf(
      "| deck | frequencies compared | feeds compared | worst ΔZ/Z | at MHz | worst ΔG (dB) "
      "| at MHz | within both |\n|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    if (!(r.kv.accepted && r.nec.ran)) continue;
    const kvdecks::Agreement& a = r.agree;
    if (a.compared == 0) {
      std::printf("| `%s` | 0 (no frequency in common) | | | | | | |\n", r.e.file.c_str());
      continue;
    }
    const std::string dz = a.worst_dz < 0 ? "—" : fmt("%.1f %%", 100 * a.worst_dz);
    const std::string fz = a.worst_dz < 0 ? "" : fmt("%g", a.f_dz);
    const std::string dg = a.gains ? fmt("%+.2f", a.worst_dg) : "—";
    const std::string fg = a.gains ? fmt("%g", a.f_dg) : "";
    std::printf("| `%s` | %d | %d | %s | %s | %s | %s | %d of %d |\n", r.e.file.c_str(),
                a.compared, a.feeds_compared, dz.c_str(), fz.c_str(), dg.c_str(), fg.c_str(),
                a.within, a.compared);
  }
  return 0;
}
