// Published NEC-2 decks run through korvelin-nec and through nec2c, and the two compared
// frequency by frequency: the driving-point impedance of every source and the largest gain
// over the deck's RP directions. Used by korvelin-deck-validation and by nec_test.
#pragma once

#include <complex>
#include <map>
#include <string>
#include <vector>

namespace kvdecks {

struct Feed {
  int tag = 0, segment = 0;
  std::complex<double> z;        // ohm
};

// What one program found at one frequency of one run.
struct FreqResult {
  int run = 1;                   // 1-based
  double f_mhz = 0;
  std::vector<Feed> feeds;
  bool has_gain = false;         // the run has RP directions with a gain
  double max_gain_db = 0;        // the largest of them, dBi
  std::string error;             // korvelin-nec: why this frequency was not analysed
};

struct KvOutcome {
  bool accepted = false;         // a JSON result with at least one frequency
  std::string refusal;           // else why, one "line N: CARD card: why" per line
  int status = 0;                // exit status (-1: no status, killed by a signal or
                                 // not started)
  int runs = 0;
  int notes = 0;                 // "note:" lines on standard error
  std::vector<FreqResult> freqs;
};

struct NecOutcome {
  bool ran = false;              // nec2c ran and printed at least one frequency
  std::string why;               // else why not
  bool expanded = false;         // SY symbols were written out as numbers for nec2c
  std::vector<FreqResult> freqs;
};

// Runs BINARY (korvelin-nec) with --json on the deck at PATH, at most TIMEOUT_S seconds.
KvOutcome run_korvelin_nec(const std::string& binary, const std::string& path,
                           int timeout_s = 900);

// Reads korvelin-nec's JSON (one run: "frequencies"; several: "runs", each with its
// "frequencies"). Throws std::exception on malformed JSON.
std::vector<FreqResult> parse_korvelin_json(const std::string& json, int& runs);

// The deck's text with every SY symbol written out as a number, for an engine without SY
// cards: the SY cards are left out and every field that is not a number is evaluated (+ - *
// / ^, parentheses, sqr, sqrt, abs, exp and the symbols defined before it; names ignore
// case; ' starts a comment). Returns TEXT itself when it has no SY card. On an expression it
// cannot evaluate it returns "" and WHY names the line.
std::string expand_symbols(const std::string& text, std::string& why);

// Reads nec2c's output: a record per FREQUENCY heading (each frequency of each run; a run
// at the frequency of the one before prints none, only its own input table), with its
// ANTENNA INPUT PARAMETERS and the largest total gain of its RADIATION PATTERNS tables
// (with or without a RANGE line; -999.99, NEC-2's none, left out).
std::vector<FreqResult> parse_nec2c_output(const std::string& text);

// Runs nec2c on TEXT (after expand_symbols) in a fresh temporary directory, at most
// TIMEOUT_S seconds.
NecOutcome run_nec2c_deck(const std::string& text, int timeout_s = 900);

// For each frequency of OURS, the index of the nec2c frequency it pairs with (-1: none):
// equal frequencies, in order, the runs in sequence.
std::vector<int> pair_frequencies(const std::vector<FreqResult>& ours,
                                  const std::vector<FreqResult>& nec);

// The feed of NEC that F (one of OURS) is compared with: the same tag, and within the tag
// the same place in the order of segments (nec2c numbers segments through the whole
// structure, korvelin-nec within the tag); null without one.
const Feed* matching_feed(const std::vector<Feed>& ours, const Feed& f,
                          const std::vector<Feed>& nec);

struct Agreement {
  int compared = 0;              // frequencies found by both, paired in order
  int within = 0;                // of which every feed and the gain are within tolerance
  int feeds_compared = 0;
  double worst_dz = -1;          // largest |Z - Znec| / |Znec| (-1: none compared)
  double f_dz = 0;
  bool gains = false;            // some gain was compared
  double worst_dg = 0;           // the gain difference (this program minus nec2c) largest
  double f_dg = 0;               // in magnitude, dB
};

// Compares the paired frequencies: every feed's impedance and the largest gains; a
// frequency korvelin-nec reports with an error is not compared.
Agreement compare(const std::vector<FreqResult>& ours, const std::vector<FreqResult>& nec,
                  double tol_z = 0.05, double tol_db = 0.5);

}  // namespace kvdecks
