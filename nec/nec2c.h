// Running the NEC-2 engine nec2c on a deck and reading back what it found, for comparisons.
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace kvnec {

struct NecFeed {
  int tag = 0, segment = 0;
  std::complex<double> z;    // input impedance, ohm
  double power = 0;          // input power, W
};

struct NecGain {
  double theta = 0, phi = 0;   // degrees
  double total_db = -999.99;   // total power gain, dBi (-999.99 where NEC-2 finds none)
};

// What nec2c printed for one frequency.
struct NecRun {
  double f_mhz = 0;
  std::vector<NecFeed> feeds;
  std::vector<NecGain> gains;
  double average_gain = 0;     // AVERAGE POWER GAIN of an RP card that asks for it (0: none)
};

// True when the nec2c program can be run.
bool nec2c_available();

// Runs nec2c on DECK in a fresh temporary directory and returns what it printed. On failure
// the result is empty and WHY says what went wrong.
std::string nec2c_output(const std::string& deck, std::string& why);

// The same, read: its frequencies, feeds and gains. WHY also says when nec2c wrote no
// frequency.
std::vector<NecRun> run_nec2c(const std::string& deck, std::string& why);

// Reads the output of nec2c (frequencies, antenna input parameters, radiation patterns).
std::vector<NecRun> parse_nec2c(const std::string& out);

}  // namespace kvnec
