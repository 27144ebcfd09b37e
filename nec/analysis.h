// The analysis of a deck at each of its frequencies through the library, and the three
// ways korvelin-nec prints it.
#pragma once

#include <complex>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nec/deck.h"

namespace kvnec {

// The analysis failed at a frequency (thin-wire limits, no solution, a failed self-check
// of the library: reach, finiteness, power balance): the message says
// where and why.
struct AnalysisError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FeedOut {
  int wire = 0;                  // 1-based position of the wire in the deck
  int tag = 0;                   // its tag number
  std::complex<double> z;        // driving-point impedance, ohm
  double swr = 0;                // against the reference impedance
  double power = 0;              // 0.5 Re(V conj(I)), W (NEC-2 takes peak volts)
  int segment = 0;               // the source's segment as NEC-2 numbers it along its tag
};

// The current on one segment of the segment model (which cuts a deck's wire at its NEC-2
// segment centres, so these are half segments at the wire's ends and whole ones between,
// centred on the NEC-2 segment ends), flowing from start to end; positions in metres.
struct CurrentOut {
  int wire = 0;                  // 1-based position of the wire in the deck
  int tag = 0;
  double start[3] = {0, 0, 0}, centre[3] = {0, 0, 0}, end[3] = {0, 0, 0};
  std::complex<double> i_start, i_centre, i_end;   // A
};

// The field at a point of an NE (electric, V/m) or NH (magnetic, A/m) card: its x, y and z
// components, peak complex amplitudes.
struct NearFieldOut {
  bool magnetic = false;         // NH
  int line = 0;                  // of the card
  double point[3] = {0, 0, 0};   // metres
  std::complex<double> v[3];     // V/m (NE) or A/m (NH)
};

struct FreqOut {
  double f_mhz = 0;
  // Not empty: the frequency was not analysed (the thin-wire limits broken at it, no
  // solution, a failed self-check of the library), and why; the results below are empty.
  std::string error;
  // A plane-wave excitation (EX 1 to 3): the direction it arrives from, degrees. The feeds
  // are then empty, and max_gain_dbi, the gains and their direction are the bistatic
  // cross-section sigma / lambda^2 (dB, linear), not gains.
  bool plane_wave = false;
  double incidence_theta = 0, incidence_phi = 0;
  std::vector<FeedOut> feeds;
  double input_power = 0;        // sum of the feeds' powers, W
  double max_gain_dbi = 0;       // largest gain of the 5-degree sphere
  double theta_max = 0, phi_max = 0;
  double front_to_back_db = 0;   // against the opposite direction (a grid point too; over
                                 // a ground the opposite azimuth at the same elevation)
  double radiated_fraction = 0;  // gain over the sphere / 4 pi (below 1 over real ground)
  std::vector<double> gains;     // linear power gain at each RP direction
  std::vector<CurrentOut> currents;   // segment model, when asked for: wire after wire
  std::vector<NearFieldOut> near_fields;   // the points of the NE and NH cards, in order
  // Where the model's results are less certain (the dipole model outside the region where
  // it agrees with the segment model; the segment model's segments of a few radii).
  std::vector<std::string> warnings;
};

// Analyses DECK at each of its frequencies in the order of the sweep with the model it was
// read for, giving each result to EACH as soon as it is found (memory does not grow with the
// sweep). A plane wave gives a result per frequency and direction of incidence (theta
// inner, as NEC-2 steps them). A frequency the analysis refuses is a result with its
// error (FreqOut::error), and the sweep goes on; a message of the library that names a wire
// names its card's line and tag (and its segments along a tag of several wires). Throws
// AnalysisError only for a deck with nothing to analyse (no source and no plane wave). The
// direction of the largest gain has phi in
// [0, 360), and phi 0 at theta 0 and 180. With CURRENTS (segment model) each result holds
// the segment currents.
void analyse_deck(const Deck& deck, double z0, const std::string& name,
                  const std::function<void(const FreqOut&)>& each);
void analyse_deck(const Deck& deck, double z0, const std::string& name, bool currents,
                  const std::function<void(const FreqOut&)>& each);

// The results a deck gives: its frequencies, times the directions of incidence of a plane
// wave.
long results_of(const Deck& deck);

// The same, every result collected; PROGRESS (if set) is called after each frequency with
// (done, total). No result is returned for a deck refused at any frequency: throws
// AnalysisError ("NAME: at F MHz: why") at the first.
std::vector<FreqOut> analyse_deck(const Deck& deck, double z0, const std::string& name,
                                  const std::function<void(int, int)>& progress = {});

// One sentence on the ground of the analysis.
std::string ground_text(const GroundCard& g);

// Gain in dBi; -999.99 (NEC-2's figure) where the gain is zero.
double dbi(double g);

// The output of korvelin-nec in one of its three forms, written as the frequencies come: the
// head on construction, then add() for each frequency in the order of the sweep, then
// finish(). The text goes to SINK in pieces. The table's closing sections, which have a
// column or a row per frequency, are formed from what add() kept in a Spool (up to MEMORY
// bytes in memory, the rest in a temporary file).
//
// In the table every value fits its column with a blank before it: a value whose fixed form
// would not (an SWR of 1E5 or more, impedances of a million ohm) is written in exponent
// form with as many digits as fit, for example 1.235e+06.
class Writer {
 public:
  enum Format { TABLE, JSON, CSV };
  using Sink = std::function<void(std::string_view)>;
  // One run of a deck of several: its number in the JSON object and, in the CSV, a leading
  // column; COLUMNS the CSV's gain columns (the directions of every run), HEAD whether
  // this run writes the CSV's header.
  struct Part {
    bool several = false;
    const std::vector<Direction>* columns = nullptr;
    bool head = true;
  };
  Writer(Format format, const Deck& deck, double z0, const std::string& name, Sink sink,
         std::size_t memory = std::size_t{8} << 20);
  Writer(Format format, const Deck& deck, double z0, const std::string& name, Sink sink,
         std::size_t memory, const Part& part);
  ~Writer();
  void add(const FreqOut& f);
  void finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The output of a whole deck, one run or several, in one of the three forms: begin(k)
// before the results of run K (0-based, in order), add() for each of them, then finish().
// A deck of one run gives exactly what Writer gives. Of several runs, the table has a
// heading per run above its table; the JSON is {"runs": [...]}, each member the object a
// deck of that run alone would give, with its "run" number and "run_line" after "deck";
// the CSV has a leading "run" column and one header, whose gain columns are the RP
// directions of all runs (first seen, first), the cells of another run's directions empty.
class Report {
 public:
  Report(Writer::Format format, const std::vector<Deck>& runs, const std::vector<double>& z0,
         const std::string& name, Writer::Sink sink, std::size_t memory = std::size_t{8} << 20);
  ~Report();
  void begin(std::size_t run);
  void add(const FreqOut& f);
  void finish();

 private:
  void end_run();
  Writer::Format format_;
  const std::vector<Deck>& runs_;
  std::vector<double> z0_;
  std::string name_;
  Writer::Sink sink_;
  std::size_t memory_;
  std::vector<Direction> columns_;
  std::unique_ptr<Writer> run_;
  std::size_t current_ = 0;
  bool started_ = false, line_start_ = true;
};

void write_table(std::ostream& o, const Deck& deck, const std::vector<FreqOut>& r, double z0,
                 const std::string& name);
void write_json(std::ostream& o, const Deck& deck, const std::vector<FreqOut>& r, double z0,
                const std::string& name);
void write_csv(std::ostream& o, const Deck& deck, const std::vector<FreqOut>& r);

}  // namespace kvnec
