/*
 * Turns impedance matrices into what a feed network sees: port Z, Y and S matrices, Touchstone
 * text, and the reflection and gain of a phased array over its scan directions. Data runs from a
 * Result or raw matrix through port_matrices to PortMatrices, which the file writer, scan and
 * embedded_patterns take as input; port_patterns supplies the matching fields per volt at each
 * port. Matrices are stored row after row, and per-direction tables use index d * p + k. Errors
 * travel as a status and message inside the returned object, which later stages check and pass on,
 * while the bare conversions return an empty vector.
 */
#include "api/nport.h"

#include "api/large.h"
#include "core/pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sstream>

namespace korvelin {

namespace {

using Mat = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vec = Eigen::Matrix<complex, Eigen::Dynamic, 1>;
using ConstMap = Eigen::Map<const Mat>;

bool finite(complex v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

bool all_finite(const Mat& m) {
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (!finite(m.data()[i])) return false;
  return true;
}

// Copies the storage as it lies, which gives rows one after another only because Mat is declared
// row-major.
std::vector<complex> to_vector(const Mat& m) {
  return std::vector<complex>(m.data(), m.data() + m.size());
}

// The LU factors of M, or false when M is singular. Partial pivoting has no rank test of
// its own: a zero pivot (or a result that is not finite) is the sign.
bool factor(const Mat& m, Eigen::PartialPivLU<Mat>& lu) {
  // Rejects NaN and infinity before the factorisation, so that a false return covers bad input as
  // well as a singular matrix. On false, LU must not be used to solve.
  if (!all_finite(m)) return false;
  lu.compute(m);
  const Mat& f = lu.matrixLU();
  for (Eigen::Index i = 0; i < f.rows(); ++i)
    if (f(i, i) == complex(0.0, 0.0) || !finite(f(i, i))) return false;
  return true;
}

// The references of P ports from Z0 (one for all, or one each); empty when bad.
std::vector<double> references(std::span<const double> z0, int p) {
  if (z0.size() != 1 && z0.size() != static_cast<std::size_t>(p)) return {};
  std::vector<double> r(static_cast<std::size_t>(p), z0[0]);
  if (z0.size() > 1) r.assign(z0.begin(), z0.end());
  // The negated comparison also catches NaN. Zero is refused because the references are later used
  // under square roots as the scale of the waves.
  for (double v : r)
    if (!(v > 0.0) || !std::isfinite(v)) return {};
  return r;
}

// S = 1 - 2 D (Zp + G)^-1 D; false when Zp + G is singular.
bool scattering(const Mat& zp, const std::vector<double>& z0, Mat& s) {
  // G holds the references on a diagonal and D their square roots. For one port of 100 ohm against
  // 50: the inverse is 1/150, times -2 * 50 gives -0.667, plus 1 gives 0.333, the familiar (100 -
  // 50) / (100 + 50).
  const Eigen::Index p = zp.rows();
  Mat m = zp;
  for (Eigen::Index k = 0; k < p; ++k) m(k, k) += z0[static_cast<std::size_t>(k)];
  Eigen::PartialPivLU<Mat> lu;
  if (!factor(m, lu)) return false;
  s = lu.inverse();
  for (Eigen::Index i = 0; i < p; ++i)
    for (Eigen::Index j = 0; j < p; ++j)
      s(i, j) *= -2.0 * std::sqrt(z0[static_cast<std::size_t>(i)] * z0[static_cast<std::size_t>(j)]);
  for (Eigen::Index k = 0; k < p; ++k) s(k, k) += 1.0;
  return all_finite(s);
}

PortMatrices failed(Status st, std::string message) {
  PortMatrices r;
  r.status = st;
  r.message = std::move(message);
  return r;
}

}  // namespace

// Reduces the n x n matrix to the chosen ports, treating every other unknown as having no voltage
// of its own, then derives Y and S. It returns either all three matrices or only an error.
PortMatrices port_matrices(std::span<const complex> z, int n, std::span<const int> ports,
                           std::span<const double> z0) {
  if (n < 1 || z.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n))
    return failed(Status::bad_argument, "the impedance matrix must be n x n with n >= 1");
  const int p = static_cast<int>(ports.size());
  if (p < 1 || p > n) return failed(Status::bad_argument, "from 1 to n ports are needed");
  // Filled in rising order, while the ports keep the caller's order; row k of the results
  // therefore belongs to ports[k].
  std::vector<int> q;   // the other unknowns
  {
    std::vector<char> is_port(static_cast<std::size_t>(n), 0);
    for (int k : ports) {
      if (k < 0 || k >= n)
        return failed(Status::bad_argument, "port index " + std::to_string(k) +
                                                " outside the matrix (0 to " +
                                                std::to_string(n - 1) + ")");
      // A repeated port would give Zp two equal rows, so it is refused here by name and not later
      // as a singular matrix.
      if (is_port[static_cast<std::size_t>(k)])
        return failed(Status::bad_argument, "row " + std::to_string(k) + " is two ports");
      is_port[static_cast<std::size_t>(k)] = 1;
    }
    for (int i = 0; i < n; ++i)
      if (!is_port[static_cast<std::size_t>(i)]) q.push_back(i);
  }
  const std::vector<double> ref = references(z0, p);
  if (ref.empty())
    return failed(Status::bad_argument,
                  "the reference impedance must be positive and finite, one for all ports or "
                  "one for each");
  const ConstMap Z(z.data(), n, n);
  if (!all_finite(Z)) return failed(Status::bad_argument, "the impedance matrix is not finite");

  const std::vector<int> pv(ports.begin(), ports.end());
  Mat zp = Z(pv, pv);
  if (!q.empty()) {
    Eigen::PartialPivLU<Mat> lu;
    if (!factor(Z(q, q), lu))
      return failed(Status::no_solution, "the matrix of the unknowns that are not ports is singular");
    // Eliminates the unknowns that are not ports: Zpp - Zpq Zqq^-1 Zqp. With Z = [2 1; 1 2] and
    // port 0 this is 2 - 1 * 1 / 2 = 1.5. The solve avoids forming the inverse of the larger
    // block.
    zp -= Z(pv, q) * lu.solve(Mat(Z(q, pv)));
  }
  PortMatrices r;
  r.p = p;
  r.ports = pv;
  r.z0 = ref;
  Eigen::PartialPivLU<Mat> lu;
  if (!factor(zp, lu) || !all_finite(zp))
    return failed(Status::no_solution, "the port impedance matrix is singular");
  // Y and S are both required: a network whose Zp can be inverted but whose sum with the
  // references cannot is still reported as without solution.
  const Mat yp = lu.inverse();
  Mat s;
  if (!all_finite(yp) || !scattering(zp, ref, s))
    return failed(Status::no_solution,
                  "the port impedance matrix plus the references is singular");
  r.zp = to_vector(zp);
  r.yp = to_vector(yp);
  r.s = to_vector(s);
  return r;
}

PortMatrices port_matrices(const Result& result, std::span<const double> z0) {
  if (!result.ok()) return failed(result.status, result.message);
  // The feeds' unknowns (the dipoles of the dipole model, basis currents of the segment
  // model), each port's voltage and current taken along its fed wire: entry (i, j) times the
  // two feeds' signs.
  std::vector<int> ports;
  for (const FeedResult& f : result.feeds) ports.push_back(f.unknown);
  PortMatrices r = port_matrices(result.z, result.n, ports, z0);
  r.frequency_mhz = result.frequency_mhz;
  if (!r.ok()) return r;
  for (int i = 0; i < r.p; ++i)
    for (int j = 0; j < r.p; ++j) {
      // Reversing a port flips its voltage and its current together. Entries between a reversed
      // and an unreversed port change sign, while those between two reversed ports, the diagonal
      // among them, have a product of 1 and stay.
      const double sg = result.feeds[static_cast<std::size_t>(i)].sign *
                        result.feeds[static_cast<std::size_t>(j)].sign;
      if (sg == 1.0) continue;
      const std::size_t k = static_cast<std::size_t>(i) * r.p + j;
      r.zp[k] *= sg;
      r.yp[k] *= sg;
      r.s[k] *= sg;
    }
  return r;
}

PortMatrices port_matrices(const Result& result, double z0) {
  return port_matrices(result, std::span<const double>(&z0, 1));
}

// A failed frequency keeps its place with its own status, so entry k of the output always matches
// entry k of the sweep.
std::vector<PortMatrices> port_matrices(std::span<const Result> sweep, double z0) {
  std::vector<PortMatrices> out;
  out.reserve(sweep.size());
  for (const Result& r : sweep) out.push_back(port_matrices(r, z0));
  return out;
}

// An empty vector is the only sign of failure, for sizes that do not fit, bad references and a
// singular sum alike, so callers must test for it.
std::vector<complex> z_to_s(std::span<const complex> zp, int p, std::span<const double> z0) {
  const std::vector<double> ref = references(z0, p);
  if (p < 1 || zp.size() != static_cast<std::size_t>(p) * p || ref.empty()) return {};
  Mat s;
  if (!scattering(ConstMap(zp.data(), p, p), ref, s)) return {};
  return to_vector(s);
}

// Z = D (1 + S)(1 - S)^-1 D, from a = (V + G I) / 2D and b = (V - G I) / 2D.
std::vector<complex> s_to_z(std::span<const complex> s, int p, std::span<const double> z0) {
  const std::vector<double> ref = references(z0, p);
  if (p < 1 || s.size() != static_cast<std::size_t>(p) * p || ref.empty()) return {};
  const ConstMap S(s.data(), p, p);
  const Mat one = Mat::Identity(p, p);
  Eigen::PartialPivLU<Mat> lu;
  // Z^T = D (1 - S^T)^-1 (1 + S^T) D: solved without forming an inverse.
  if (!factor(Mat((one - S).transpose()), lu)) return {};
  // One port with S = 1/3 against 50 ohm gives (4/3) / (2/3) * 50 = 100 ohm, undoing z_to_s. An
  // ideal open, S = 1, makes 1 - S singular and has no finite Z, so the result is empty.
  Mat z = lu.solve(Mat((one + S).transpose())).transpose();
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j)
      z(i, j) *= std::sqrt(ref[static_cast<std::size_t>(i)] * ref[static_cast<std::size_t>(j)]);
  if (!all_finite(z)) return {};
  return to_vector(z);
}

// ---------------------------------------------------------------------------------------
// Touchstone

namespace {

double unit_scale(FrequencyUnit u) {
  switch (u) {
    case FrequencyUnit::hz: return 1.0;
    case FrequencyUnit::khz: return 1.0E3;
    case FrequencyUnit::mhz: return 1.0E6;
    case FrequencyUnit::ghz: return 1.0E9;
  }
  return 1.0;
}

const char* parameter_name(TouchstoneParameter p) {
  switch (p) {
    case TouchstoneParameter::s: return "S";
    case TouchstoneParameter::y: return "Y";
    case TouchstoneParameter::z: return "Z";
  }
  return "S";
}

const char* format_name(TouchstoneFormat f) {
  switch (f) {
    case TouchstoneFormat::ri: return "RI";
    case TouchstoneFormat::ma: return "MA";
    case TouchstoneFormat::db: return "DB";
  }
  return "MA";
}

// The factor from the API's values to the file's (version 1 normalises Z and Y to R).
double normalisation(TouchstoneParameter p, double r) {
  // For R = 50 a Z of 100 ohm is written as 2. The parser uses the inverse of this same factor,
  // which keeps writing and reading consistent.
  switch (p) {
    case TouchstoneParameter::s: return 1.0;
    case TouchstoneParameter::y: return r;
    case TouchstoneParameter::z: return 1.0 / r;
  }
  return 1.0;
}

constexpr double kDeg = 180.0 / std::numbers::pi;
constexpr int kMaxPorts = 9999;
constexpr long long kMaxFileBytes = 1LL << 30;

Touchstone failed_ts(Status st, std::string message) {
  Touchstone t;
  t.status = st;
  t.message = std::move(message);
  return t;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// A whole token as a number.
bool number(const std::string& tok, double& v) {
  // strtod stops at the first character it cannot use, so the end pointer must reach the end of
  // the token: "1.5x" is refused. The finite test also turns away "inf", "nan" and values too
  // large for a double.
  if (tok.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(tok.c_str(), &end);
  return end == tok.c_str() + tok.size() && std::isfinite(v);
}

}  // namespace

const char* frequency_unit_name(FrequencyUnit u) {
  switch (u) {
    case FrequencyUnit::hz: return "HZ";
    case FrequencyUnit::khz: return "KHZ";
    case FrequencyUnit::mhz: return "MHZ";
    case FrequencyUnit::ghz: return "GHZ";
  }
  return "GHZ";
}

// Collects a sweep into one table without formatting it. The first frequency sets the port count
// and the resistance, and a single failed entry makes the whole sweep fail with that entry's
// message.
Touchstone touchstone(std::span<const PortMatrices> sweep, TouchstoneParameter parameter,
                      TouchstoneFormat format, FrequencyUnit unit) {
  if (sweep.empty()) return failed_ts(Status::bad_argument, "no frequencies");
  Touchstone t;
  t.parameter = parameter;
  t.format = format;
  t.unit = unit;
  t.ports = sweep[0].p;
  if (!sweep[0].ok()) return failed_ts(sweep[0].status, sweep[0].message);
  t.resistance = sweep[0].z0.empty() ? 50.0 : sweep[0].z0[0];
  for (const PortMatrices& m : sweep) {
    if (!m.ok()) return failed_ts(m.status, m.message);
    if (m.p != t.ports)
      return failed_ts(Status::bad_argument, "the port count changes within the sweep");
    // Z and Y are absolute values, so they can be normalised to any one R when written; S is tied
    // to the references it was computed with and cannot.
    for (double r : m.z0)
      if (r != t.resistance && parameter == TouchstoneParameter::s)
        return failed_ts(Status::bad_argument,
                         "a version 1 file has one reference impedance for every port and "
                         "frequency: S against different references cannot be written");
    t.frequencies_hz.push_back(m.frequency_mhz * 1.0E6);
    const std::vector<complex>& d = parameter == TouchstoneParameter::s   ? m.s
                                    : parameter == TouchstoneParameter::y ? m.yp
                                                                          : m.zp;
    // Matrices are appended whole, so frequency f starts at element f * n * n; the formatter
    // relies on this.
    t.data.insert(t.data.end(), d.begin(), d.end());
  }
  return t;
}

// Checks everything before writing anything, and the guards on message let the first fault found
// stand. A valid text always has its option line, so an empty return can only mean failure.
std::string format_touchstone(const Touchstone& t, int digits, std::string& message) {
  message.clear();
  const std::size_t n = static_cast<std::size_t>(t.ports);
  const std::size_t nf = t.frequencies_hz.size();
  if (t.ports < 1 || t.ports > kMaxPorts) message = "the port count must be 1 to 9999";
  else if (digits < 3 || digits > 17) message = "digits must be 3 to 17";
  else if (nf == 0) message = "no frequencies";
  else if (t.data.size() != nf * n * n) message = "the data must hold N x N values per frequency";
  else if (!(t.resistance > 0.0) || !std::isfinite(t.resistance))
    message = "the reference resistance must be positive and finite";
  for (std::size_t f = 0; message.empty() && f < nf; ++f) {
    const double v = t.frequencies_hz[f];
    if (!std::isfinite(v) || v < 0.0 || (f > 0 && !(v > t.frequencies_hz[f - 1])))
      message = "the frequencies must be finite, not negative and increasing";
  }
  for (std::size_t k = 0; message.empty() && k < t.data.size(); ++k)
    if (!finite(t.data[k])) message = "a parameter is not finite";
  // A line break would end the comment early and leave its remainder to be read as data.
  for (const std::string& c : t.comments)
    if (message.empty() && c.find_first_of("\r\n") != std::string::npos)
      message = "a comment holds a line break";
  if (!message.empty()) return {};

  const double scale = unit_scale(t.unit);
  const double norm = normalisation(t.parameter, t.resistance);
  std::string out;
  char b[128];
  for (const std::string& c : t.comments) out += "!" + c + "\n";
  // 17 digits are enough to bring a double back exactly, so R survives the trip whatever DIGITS
  // is; it matters because Z and Y are scaled by it.
  std::snprintf(b, sizeof b, "# %s %s %s R %.*g\n", frequency_unit_name(t.unit),
                parameter_name(t.parameter), format_name(t.format), 17, t.resistance);
  out += b;
  auto pair = [&](complex v) {
    v *= norm;
    double x = v.real(), y = v.imag();
    if (t.format != TouchstoneFormat::ri) {
      x = std::abs(v);
      y = std::arg(v) * kDeg;
      // A zero value has no decibels: the smallest the format can carry stands for it.
      if (t.format == TouchstoneFormat::db) x = 20.0 * std::log10(std::max(x, 1.0E-300));
    }
    // DIGITS counts significant digits and %e prints one before the point, hence the minus 1: 3
    // digits give 1.23e+00. The space flag keeps a column for the sign.
    std::snprintf(b, sizeof b, " % .*e % .*e", digits - 1, x, digits - 1, y);
    out += b;
  };
  for (std::size_t f = 0; f < nf; ++f) {
    std::snprintf(b, sizeof b, "%.15g", t.frequencies_hz[f] / scale);
    out += b;
    const complex* m = t.data.data() + f * n * n;
    if (n <= 2) {
      // One line; a 2-port in the column order N11 N21 N12 N22.
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) pair(m[i * n + j]);
      out += "\n";
      continue;
    }
    // Every row of the matrix on lines of its own, four values to a line.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        // Breaks before each row except the first, which shares the frequency's line, and after
        // every fourth value within a row. With 6 ports a row takes two lines, of 4 and 2 values.
        if ((i > 0 || j > 0) && j % 4 == 0) out += "\n ";
        pair(m[i * n + j]);
      }
    }
    out += "\n";
  }
  return out;
}

// Writes to a temporary file and renames it over PATH at the end, so a reader finds the old
// content or the complete new one, and a failed write leaves an existing file alone.
Status write_touchstone(const std::string& path, const Touchstone& t, std::string& message,
                        int digits) {
  std::string why;
  const std::string text = format_touchstone(t, digits, why);
  if (text.empty()) {
    message = path + ": not written: " + why;
    return Status::bad_argument;
  }
  // It sits in the target's own directory because rename works only within one file system.
  // mkstemp replaces the X's in this string, so tmp then holds the real name.
  std::string tmp = path + ".tmpXXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    message = path + ": cannot create a file beside it: " + std::strerror(errno);
    return Status::bad_argument;
  }
  // mkstemp creates the file readable by its owner alone; the finished file should be readable by
  // others.
  bool ok = fchmod(fd, 0644) == 0;
  const char* p = text.data();
  std::size_t left = text.size();
  // write may take only part of the text or be interrupted by a signal, so the loop advances by
  // what was accepted and simply retries on EINTR.
  while (ok && left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // Flushes the data before the rename, so that after a crash the name does not point to content
  // that never reached the disk.
  ok = ok && fsync(fd) == 0;
  // Saved because close may change errno. The close below stands before the && so that it runs
  // even after a failed write.
  const int err = errno;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    // With ok still true it was rename that failed and errno is its own; otherwise the saved value
    // is used, or EIO if that is 0. The message is built before unlink, which could overwrite
    // errno.
    message = path + ": cannot write: " + std::strerror(ok ? errno : (err ? err : EIO));
    unlink(tmp.c_str());
    return Status::bad_argument;
  }
  message.clear();
  return Status::ok;
}

// Reads line by line but treats the data as one stream of numbers, so a frequency's record may be
// split over lines in any way. The port count must come from the caller, as the text does not
// state it.
Touchstone parse_touchstone(std::string_view text, int ports, const std::string& name) {
  if (ports < 1 || ports > kMaxPorts)
    return failed_ts(Status::bad_argument, name + ": the port count must be 1 to 9999");
  Touchstone t;
  t.ports = ports;
  const std::size_t n = static_cast<std::size_t>(ports);
  // The frequency plus two numbers per matrix entry: 9 for a 2-port, 19 for a 3-port.
  const std::size_t rec = 1 + 2 * n * n;   // numbers to a frequency
  bool have_options = false, data_started = false, in_noise = false;
  double scale = 1.0, norm = 1.0;
  // The numbers of the frequency being read, and the line where it began. They are taken
  // one by one, so memory follows the network, not the text.
  std::vector<double> cur;
  // Capped because the port count alone could ask for a lot: 9999 ports mean about 200 million
  // numbers to a record, to be reserved before any data was seen.
  cur.reserve(std::min<std::size_t>(rec, 1 << 16));
  int cur_line = 0, last_line = 0;
  std::size_t noise_numbers = 0;
  auto where = [&](int l) { return name + ":" + std::to_string(l) + ": "; };
  std::string error;
  auto complete = [&]() {
    const double f = cur[0] * scale;
    t.frequencies_hz.push_back(f);
    const std::size_t base = t.data.size();
    t.data.resize(base + n * n);
    for (std::size_t e = 0; e < n * n; ++e) {
      const double x = cur[1 + 2 * e], y = cur[2 + 2 * e];
      complex v;
      switch (t.format) {
        case TouchstoneFormat::ri: v = {x, y}; break;
        case TouchstoneFormat::ma: v = std::polar(x, y / kDeg); break;
        case TouchstoneFormat::db: v = std::polar(std::pow(10.0, x / 20.0), y / kDeg); break;
      }
      // A 2-port's values stand column after column.
      const std::size_t i = ports == 2 ? e % 2 : e / n, j = ports == 2 ? e / 2 : e % n;
      // For a 2-port the second value, e = 1, gives i = 1 and j = 0: it is N21 and lands at offset
      // 2 of the row-ordered matrix. The factor norm turns normalised Z and Y back into ohms and
      // siemens.
      t.data[base + i * n + j] = v * norm;
    }
    cur.clear();
  };
  // One number of the data at line LINE; false with ERROR set when it is wrong.
  auto take = [&](double v, int line) {
    last_line = line;
    // Noise numbers are counted and their values dropped; once the section has begun, nothing
    // later in the text is read as network data.
    if (in_noise) {
      ++noise_numbers;
      return true;
    }
    // Unit and normalisation are fixed at the first number, using the defaults if no option line
    // came before. That is why an option line after the data is refused.
    if (!data_started) {
      data_started = true;
      scale = unit_scale(t.unit);
      norm = 1.0 / normalisation(t.parameter, t.resistance);
    }
    if (cur.empty()) {
      const double f = v * scale;
      // The first number of a record must exceed the last frequency. In a 2-port file a step back
      // marks the noise section: after data up to 2 GHz, a record starting at 1 is noise. With any
      // other port count it is an error.
      if (!t.frequencies_hz.empty() && !(f > t.frequencies_hz.back())) {
        if (ports == 2) {   // the noise parameters begin
          in_noise = true;
          ++noise_numbers;
          return true;
        }
        char b[64];
        std::snprintf(b, sizeof b, "%.15g", v);
        error = where(line) + "the frequency " + b + " does not increase";
        return false;
      }
      if (f < 0.0) {
        error = where(line) + "a negative frequency";
        return false;
      }
      cur_line = line;
    }
    cur.push_back(v);
    if (cur.size() == rec) complete();
    return true;
  };

  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t bang = line.find('!');
    // Cut off before the line is split into tokens, so a comment may follow data or options on the
    // same line.
    if (bang != std::string_view::npos) {
      t.comments.emplace_back(line.substr(bang + 1));
      line = line.substr(0, bang);
    }
    std::istringstream in{std::string(line)};
    std::string tok;
    if (!(in >> tok)) continue;
    if (tok[0] == '[')
      return failed_ts(Status::unsupported,
                       where(line_no) + "'" + tok + "' is a version 2 keyword: only version 1 "
                       "files are read");
    if (tok[0] == '#') {
      if (have_options) continue;   // only the first option line counts
      if (data_started)
        return failed_ts(Status::bad_argument,
                         where(line_no) + "the option line must come before the data");
      have_options = true;
      std::vector<std::string> opts;
      // The first option may be joined to the sign, as in "#GHz"; the rest of that token is then
      // taken as an option in its own right.
      if (tok.size() > 1) opts.push_back(lower(tok.substr(1)));
      while (in >> tok) opts.push_back(lower(tok));
      for (std::size_t k = 0; k < opts.size(); ++k) {
        const std::string& o = opts[k];
        if (o == "hz") t.unit = FrequencyUnit::hz;
        else if (o == "khz") t.unit = FrequencyUnit::khz;
        else if (o == "mhz") t.unit = FrequencyUnit::mhz;
        else if (o == "ghz") t.unit = FrequencyUnit::ghz;
        else if (o == "s") t.parameter = TouchstoneParameter::s;
        else if (o == "y") t.parameter = TouchstoneParameter::y;
        else if (o == "z") t.parameter = TouchstoneParameter::z;
        else if (o == "h" || o == "g")
          return failed_ts(Status::unsupported, where(line_no) + "the option line asks for " +
                                                    o + " parameters: only S, Y and Z are read");
        else if (o == "ri") t.format = TouchstoneFormat::ri;
        else if (o == "ma") t.format = TouchstoneFormat::ma;
        else if (o == "db") t.format = TouchstoneFormat::db;
        else if (o == "r") {
          // R is the one option with a value, so it takes the next token as well and skips it;
          // without that step the number would be refused as an unknown option.
          double r = 0.0;
          if (k + 1 >= opts.size() || !number(opts[k + 1], r) || !(r > 0.0))
            return failed_ts(Status::bad_argument,
                             where(line_no) + "R on the option line needs a positive resistance");
          t.resistance = r;
          ++k;
        } else {
          return failed_ts(Status::bad_argument,
                           where(line_no) + "the option line holds '" + o +
                               "': expected a unit (HZ, KHZ, MHZ, GHZ), a parameter (S, Y, Z), "
                               "a format (RI, MA, DB) or R and a resistance");
        }
      }
      continue;
    }
    // A do loop, because the first token was already taken from the stream to tell what kind of
    // line this is.
    do {
      double v = 0.0;
      if (!number(tok, v))
        return failed_ts(Status::bad_argument,
                         where(line_no) + "expected a number, not '" + tok + "'");
      if (!take(v, line_no)) return failed_ts(Status::bad_argument, error);
    } while (in >> tok);
  }
  // Numbers left over mean that the last record was cut short. For a 2-port that stops after 5
  // numbers the message says 5 of its 9.
  if (!cur.empty())
    return failed_ts(Status::bad_argument,
                     where(last_line) + "the data of the frequency on line " +
                         std::to_string(cur_line) + " ends after " + std::to_string(cur.size()) +
                         " of its " + std::to_string(rec) + " numbers");
  if (noise_numbers % 5 != 0)
    return failed_ts(Status::bad_argument,
                     where(last_line) + "the noise parameters must come as five numbers to a "
                     "frequency");
  t.noise_points = static_cast<int>(noise_numbers / 5);
  if (t.frequencies_hz.empty())
    return failed_ts(Status::bad_argument, name + ": no network data");
  return t;
}

Touchstone read_touchstone(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  int ports = 0;
  // The dot must come after the last slash, otherwise a directory such as "runs.s2p/data" would
  // supply the extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string ext = lower(path.substr(dot + 1));
    // An s, one to four digits and a p make 3 to 6 characters: "s12p" gives 12 ports. The digit
    // test comes first because atoi would quietly accept other text.
    if (ext.size() >= 3 && ext.size() <= 6 && ext.front() == 's' && ext.back() == 'p' &&
        std::all_of(ext.begin() + 1, ext.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
      ports = std::atoi(ext.substr(1, ext.size() - 2).c_str());
  }
  if (ports < 1 || ports > kMaxPorts)
    return failed_ts(Status::bad_argument,
                     path + ": expected a Touchstone file named .sNp (N the port count, 1 to 9999)");
  // Not blocking on a pipe, and only a regular file of a sane size: the reader holds the
  // whole text.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed_ts(Status::bad_argument, path + ": cannot open: " + std::strerror(errno));
  struct stat st {};
  std::string text;
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = std::string("cannot read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file (a directory, a device, a pipe or a socket)";
  } else if (st.st_size > kMaxFileBytes) {
    why = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(kMaxFileBytes) +
          " bytes this reader takes";
  } else {
    // Reads exactly the size seen by fstat: bytes added to the file meanwhile are ignored, and an
    // early end is reported as shrinking.
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t r = ::read(fd, text.data() + got, text.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        why = r < 0 ? std::string("cannot read: ") + std::strerror(errno)
                    : "the file shrank while it was read";
        break;
      }
      got += static_cast<std::size_t>(r);
    }
  }
  // Each outcome after a successful open comes through here, so the descriptor is closed once;
  // failures only fill WHY, with the errno text already taken.
  close(fd);
  if (!why.empty()) return failed_ts(Status::bad_argument, path + ": " + why);
  return parse_touchstone(text, ports, path);
}

// ---------------------------------------------------------------------------------------
// Phased arrays

std::vector<complex> scan_waves(std::span<const Vec3> positions, std::span<const complex> taper,
                                Direction d) {
  const double th = d.theta / kDeg, ph = d.phi / kDeg;
  const double ux = std::sin(th) * std::cos(ph), uy = std::sin(th) * std::sin(ph),
               uz = std::cos(th);
  std::vector<complex> a(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const Vec3& r = positions[k];
    // Positions are in wavelengths. The sign is opposite to the phase the element gains towards
    // the direction, so the contributions add up there. An element at x = 0.5 steered to theta 90,
    // phi 0 gets -pi, a factor of -1.
    const double psi = -2.0 * std::numbers::pi * (ux * r.x + uy * r.y + uz * r.z);
    // TAPER is either empty, for equal weights, or must hold a value for each position; its length
    // is not tested here, but by the scan overload that takes positions.
    const complex w = taper.empty() ? complex(1.0, 0.0) : taper[k];
    a[k] = w * std::polar(1.0, psi);
  }
  return a;
}

PortPatterns port_patterns(const Array& array, std::span<const Direction> directions,
                           int threads) {
  ImpedanceMatrix z;
  // Up to 60 dipoles a single analysis yields the whole matrix; above that it is assembled from
  // pairs. Both ways end in the same ImpedanceMatrix, so the overload below does not need to know
  // which was used.
  if (array.dipoles.size() <= 60) {
    Options opt;
    opt.sphere = false;
    opt.threads = threads;
    Result whole = analyse(array, opt);
    z.status = whole.status;
    z.message = whole.message;
    z.n = whole.n;
    z.z = std::move(whole.z);
  } else {
    z = impedance_matrix(array, threads);
  }
  return port_patterns(array, z, directions, threads);
}

PortPatterns port_patterns(const Array& array, const ImpedanceMatrix& z,
                           std::span<const Direction> directions, int threads) {
  PortPatterns out;
  std::vector<int> ports;
  for (const Feed& f : array.feeds) ports.push_back(f.dipole);
  if (ports.empty()) ports.push_back(0);
  const int p = static_cast<int>(ports.size());
  const std::size_t nd = directions.size();
  out.p = p;
  out.directions.assign(directions.begin(), directions.end());
  if (!z.ok()) {
    out.status = z.status;
    out.message = z.message;
    return out;
  }
  const int n = z.n;
  // The matrix carries only its size, so only the size can be compared. The caller must see to it
  // that both describe the same array, loads and frequency included.
  if (n != static_cast<int>(array.dipoles.size())) {
    out.status = Status::bad_argument;
    out.message = "the impedance matrix is not of this array";
    return out;
  }
  for (int k : ports)
    if (k < 0 || k >= n) {
      out.status = Status::bad_argument;
      out.message = "a feed on dipole index " + std::to_string(k) + ", outside 0 to " +
                    std::to_string(n - 1);
      return out;
    }
  // The field is linear in the dipole currents, one pattern per dipole: the currents of
  // port k's short-circuit excitation are column k of Z^-1 (the loads on its diagonal),
  // and each dipole's field per ampere comes from an analysis of that dipole alone, at its
  // place, over the same ground: n small analyses instead of p analyses of the whole array.
  std::vector<Array> singles(static_cast<std::size_t>(n));
  for (int m = 0; m < n; ++m) {
    // Loads are not copied. They change how much current a dipole draws but not its field per
    // ampere, and they already act through the matrix.
    Array& a = singles[static_cast<std::size_t>(m)];
    a.dipoles = {array.dipoles[static_cast<std::size_t>(m)]};
    a.units = array.units;
    a.frequency_mhz = array.frequency_mhz;
    a.radius = array.radius;
    a.ground = array.ground;
    a.feeds = {Feed{0, complex(1.0, 0.0)}};
  }
  Options opt;
  opt.sphere = false;
  opt.directions = out.directions;
  const std::vector<Result> one = analyse_all(singles, opt, threads);
  Mat ft(static_cast<Eigen::Index>(nd), n), fp(static_cast<Eigen::Index>(nd), n);
  double gp = 0.0, ee = 0.0;
  for (int m = 0; m < n; ++m) {
    const Result& r = one[static_cast<std::size_t>(m)];
    if (!r.ok()) {
      out.status = r.status;
      out.message = "dipole " + std::to_string(m + 1) + " [" + std::to_string(m) + "]: " + r.message;
      return out;
    }
    // The results are used per ampere, so the 1 V that drove each single dipole drops out here.
    const complex i = r.currents[0];
    for (std::size_t d = 0; d < nd; ++d) {
      const DirectionResult& dr = r.directions[d];
      ft(static_cast<Eigen::Index>(d), m) = dr.e_theta / i;
      fp(static_cast<Eigen::Index>(d), m) = dr.e_phi / i;
      // Uses the raw field and the input power of the same analysis, since the two belong
      // together; mixing in the per-ampere field would spoil the ratio.
      gp += dr.gain * r.input_power;
      ee += std::norm(dr.e_theta) + std::norm(dr.e_phi);
    }
  }
  Eigen::PartialPivLU<Mat> lu;
  if (!factor(ConstMap(z.z.data(), n, n), lu)) {
    out.status = Status::no_solution;
    out.message = "the impedance matrix is singular";
    return out;
  }
  Mat rhs = Mat::Zero(n, p);
  // Column k puts 1 V on port k and 0 V on all other dipoles, so the solution holds the currents
  // with the other ports shorted.
  for (int k = 0; k < p; ++k) rhs(ports[static_cast<std::size_t>(k)], k) = 1.0;
  const Mat currents = lu.solve(rhs);
  // (directions x dipoles) times (dipoles x ports) leaves one row per direction, so port k in
  // direction d is element d * p + k.
  out.e_theta = to_vector(Mat(ft * currents));
  out.e_phi = to_vector(Mat(fp * currents));
  // The model's gains are a fixed multiple of |E|^2 over the input power; the ratio is
  // taken from its own results so that the units of its fields do not matter here.
  out.gain_factor = ee > 0.0 ? gp / ee : 0.0;
  return out;
}

namespace {

ScanResult failed_scan(Status st, std::string m) {
  ScanResult r;
  r.status = st;
  r.message = std::move(m);
  return r;
}

}  // namespace

// WAVES has a row per direction and a column per port. PATTERNS may be null, in which case only
// reflection, impedance and accepted power are computed and the gain lists stay empty.
ScanResult scan(const PortMatrices& ports, std::span<const Direction> directions,
                std::span<const complex> waves, const PortPatterns* patterns) {
  if (!ports.ok()) return failed_scan(ports.status, ports.message);
  const int p = ports.p;
  const std::size_t nd = directions.size();
  if (waves.size() != nd * static_cast<std::size_t>(p))
    return failed_scan(Status::bad_argument, "the incident waves must be D x p");
  // The patterns must cover the same directions in the same order, as row d of both tables is
  // combined below; sizes are all that is compared.
  if (patterns &&
      (!patterns->ok() || patterns->p != p || patterns->directions.size() != nd ||
       patterns->e_theta.size() != nd * p || patterns->e_phi.size() != nd * p))
    return failed_scan(Status::bad_argument,
                       patterns->ok() ? "the port patterns must be of the same ports and the "
                                        "scan directions"
                                      : patterns->message);
  ScanResult out;
  out.p = p;
  out.directions.assign(directions.begin(), directions.end());
  // B = A S^T: the reflected waves of every scan direction, in products of fixed blocks of
  // directions on the pool (the blocks, not the thread count, decide the bits).
  const Eigen::Map<const Mat> A(waves.data(), static_cast<Eigen::Index>(nd), p);
  const ConstMap S(ports.s.data(), p, p);
  const Mat ST = S.transpose();
  out.gamma.resize(nd * p);
  out.impedance.resize(nd * p);
  out.accepted.resize(nd);
  if (patterns) {
    out.gain.resize(nd);
    out.realised_gain.resize(nd);
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr std::size_t BLOCK = 256;
  // Rounded up: 600 directions make blocks of 256, 256 and 88, and no directions make none. Blocks
  // cover separate index ranges of the outputs, so they need no lock.
  const int blocks = static_cast<int>((nd + BLOCK - 1) / BLOCK);
  auto block = [&](int b) {
    const std::size_t d0 = static_cast<std::size_t>(b) * BLOCK, d1 = std::min(nd, d0 + BLOCK);
    const Eigen::Index rows = static_cast<Eigen::Index>(d1 - d0);
    const Mat B = A.middleRows(static_cast<Eigen::Index>(d0), rows) * ST;
    for (std::size_t d = d0; d < d1; ++d) {
      double pa = 0.0, pb = 0.0;
      complex et, ep;
      for (int k = 0; k < p; ++k) {
        const complex a = A(static_cast<Eigen::Index>(d), k),
                      bw = B(static_cast<Eigen::Index>(d - d0), k);
        const double z0 = ports.z0[static_cast<std::size_t>(k)];
        const std::size_t i = d * p + k;
        // A port without an incident wave has no reflection ratio, so it is marked NaN. What comes
        // out of it through coupling still counts in pb below.
        if (a == complex(0.0, 0.0)) {
          out.gamma[i] = out.impedance[i] = complex(kNaN, kNaN);
        } else {
          out.gamma[i] = bw / a;
          // The impedance the port shows while all ports are driven together: a ratio of 1/3
          // against 50 ohm gives 50 * (4/3) / (2/3) = 100 ohm.
          out.impedance[i] = z0 * (1.0 + out.gamma[i]) / (1.0 - out.gamma[i]);
        }
        pa += std::norm(a);
        pb += std::norm(bw);
        if (patterns) {
          const complex v = std::sqrt(z0) * (a + bw);   // the port voltage
          // The patterns are fields per volt with the other ports shorted, so weighting them by
          // the actual port voltages and adding gives the field of the whole excitation.
          et += v * patterns->e_theta[i];
          ep += v * patterns->e_phi[i];
        }
      }
      out.accepted[d] = pa > 0.0 ? 1.0 - pb / pa : kNaN;
      if (patterns) {
        const double u = patterns->gain_factor * (std::norm(et) + std::norm(ep));
        // The halves come from peak amplitudes. With pa = 2 and pb = 0.5 the array accepts 0.75 of
        // the 1 available, so the realised gain is 0.75 of the gain. When nothing is accepted the
        // gain is undefined and becomes NaN.
        const double acc = 0.5 * (pa - pb), avail = 0.5 * pa;
        out.gain[d] = acc > 0.0 ? u / acc : kNaN;
        out.realised_gain[d] = avail > 0.0 ? u / avail : kNaN;
      }
    }
  };
  kv::PARFOR(blocks, kv::POOLTHREADS(), block);
  return out;
}

// Builds the incident waves for steering to each direction and hands them to the overload above.
// Positions and taper are checked first, because scan_waves indexes the taper without a test.
ScanResult scan(const PortMatrices& ports, std::span<const Vec3> positions,
                std::span<const complex> taper, std::span<const Direction> directions,
                const PortPatterns* patterns) {
  if (!ports.ok()) return failed_scan(ports.status, ports.message);
  if (positions.size() != static_cast<std::size_t>(ports.p) ||
      (!taper.empty() && taper.size() != positions.size()))
    return failed_scan(Status::bad_argument, "one position (and one taper value) per port");
  const std::size_t p = positions.size();
  std::vector<complex> waves(directions.size() * p);
  auto one = [&](int d) {
    // Each task fills one row of p values, so the tasks do not overlap.
    const std::vector<complex> a = scan_waves(positions, taper, directions[static_cast<std::size_t>(d)]);
    std::copy(a.begin(), a.end(), waves.begin() + static_cast<std::ptrdiff_t>(d * p));
  };
  kv::PARFOR(static_cast<int>(directions.size()), kv::POOLTHREADS(), one);
  return scan(ports, directions, waves, patterns);
}

// Gives the pattern of each element driven alone by 1 V behind LOAD while the other ports are
// closed with the same LOAD, in contrast to the shorted ports of PortPatterns.
EmbeddedPatterns embedded_patterns(const PortMatrices& ports, const PortPatterns& patterns,
                                   complex load) {
  EmbeddedPatterns out;
  const int p = ports.p;
  const std::size_t nd = patterns.directions.size();
  if (!ports.ok() || !patterns.ok()) {
    out.status = ports.ok() ? patterns.status : ports.status;
    out.message = ports.ok() ? patterns.message : ports.message;
    return out;
  }
  // The resistance must be positive because the available power below divides by it; the negated
  // test also refuses NaN.
  if (patterns.p != p || patterns.e_theta.size() != nd * p || patterns.e_phi.size() != nd * p ||
      !(load.real() > 0.0) || !finite(load)) {
    out.status = Status::bad_argument;
    out.message = "the patterns must be of the same ports, and the load's resistance positive";
    return out;
  }
  // Port currents for 1 V at each port in turn: the columns of (Zp + load)^-1; the port
  // voltages are then e_k - load I.
  Mat m = ConstMap(ports.zp.data(), p, p);
  // LOAD is in series with every port, the driven one included, so it is added along the whole
  // diagonal.
  for (int k = 0; k < p; ++k) m(k, k) += load;
  Eigen::PartialPivLU<Mat> lu;
  if (!factor(m, lu)) {
    out.status = Status::no_solution;
    out.message = "the port impedance matrix plus the load is singular";
    return out;
  }
  const Mat i = lu.inverse();
  // The port voltage is the generator's less the drop in the load. With Zp and the load both 50
  // ohm, the current is 1/100 A and the voltage 1 - 50 * 0.01 = 0.5 V.
  Mat v = -load * i;
  for (int k = 0; k < p; ++k) v(k, k) += 1.0;
  const Eigen::Map<const Mat> Et(patterns.e_theta.data(), static_cast<Eigen::Index>(nd), p);
  const Eigen::Map<const Mat> Ep(patterns.e_phi.data(), static_cast<Eigen::Index>(nd), p);
  // Field of element k: sum_j V_jk E_j.
  const Mat et = Et * v, ep = Ep * v;
  out.p = p;
  out.directions = patterns.directions;
  out.e_theta = to_vector(et);
  out.e_phi = to_vector(ep);
  out.gain.resize(nd * p);
  out.realised_gain.resize(nd * p);
  // The most a 1 V peak generator can deliver through this load's resistance: 1/400 = 0.0025 W for
  // 50 ohm.
  const double avail = 1.0 / (8.0 * load.real());
  for (int k = 0; k < p; ++k) {
    const complex ik = i(k, k), vk = v(k, k);
    // Power entering the driven port alone. In the matched example it is 0.5 * 0.5 * 0.01 = 0.0025
    // W, equal to the available power, so gain and realised gain agree; a mismatch lowers the
    // realised gain only.
    const double acc = 0.5 * std::real(vk * std::conj(ik));
    for (std::size_t d = 0; d < nd; ++d) {
      const std::size_t x = d * p + k;
      const double u = patterns.gain_factor * (std::norm(out.e_theta[x]) + std::norm(out.e_phi[x]));
      out.gain[x] = acc > 0.0 ? u / acc : std::numeric_limits<double>::quiet_NaN();
      out.realised_gain[x] = u / avail;
    }
  }
  return out;
}

}  // namespace korvelin
