// korvelin-nec: NEC-2 decks analysed by the segment model (or the induced-EMF dipole
// model), and decks written from KVINP arrays (and back).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nec/analysis.h"
#include "nec/deck.h"
#include "nec/optimise.h"
#include "nec/spool.h"
#include "nec/touchstone.h"

namespace {

// The linear algebra (OpenBLAS, linked into the program) starts a thread per processor when
// the program starts unless OPENBLAS_NUM_THREADS is 1, and those threads spin for a tenth of
// a second each waiting for work they never get: the segment model calls it on one thread
// per tile from its own pool. Set before any other initialisation of the program runs (the
// priority puts it ahead of the library's), and only where the caller has not set it.
__attribute__((constructor(101))) void one_blas_thread() {
  // Lower priorities run first and those up to 100 are reserved for the implementation, so 101 is
  // the earliest a program may ask for.
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

constexpr const char* VERSION = "korvelin-nec 1.0";

// The limits, the defaults (21 segments, 50 ohm) and the exit statuses stand here as plain text,
// so a change to the constants or to the defaults in main has to be made here as well.
constexpr const char* USAGE =
    "Usage: korvelin-nec [--model segments|dipole] [--currents] [--z0 OHM] [--json | --csv]\n"
    "                    [--touchstone FILE.sNp] DECK\n"
    "       korvelin-nec --from-kvinp KVINP [--segments N] [--ground perfect|EPSR,SIG]\n"
    "       korvelin-nec --to-kvinp DECK\n"
    "       korvelin-nec --optimise PLAN --output OUT [--model M] [--z0 OHM] [--json] DECK\n"
    "\n"
    "Analyses the straight-wire subset of a NEC-2 deck (CM, CE, GW, GS, GE, GN, EX, LD, FR,\n"
    "RP, XQ, EN) at every frequency of its FR card: the driving-point impedance and SWR of\n"
    "every source, the input power, the largest gain on the 5-degree sphere (the upper\n"
    "hemisphere over a ground) and its direction, the front-to-back ratio, and the gains at\n"
    "the RP directions.\n"
    "\n"
    "The segment model (the default) cuts every GW wire into the segments of its card, each\n"
    "NEC-2 segment centre carrying a piecewise-sinusoidal basis current (a moment-method\n"
    "solution, within a few per cent of NEC-2): wires joined end to end or with an end on\n"
    "another wire (a T-junction), a radius per wire, voltage sources (EX 0 and 5) and loads\n"
    "(LD 0 to 4) on any segment or run of segments, wire conductivity (LD 5, whole wires),\n"
    "at most 8000 segments in all. Wires that cross without a junction are refused.\n"
    "A deck of several runs (XQ, RP, NE or NH cards with changes between them) is analysed\n"
    "run after run, each under a heading of its own (JSON: {\"runs\": [...]}, CSV: a\n"
    "leading run column). A plane wave (EX 1 to 3) gives a row per frequency and direction\n"
    "of incidence, the RP values bistatic cross-sections sigma/lambda^2 (dB); NE and NH\n"
    "cards give near-field tables. A Z0 card sets the SWR reference unless --z0 is given.\n"
    "The dipole model (--model dipole) is the closed-form induced-EMF method, one dipole per\n"
    "GW wire (over a ground: above it, or a vertical wire standing on it with GE 1, a\n"
    "monopole fed at its base) carrying one sinusoidal current, all of one radius, fed and\n"
    "loaded (EX 0, LD 0/1/4) at its centre segment only, at most 60 wires; the segment count\n"
    "of a GW card only says which segment is the centre.\n"
    "Lengths in metres are converted as NEC-2 converts them, a wavelength 299.8 / f(MHz)\n"
    "metres (1 m at 299.8 MHz); the rest of korvelin (the C++ API, the Python module) uses\n"
    "the speed of light, 299.792458 / f(MHz): 2.5E-5 (relative) shorter.\n"
    "\n"
    "  --model M           segments (default) or dipole\n"
    "  --currents          segment model: the current at the start, centre and end of every\n"
    "                      segment, a section of the table or a member of each frequency's\n"
    "                      JSON record\n"
    "  --z0 OHM            reference impedance of the SWR (default: the deck's Z0 card,\n"
    "                      else 50)\n"
    "  --json              one JSON object on standard output instead of the table\n"
    "  --csv               comma-separated values, a row per frequency and source (not\n"
    "                      for a plane wave)\n"
    "  --touchstone FILE   also write the deck's sweep as a Touchstone (version 1) file,\n"
    "                      its N sources the ports in the order of their EX cards (the\n"
    "                      name must end .sNp), against the reference impedance of --z0;\n"
    "                      of a deck of several runs, the first run with sources\n"
    "  --touchstone-parameter S|Y|Z, --touchstone-format MA|RI|DB\n"
    "                      what that file holds (default S and MA)\n"
    "  --from-kvinp KVINP  write an equivalent deck of a KVINP array to standard output\n"
    "  --segments N        segments per wire of that deck, odd (default 21)\n"
    "  --ground G          that deck over a ground: 'perfect' (GE 1, GN 1) or EPSR,SIG\n"
    "                      (GE 1, GN 2 with EPSE and SIG in S/m); the dipoles must lie above\n"
    "                      the plane z = 0\n"
    "  --to-kvinp DECK     write a KVINP of the deck (read as for the dipole model) to\n"
    "                      standard output\n"
    "  --optimise PLAN     vary the deck's SY symbols within the bounds of the JSON file\n"
    "                      PLAN to meet its goals (README: the optimiser), write the optimised\n"
    "                      deck to OUT and a summary to standard output (--json: as JSON)\n"
    "  --help, --version\n"
    "\n"
    "A deck is at most 1 MiB of at most 10000 cards, with at most 8000 segments (the dipole\n"
    "model: 60 wires), 100000 frequencies, 100000 RP directions and 10000000 gains\n"
    "(frequencies x directions).\n"
    "\n"
    "Exit status: 0 done; 1 wrong arguments; 2 a file that cannot be read, or a deck or\n"
    "KVINP refused (the message names the file, the line, the card and why); 3 nothing\n"
    "could be analysed (no source, or every frequency failed; nothing is printed); 4\n"
    "standard output (or the temporary file of a long output) could not be written:\n"
    "closed, a broken pipe, a full disk; 5 the Touchstone file could not be written\n"
    "(nothing is printed then); 8 some frequencies could not be analysed: the output is\n"
    "printed, their rows saying why (JSON \"error\", CSV empty cells). --optimise: 2 also\n"
    "a plan refused; 3 the deck at its start not analysable; 6 OUT not written; 7 no\n"
    "design met every constraint (the best found is written, and the summary printed).\n";

// Exit statuses.
constexpr int EXIT_OK = 0;
// Also returned after the deck has been read, when --csv meets a deck with a plane wave.
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT = 2;      // a file that cannot be read, a deck or KVINP refused
constexpr int EXIT_ANALYSIS = 3;   // the analysis failed (or memory ran out)
constexpr int EXIT_OUTPUT = 4;     // standard output (or its temporary file) not written
constexpr int EXIT_TOUCHSTONE = 5;  // the Touchstone file not written
constexpr int EXIT_SOME_FAILED = 8; // printed, some frequencies not analysed (6 and 7:
                                    // --optimise)

int usage_error(const std::string& why) {
  // Returns the status so that a caller can report and leave in one statement. The message goes to
  // standard error, which keeps standard output empty for a program reading it.
  std::fprintf(stderr, "korvelin-nec: %s\n(korvelin-nec --help tells the usage)\n", why.c_str());
  return EXIT_USAGE;
}

// The size of a KVINP, as the batch program reads it.
constexpr std::size_t MAX_KVINP_BYTES = std::size_t{1} << 20;


// Set by guard_streams and read by written. Once /dev/null stands in for the closed descriptor,
// writes to it succeed, so without this flag lost output would end with status 0.
bool stdout_closed = false;   // descriptor 1 was closed at the start

// Descriptors 0, 1 and 2 open (a closed one on /dev/null, so that no file the program opens
// takes its number), and a reader that has gone away a failed write rather than a signal
// that ends the program without a word.
void guard_streams() {
  // Goes upwards because open returns the lowest free number: with 0 already filled, a closed 1 is
  // normally what open itself returns.
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means that the descriptor is closed; a failure of another kind leaves it as it
    // is.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) stdout_closed = true;
    const int nul = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // When open returned fd itself the gap is filled and there is nothing to move; closing it then
    // would open the gap again.
    if (nul >= 0 && nul != fd) {
      dup2(nul, fd);
      close(nul);
    }
  }
  // A write to a closed pipe now fails with EPIPE, which written reports with status 4.
  std::signal(SIGPIPE, SIG_IGN);
}

// Reads the regular file PATH of at most LIMIT bytes.
bool read_file(const std::string& path, std::string& text, std::size_t limit) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait for one, before the
  // check below could refuse it. On a regular file the flag changes nothing here.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "korvelin-nec: %s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  std::string why;
  // Asks about the open descriptor and not the path, so the file that is checked is the one that
  // is read, even if the name is given to another file in between.
  if (fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file (a device, a pipe or a socket)";
  else if (static_cast<unsigned long long>(st.st_size) > limit)
    why = std::to_string(st.st_size) + " bytes, larger than the " + std::to_string(limit) +
          " bytes it may have";
  // Replaces what the caller had in it. After a failure it may hold part of the file, so a caller
  // must not use it then.
  text.clear();
  char buf[65536];
  // The size from fstat may be out of date if the file is still growing, so the bytes are counted
  // too. The test is <= so that a file of exactly LIMIT bytes gets one more read, which tells its
  // end from an excess: at 1 MiB, 16 full buffers reach the limit and the next read returns 0.
  while (why.empty() && text.size() <= limit) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any byte came, which is no error of the file: read
      // again.
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // Reached when the file turned out longer than fstat said; the loop stopped as soon as the limit
  // was passed, at most one buffer beyond it.
  if (why.empty() && text.size() > limit)
    why = "larger than the " + std::to_string(limit) + " bytes it may have";
  if (!why.empty()) {
    std::fprintf(stderr, "korvelin-nec: %s: cannot read: %s\n", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

// Ends a write to standard output: status 4 with the reason when it failed.
int written(bool ok) {
  // Turns a write that /dev/null swallowed into the failure it would have been on the closed
  // descriptor.
  if (ok && stdout_closed) {
    ok = false;
    errno = EBADF;
  }
  // The flush is part of the test: fwrite may only have filled the buffer, and a full disk or a
  // broken pipe then shows up here.
  if (ok && std::fflush(stdout) == 0 && !std::ferror(stdout)) return EXIT_OK;
  // Callers set errno to 0 before they write, so the reason printed belongs to this write; if none
  // was recorded, it is given as an input/output error.
  std::fprintf(stderr, "korvelin-nec: cannot write standard output: %s\n",
               std::strerror(errno != 0 ? errno : EIO));
  return EXIT_OUTPUT;
}

// Writes the whole of TEXT to standard output; status 4 on failure.
int put(const std::string& text) {
  errno = 0;
  // An empty text counts as written, 0 bytes of 0, and still goes through the flush.
  return written(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

}  // namespace

// Reads the options first and checks how they go together, then takes one of four ways: the
// optimiser, a KVINP to a deck, a deck to a KVINP, or the analysis. The analysis reads all runs,
// gathers the report in a spool, writes the Touchstone file if asked and copies the spool to
// standard output last, so that each earlier failure leaves standard output empty. Errors thrown
// on the way become exit statuses in the handlers at the end.
int main(int argc, char** argv) {
  // Has to come before the first file is opened, or that file could receive number 1 and the
  // results be written into it.
  guard_streams();
  std::string deck_path, from_kvinp, to_kvinp, touchstone, optimise, output;
  korvelin::TouchstoneParameter ts_parameter = korvelin::TouchstoneParameter::s;
  korvelin::TouchstoneFormat ts_format = korvelin::TouchstoneFormat::ma;
  // Serves each run whose deck gives no reference of its own, or all runs when --z0 is given.
  double z0 = 50.0;
  int segments = 21;
  bool json = false, csv = false, seg_given = false, currents = false, z0_given = false;
  kvnec::Model model = kvnec::Model::SEGMENTS;
  // Kept apart from the model, as --model segments gives the default value and must still be
  // refused where no deck is analysed.
  bool model_given = false;
  kvnec::GroundCard ground;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    // Takes the next argument whatever it looks like and moves k past it; false when there is
    // none. In "--z0 --json" the value is therefore "--json", which the number check refuses.
    auto value = [&](std::string& v) {
      if (k + 1 >= argc) return false;
      v = argv[++k];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      // Leaves at once: later arguments are not looked at, while a mistake before this one has
      // already been reported.
      return put(USAGE);
    } else if (a == "--version") {
      return put(std::string(VERSION) + "\n");
    } else if (a == "--json") {
      json = true;
    } else if (a == "--csv") {
      csv = true;
    } else if (a == "--currents") {
      currents = true;
    } else if (a == "--model") {
      if (!value(v)) return usage_error("--model needs 'segments' or 'dipole'");
      if (v == "segments")
        model = kvnec::Model::SEGMENTS;
      else if (v == "dipole")
        model = kvnec::Model::DIPOLE;
      else
        return usage_error("--model takes 'segments' or 'dipole', not '" + v + "'");
      model_given = true;
    } else if (a == "--z0") {
      char* end = nullptr;
      if (!value(v)) return usage_error("--z0 needs a value in ohm");
      z0 = std::strtod(v.c_str(), &end);
      z0_given = true;
      // The whole text must be a number, so "75ohm" is refused. Written as !(z0 > 0.0), the test
      // also refuses a NaN, which every comparison fails, and isfinite refuses infinity, also the
      // one strtod returns for 1E999.
      if (end == v.c_str() || *end != '\0' || !(z0 > 0.0) || !std::isfinite(z0))
        return usage_error("--z0 takes a positive number of ohms, not '" + v + "'");
    } else if (a == "--segments") {
      char* end = nullptr;
      if (!value(v)) return usage_error("--segments needs a number");
      const long n = std::strtol(v.c_str(), &end, 10);
      // A number too large for a long comes back from strtol as the largest one and is refused by
      // the bound. An even count has no middle segment; with 21 it is segment 11.
      if (end == v.c_str() || *end != '\0' || n < 1 || n > 9999 || n % 2 == 0)
        return usage_error("--segments takes an odd number from 1 to 9999, not '" + v + "'");
      segments = static_cast<int>(n);
      seg_given = true;
    } else if (a == "--ground") {
      if (!value(v)) return usage_error("--ground needs 'perfect' or EPSR,SIG");
      if (v == "perfect") {
        ground.kind = kvnec::GroundCard::PERFECT;
        ground.type = 1;
      } else {
        char* end = nullptr;
        const double e = std::strtod(v.c_str(), &end);
        // Stays negative, and so refused below, unless a comma and a complete second number
        // follow. "13,0.005" gives 13 and 0.005; "13" alone and "13,0.005x" are refused.
        double sig = -1.0;
        if (end != v.c_str() && *end == ',') {
          const char* rest = end + 1;
          sig = std::strtod(rest, &end);
          if (end == rest || *end != '\0') sig = -1.0;
        }
        // Both bounds are written as negated comparisons so that a NaN in either place fails them.
        if (!(e >= 1.0) || !std::isfinite(e) || !(sig >= 0.0) || !std::isfinite(sig))
          return usage_error("--ground takes 'perfect' or EPSR,SIG (EPSR at least 1, SIG in "
                             "S/m not negative), not '" + v + "'");
        ground.kind = kvnec::GroundCard::REAL;
        ground.type = 2;
        ground.eps_r = e;
        ground.sigma = sig;
      }
    } else if (a == "--touchstone") {
      if (!value(touchstone)) return usage_error("--touchstone needs a file name");
    } else if (a == "--touchstone-parameter") {
      if (!value(v)) return usage_error("--touchstone-parameter needs S, Y or Z");
      if (v == "S" || v == "s") ts_parameter = korvelin::TouchstoneParameter::s;
      else if (v == "Y" || v == "y") ts_parameter = korvelin::TouchstoneParameter::y;
      else if (v == "Z" || v == "z") ts_parameter = korvelin::TouchstoneParameter::z;
      else return usage_error("--touchstone-parameter takes S, Y or Z, not '" + v + "'");
    } else if (a == "--touchstone-format") {
      if (!value(v)) return usage_error("--touchstone-format needs MA, RI or DB");
      if (v == "MA" || v == "ma") ts_format = korvelin::TouchstoneFormat::ma;
      else if (v == "RI" || v == "ri") ts_format = korvelin::TouchstoneFormat::ri;
      else if (v == "DB" || v == "db") ts_format = korvelin::TouchstoneFormat::db;
      else return usage_error("--touchstone-format takes MA, RI or DB, not '" + v + "'");
    } else if (a == "--optimise") {
      if (!value(optimise)) return usage_error("--optimise needs a plan file (JSON)");
    } else if (a == "--output") {
      if (!value(output)) return usage_error("--output needs a file name");
    } else if (a == "--from-kvinp") {
      if (!value(from_kvinp)) return usage_error("--from-kvinp needs a KVINP file");
    } else if (a == "--to-kvinp") {
      if (!value(to_kvinp)) return usage_error("--to-kvinp needs a deck file");
    } else if (!a.empty() && a[0] == '-') {
      // A deck whose name begins with a dash has to be given with a directory, as in ./-a.nec.
      return usage_error("unknown option '" + a + "'");
    } else if (deck_path.empty()) {
      // An empty argument leaves the path empty, so it ends as "no deck given" further down.
      deck_path = a;
    } else {
      return usage_error("one deck at a time ('" + deck_path + "' and '" + a + "')");
    }
  }
  // Each term is 0 or 1. --optimise is not counted, since it works on a deck and is checked by
  // itself below.
  const int modes = !deck_path.empty() + !from_kvinp.empty() + !to_kvinp.empty();
  if (modes != 1)
    return usage_error(modes == 0 ? "no deck given"
                                  : "give a deck, --from-kvinp or --to-kvinp, one of them");
  // This and the checks after it wait for the end of the loop, because the options may come in any
  // order.
  if (json && csv) return usage_error("--json and --csv exclude each other");
  if (!touchstone.empty() && deck_path.empty())
    return usage_error("--touchstone goes with a deck to analyse");
  if (seg_given && from_kvinp.empty()) return usage_error("--segments goes with --from-kvinp");
  if ((model_given || currents) && deck_path.empty())
    return usage_error(std::string(currents ? "--currents" : "--model") +
                       " goes with the analysis of a deck");
  if (currents && model != kvnec::Model::SEGMENTS)
    return usage_error("--currents needs the segment model (the dipole model has no segments)");
  if (currents && csv) return usage_error("--currents goes with the table or --json, not --csv");
  if (ground.kind != kvnec::GroundCard::FREE && from_kvinp.empty())
    return usage_error("--ground goes with --from-kvinp (a deck gives its ground on a GN card)");

  std::string text;
  // Either option alone is enough to enter, so that one without the other is refused instead of
  // being ignored.
  if (!optimise.empty() || !output.empty()) {
    if (optimise.empty() || output.empty() || deck_path.empty() || csv || currents ||
        !touchstone.empty())
      return usage_error("--optimise PLAN and --output OUT go together, with a deck (and "
                         "--json, --model or --z0)");
    std::string plan, summary;
    // The plan is read first, and if that fails the deck is not tried: one message, status 2.
    if (!read_file(optimise, plan, kvnec::MAX_PLAN_BYTES) ||
        !read_file(deck_path, text, kvnec::MAX_DECK_BYTES))
      return EXIT_INPUT;
    // Fills the summary and returns the status, which may be 6 or 7, the two with no constant in
    // this program's list.
    const int status = kvnec::optimise_command(plan, optimise, text, deck_path, output, json,
                                               model, z0, summary);
    // An empty summary writes nothing. If a summary can't be written, status 4 takes the place of
    // the optimiser's own, so a 7 is seen only when the summary reached its reader.
    const int w = summary.empty() ? EXIT_OK : put(summary);
    return w != EXIT_OK ? w : status;
  }
  // Declared outside the try block so that the handlers can end an unfinished progress line before
  // their message.
  bool shown = false;   // a progress line stands on standard error
  try {
    if (!from_kvinp.empty()) {
      if (!read_file(from_kvinp, text, MAX_KVINP_BYTES)) return EXIT_INPUT;
      // The deck is complete before put writes its first byte, so a refused KVINP leaves standard
      // output empty.
      return put(kvnec::write_deck(kvnec::read_kvinp(text, from_kvinp), segments, 1.0E-4, {},
                                   ground));
    }
    if (!to_kvinp.empty()) {
      if (!read_file(to_kvinp, text, kvnec::MAX_DECK_BYTES)) return EXIT_INPUT;
      std::string notes;
      // No model is passed: --model was refused above, as it goes only with a deck to analyse.
      const kvnec::Deck deck = kvnec::read_deck(text, to_kvinp);
      for (const std::string& w : deck.warnings)
        std::fprintf(stderr, "korvelin-nec: warning: %s\n", w.c_str());
      // Fills the notes as well, so it must come before they are printed. They arrive as one text
      // and are split so that each line carries the program's name.
      const std::string out = kvnec::write_kvinp(deck, to_kvinp, notes);
      std::istringstream n(notes);
      for (std::string line; std::getline(n, line);)
        std::fprintf(stderr, "korvelin-nec: note: %s\n", line.c_str());
      return put(out);
    }
    if (!read_file(deck_path, text, kvnec::MAX_DECK_BYTES)) return EXIT_INPUT;
    const std::vector<kvnec::Deck> runs = kvnec::read_runs(text, deck_path, model);
    // Every warning and note once, however many runs repeat it.
    std::set<std::string> said;
    auto once = [&said](const std::string& line) {
      // The set refuses a line it already holds, and the line is then dropped. The whole text is
      // the key, so two messages that differ in a number are both printed.
      if (!said.insert(line).second) return;
      std::fprintf(stderr, "%s\n", line.c_str());
    };
    std::vector<double> z0s;   // the SWR reference of each run
    long total = 0;
    for (const kvnec::Deck& deck : runs) {
      for (const std::string& w : deck.warnings) once("korvelin-nec: warning: " + w);
      for (const std::string& n : deck.notes) once("korvelin-nec: note: " + n);
      if (deck.ground.kind == kvnec::GroundCard::REAL)
        once("korvelin-nec: note: " + deck_path + ":" + std::to_string(deck.ground.line) +
             ": GN " + std::to_string(deck.ground.type) +
             ": the real ground is analysed with the currents and impedances of a perfect "
             "ground and, for the pattern, the image field weighted by the Fresnel reflection "
             "coefficients (NEC-2 also lets the ground change the currents)");
      // Stands in the loop that runs before any analysis, so the refusal costs no computing and
      // leaves no partial output.
      if (csv && deck.plane_wave)
        return usage_error(deck_path + ":" + std::to_string(deck.plane_wave->line) +
                           ": --csv writes the results of sources; a deck with a plane wave "
                           "(EX 1 to 3) goes with the table or --json");
      // The order is --z0, then the run's own Z0 card, then 50. A card of 75 gives 75, but with
      // --z0 50 the same run uses 50. A run with no positive value of its own falls back on z0.
      z0s.push_back(z0_given || !(deck.z0 > 0.0) ? z0 : deck.z0);
      // The sum over all runs is the end point of the progress line and what the failures are
      // measured against.
      total += kvnec::results_of(deck);
    }
    // A progress line is of use only on a terminal, where \r can overwrite it, and for more than
    // one result.
    const bool tty = isatty(2) != 0 && total > 1;
    // The output is kept (in memory, or a temporary file past a few megabytes) until every
    // frequency is analysed: a run that ends part-way prints nothing.
    kvnec::Spool out;
    // Its output function holds a reference to the spool, so the spool is declared first and
    // destroyed after it.
    kvnec::Report report(json  ? kvnec::Writer::JSON
                         : csv ? kvnec::Writer::CSV
                               : kvnec::Writer::TABLE,
                         runs, z0s, deck_path, [&out](std::string_view s) { out.append(s); });
    long done = 0, failed = 0;
    // Keeps a long failing sweep from flooding standard error: of 25 failures the first 20 are
    // named, and one line then speaks of 5 more.
    constexpr long MAX_FAILURES_NAMED = 20;
    bool noted = false;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const kvnec::Deck& deck = runs[k];
      const std::string where =
          runs.size() == 1 ? deck_path
                           : deck_path + ": run " + std::to_string(deck.run) + " (line " +
                                 std::to_string(deck.run_line) + ")";
      // The report is driven in a fixed order: begin for a run, add for each of its results, and
      // finish once after the last run.
      report.begin(k);
      // The function is called once per result while the analysis goes on, so results pass into
      // the report without being collected here first.
      kvnec::analyse_deck(deck, z0s[k], where, currents, [&](const kvnec::FreqOut& f) {
        auto say = [&](const std::string& line) {
          // The progress line has no line end of its own, so a message would otherwise be printed
          // on the same line. Clearing the flag keeps a second message from adding an empty line.
          if (shown) std::fprintf(stderr, "\n");
          shown = false;
          once(line);
        };
        // The count goes up before it is compared, so failures past the twentieth are counted
        // though not named; the totals at the end rely on that.
        if (!f.error.empty() && ++failed <= MAX_FAILURES_NAMED) {
          std::ostringstream m;
          m << "korvelin-nec: " << where << ": at " << f.f_mhz << " MHz";
          if (f.plane_wave)
            m << " (incidence theta " << f.incidence_theta << ", phi " << f.incidence_phi << ")";
          m << ": " << f.error;
          say(m.str());
        }
        for (const std::string& w : f.warnings) {
          std::ostringstream m;
          m << "korvelin-nec: warning: " << deck_path << ": at " << f.f_mhz << " MHz: " << w;
          // Each warning once, at the first frequency it holds.
          if (!said.insert("\x01" + w).second) continue;
          say(m.str());
        }
        // Looks at fed antennas that were analysed: a failed result has no fraction to judge, and
        // a plane wave feeds no power to compare with. A fraction above 1 means more power
        // radiated than put in. Said once for the whole program.
        if (deck.ground.kind == kvnec::GroundCard::REAL && !noted && f.error.empty() &&
            !f.plane_wave && f.radiated_fraction > 1.0) {
          char b[400];
          std::snprintf(b, sizeof b,
                        "korvelin-nec: note: at %g MHz the antenna radiates %.2f times what it "
                        "is fed: it is too low over this ground for the reflection-coefficient "
                        "model, whose gains are then too high",
                        f.f_mhz, f.radiated_fraction);
          say(b);
          noted = true;
        }
        // Failed results are added too, so that their rows can give the reason.
        report.add(f);
        if (tty) {
          ++done;
          std::fprintf(stderr, "\rkorvelin-nec: result %ld of %ld", done, total);
          // False after the last result, so the line is blanked with 60 spaces and the next
          // message starts on an empty one.
          shown = done < total;
          if (!shown) std::fprintf(stderr, "\r%60s\r", "");
          std::fflush(stderr);
        }
      });
    }
    // Has to come before the spool is copied, so that the report is closed in it.
    report.finish();
    if (failed > MAX_FAILURES_NAMED)
      std::fprintf(stderr, "korvelin-nec: %s: %ld more results not analysed (their rows say why)\n",
                   deck_path.c_str(), failed - MAX_FAILURES_NAMED);
    // Also true when both are 0, for a deck that asks for no result. The spool is dropped here, so
    // nothing is printed.
    if (failed == total) {
      std::fprintf(stderr, "korvelin-nec: %s: nothing could be analysed\n", deck_path.c_str());
      return EXIT_ANALYSIS;
    }
    if (!touchstone.empty()) {
      // The ports of the first run with sources.
      const kvnec::Deck* fed = nullptr;
      // Keeps the first match, as fed is no longer null for the later runs. A run with a plane
      // wave is passed over, since it has no ports.
      for (const kvnec::Deck& d : runs)
        if (!fed && !d.sources.empty() && !d.plane_wave) fed = &d;
      if (!fed) {
        std::fprintf(stderr, "korvelin-nec: %s: no run of the deck has a source: a Touchstone "
                     "file has no ports\n", touchstone.c_str());
        return EXIT_TOUCHSTONE;
      }
      korvelin::Touchstone t;
      try {
        // The distance from the start of the vector is the number of the run, which picks the same
        // reference impedance as its rows in the report.
        t = kvnec::deck_touchstone(*fed, z0s[static_cast<std::size_t>(fed - runs.data())],
                                   deck_path, ts_parameter, ts_format, model);
      } catch (const kvnec::AnalysisError& e) {
        // Caught here and not by the handlers below, so that a failure of this file gives status 5
        // rather than 3.
        std::fprintf(stderr, "korvelin-nec: %s: not written: %s\n", touchstone.c_str(), e.what());
        return EXIT_TOUCHSTONE;
      }
      // Two sources ask for .s2p. The name is compared in lower case, so ANT.S2P is taken as well.
      const std::string ext = ".s" + std::to_string(t.ports) + "p";
      // A name shorter than the ending is replaced by an empty text, since the subtraction would
      // wrap round to a huge position and substr would throw.
      std::string lower = touchstone.size() >= ext.size()
                              ? touchstone.substr(touchstone.size() - ext.size())
                              : std::string();
      // tolower is defined only for values of an unsigned char, and bytes of an accented name may
      // be negative in a plain char.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string why;
      if (lower != ext) {
        std::fprintf(stderr, "korvelin-nec: %s: the deck has %d sources: a Touchstone file of "
                     "it must be named *%s\n", touchstone.c_str(), t.ports, ext.c_str());
        return EXIT_TOUCHSTONE;
      }
      // Done before anything goes to standard output, so that status 5 comes with no results
      // printed. The other way round the file may already exist when standard output fails.
      if (korvelin::write_touchstone(touchstone, t, why) != korvelin::Status::ok) {
        std::fprintf(stderr, "korvelin-nec: %s\n", why.c_str());
        return EXIT_TOUCHSTONE;
      }
    }
    // Cleared as in put, so that written reports the reason of this copy and not an older one.
    errno = 0;
    const int status = written(out.copy_to(stdout));
    if (status != EXIT_OK) return status;
    // Decided last: status 8 says that the output is complete and some rows hold errors, which is
    // only true once it has been written.
    if (failed > 0) {
      std::fprintf(stderr, "korvelin-nec: %s: %ld of %ld results not analysed\n",
                   deck_path.c_str(), failed, total);
      return EXIT_SOME_FAILED;
    }
    return EXIT_OK;
  } catch (const kvnec::DeckError& e) {
    std::fprintf(stderr, "korvelin-nec: %s\n", e.what());
    return EXIT_INPUT;
  } catch (const kvnec::AnalysisError& e) {
    if (shown) std::fprintf(stderr, "\n");   // the message below the last progress line
    std::fprintf(stderr, "korvelin-nec: %s\n", e.what());
    return EXIT_ANALYSIS;
  } catch (const kvnec::SpoolError& e) {
    if (shown) std::fprintf(stderr, "\n");
    // The spool stands for standard output, so its failure has the same status as a failed write
    // there.
    std::fprintf(stderr, "korvelin-nec: cannot keep the output: %s\n", e.what());
    return EXIT_OUTPUT;
  } catch (const std::bad_alloc&) {
    if (shown) std::fprintf(stderr, "\n");
    // A fixed text, so that no string has to be allocated when memory has just run out.
    std::fprintf(stderr, "korvelin-nec: out of memory\n");
    return EXIT_ANALYSIS;
  }
}
