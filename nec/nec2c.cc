/*
 * Runs the external nec2c program through the shell and turns its printed report into NecRun
 * records. run_nec2c gets the text from nec2c_output, which works in a temporary directory of its
 * own, and passes it to parse_nec2c only when WHY stayed empty. The parser goes through the report
 * once; each frequency heading opens the run that later sections fill.
 */
#include "nec/nec2c.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace kvnec {

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of a line, as many as parse from its start.
std::vector<double> numbers(const std::string& line) {
  // Reading stops at the first word that is not a number, and a blank line gives an empty vector,
  // which is how the tables below end.
  std::vector<double> v;
  std::istringstream in(line);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace

bool nec2c_available() {
  return std::system("nec2c -v >/dev/null 2>&1") == 0;
}

std::vector<NecRun> parse_nec2c(const std::string& out) {
  std::vector<NecRun> runs;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("FREQUENCY :") != std::string::npos) {
      NecRun r;
      r.f_mhz = std::atof(line.substr(line.find(':') + 1).c_str());
      runs.push_back(r);
    } else if (line.find("ANTENNA INPUT PARAMETERS") != std::string::npos && !runs.empty()) {
      // Two heading lines are skipped; rows then need 11 numbers because v[10], the power, is the
      // highest column used.
      std::getline(in, line);
      std::getline(in, line);
      while (std::getline(in, line)) {
        const std::vector<double> v = numbers(line);
        if (v.size() < 11) break;
        runs.back().feeds.push_back({static_cast<int>(v[0]), static_cast<int>(v[1]),
                                     {v[6], v[7]}, v[10]});
      }
    } else if (line.find("AVERAGE POWER GAIN:") != std::string::npos && !runs.empty()) {
      runs.back().average_gain = std::atof(line.substr(line.find(':') + 1).c_str());
    } else if (line.find("RADIATION PATTERNS") != std::string::npos && !runs.empty()) {
      for (int k = 0; k < 4; ++k) std::getline(in, line);
      while (std::getline(in, line)) {
        const std::vector<double> v = numbers(line);
        if (v.size() < 5) break;
        runs.back().gains.push_back({v[0], v[1], v[4]});
      }
    }
  }
  return runs;
}

std::string nec2c_output(const std::string& deck, std::string& why) {
  why.clear();
  char dir[] = "/tmp/kvnec.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    why = "cannot create a temporary directory";
    return {};
  }
  const std::string in = std::string(dir) + "/deck.nec", out = std::string(dir) + "/deck.out";
  {
    // The block closes the stream, so the deck is written out before nec2c opens it.
    std::ofstream f(in, std::ios::binary);
    f << deck;
  }
  const std::string cmd = "nec2c -i " + in + " -o " + out + " >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  std::string text;
  if (rc != 0)
    why = "nec2c failed (status " + std::to_string(rc) + ")";
  else
    text = read_all(out);
  // rmdir removes only an empty directory, so both files go first, after a failed run too.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return text;
}

std::vector<NecRun> run_nec2c(const std::string& deck, std::string& why) {
  const std::string text = nec2c_output(deck, why);
  if (!why.empty()) return {};
  std::vector<NecRun> runs = parse_nec2c(text);
  if (runs.empty()) why = "nec2c wrote no frequency";
  return runs;
}

}  // namespace kvnec
