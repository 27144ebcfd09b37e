#include "api/nport.h"
#include "api/large.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using korvelin::complex;
using Mat = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr double kPi = std::numbers::pi;

// A planar array of 0.48-wavelength z dipoles in the xy plane, NX x NY at spacings DX, DY
// (wavelengths), every dipole fed.
korvelin::Array grid(int nx, int ny, double dx, double dy) {
  korvelin::Array a;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      a.dipoles.push_back({{i * dx, j * dy, 0.0}, {0.0, 0.0, 0.96}});
      a.feeds.push_back({static_cast<int>(a.dipoles.size()) - 1, {1.0, 0.0}});
    }
  return a;
}

Mat full(const std::vector<complex>& v, int n) {
  return Eigen::Map<const Mat>(v.data(), n, n);
}

double rel(const Mat& a, const Mat& b) { return (a - b).norm() / b.norm(); }

// The incident waves of a port driven by EMF e with internal z0: V = e - z0 I, so
// a = (V + z0 I) / 2 sqrt z0 = e / (2 sqrt z0) and b = (V - z0 I) / 2 sqrt z0. The direct
// analysis: every port fed with e and loaded with z0 on top of its own load.
struct Direct {
  std::vector<complex> b;
  korvelin::Result r;
};
Direct direct(korvelin::Array a, const std::vector<complex>& waves, double z0,
              const std::vector<korvelin::Direction>& dirs = {}) {
  std::vector<int> ports;
  for (const korvelin::Feed& f : a.feeds) ports.push_back(f.dipole);
  a.feeds.clear();
  for (std::size_t k = 0; k < ports.size(); ++k) {
    a.feeds.push_back({ports[k], 2.0 * std::sqrt(z0) * waves[k]});
    a.loads.push_back(korvelin::Load::impedance(ports[k], z0));
  }
  korvelin::Options opt;
  opt.sphere = false;
  opt.directions = dirs;
  Direct d;
  d.r = korvelin::analyse(a, opt);
  EXPECT_TRUE(d.r.ok()) << d.r.message;
  for (std::size_t k = 0; k < ports.size(); ++k) {
    const complex i = d.r.currents[static_cast<std::size_t>(ports[k])];
    const complex v = d.r.feeds[k].voltage - z0 * i;
    d.b.push_back((v - z0 * i) / (2.0 * std::sqrt(z0)));
  }
  return d;
}

// Four parallel dipoles, two fed, one closed and one loaded: the port matrices against
// the algebra written out, and the scattering matrix against the textbook 2-port formula
// and against the analysis with the ports driven through their references.
TEST(PortMatrices, AgainstHandAlgebraAndTheDirectAnalysis) {
  korvelin::Array a;
  for (int k = 0; k < 4; ++k) a.dipoles.push_back({{0.3 * k, 0.05 * k, 0.0}, {0, 0, 1.0}});
  a.feeds = {{2, {1.0, 0.0}}, {0, {1.0, 0.0}}};   // port 1 is dipole 2
  a.loads = {korvelin::Load::impedance(3, {10.0, -40.0}), korvelin::Load::impedance(0, {5.0, 0})};
  const korvelin::Result r = korvelin::analyse(a);
  ASSERT_TRUE(r.ok()) << r.message;
  const double z0 = 75.0;
  const korvelin::PortMatrices pm = korvelin::port_matrices(r, z0);
  ASSERT_TRUE(pm.ok()) << pm.message;
  ASSERT_EQ(pm.p, 2);
  EXPECT_EQ(pm.ports, (std::vector<int>{2, 0}));

  // Yp is the port block of the inverse of the whole matrix.
  const Mat zinv = full(r.z, 4).inverse();
  Mat yp(2, 2);
  yp << zinv(2, 2), zinv(2, 0), zinv(0, 2), zinv(0, 0);
  EXPECT_LT(rel(full(pm.yp, 2), yp), 1e-12);
  EXPECT_LT(rel(full(pm.zp, 2), yp.inverse()), 1e-12);

  // S11 = ((Z11 - z0)(Z22 + z0) - Z12 Z21) / dZ, S21 = 2 Z21 z0 / dZ, ...
  const complex z11 = pm.zpij(0, 0), z12 = pm.zpij(0, 1), z21 = pm.zpij(1, 0), z22 = pm.zpij(1, 1);
  const complex dz = (z11 + z0) * (z22 + z0) - z12 * z21;
  Mat s(2, 2);
  s << ((z11 - z0) * (z22 + z0) - z12 * z21) / dz, 2.0 * z12 * z0 / dz, 2.0 * z21 * z0 / dz,
      ((z11 + z0) * (z22 - z0) - z12 * z21) / dz;
  EXPECT_LT(rel(full(pm.s, 2), s), 1e-12);

  // b = S a against the analysis of the circuit, port 1 driven, then both.
  for (const std::vector<complex>& w :
       {std::vector<complex>{1.0, 0.0}, std::vector<complex>{{0.3, 0.4}, {-0.7, 0.2}}}) {
    const Direct d = direct(a, w, z0);
    for (int i = 0; i < 2; ++i) {
      const complex sb = pm.sij(i, 0) * w[0] + pm.sij(i, 1) * w[1];
      EXPECT_LT(std::abs(sb - d.b[static_cast<std::size_t>(i)]), 2e-6) << i;
    }
  }

  // Conversions both ways, with a reference per port.
  const std::vector<double> refs{50.0, 110.0};
  const std::vector<complex> s2 = korvelin::z_to_s(pm.zp, 2, refs);
  EXPECT_LT(rel(full(korvelin::s_to_z(s2, 2, refs), 2), full(pm.zp, 2)), 1e-12);

  // Bad requests are refused by name.
  const std::vector<int> twice{1, 1}, outside{4};
  const std::vector<double> one{50.0}, negative{-1.0};
  EXPECT_EQ(korvelin::port_matrices(r.z, 4, twice, one).status, korvelin::Status::bad_argument);
  EXPECT_EQ(korvelin::port_matrices(r.z, 4, outside, one).status, korvelin::Status::bad_argument);
  EXPECT_EQ(korvelin::port_matrices(r.z, 4, std::vector<int>{0}, negative).status,
            korvelin::Status::bad_argument);
  EXPECT_EQ(korvelin::port_matrices(r.z, 3, std::vector<int>{0}, one).status,
            korvelin::Status::bad_argument);
  const std::vector<complex> singular(4, complex(1.0, 0.0));
  EXPECT_EQ(korvelin::port_matrices(singular, 2, std::vector<int>{0}, one).status,
            korvelin::Status::no_solution);
}

// Every dipole a port: S is symmetric (the matrix is) and passive: no combination of
// incident waves gets more power back, and a lossless array in free space radiates, so
// the largest singular value is below 1.
TEST(PortMatrices, ReciprocalAndPassive) {
  const korvelin::Array a = grid(3, 4, 0.45, 0.6);
  const korvelin::Result r = korvelin::analyse(a);
  ASSERT_TRUE(r.ok()) << r.message;
  const korvelin::PortMatrices pm = korvelin::port_matrices(r, 50.0);
  ASSERT_TRUE(pm.ok()) << pm.message;
  const Mat s = full(pm.s, pm.p);
  EXPECT_LT((s - s.transpose()).norm() / s.norm(), 1e-12);
  const Eigen::JacobiSVD<Mat> svd(s);
  EXPECT_LT(svd.singularValues()(0), 1.0);
  EXPECT_GT(svd.singularValues()(0), 0.5);
}

// The scan against the analysis with the scan's generators, the gains against the
// analysis's gain over its radiated power, and the embedded element patterns against the
// analysis with the other ports loaded.
TEST(Scan, AgainstTheDirectAnalysis) {
  for (int over_ground = 0; over_ground < 2; ++over_ground) {
    SCOPED_TRACE(over_ground ? "over a real ground" : "in free space");
    korvelin::Array a = grid(4, 3, 0.5, 0.55);
    a.loads = {korvelin::Load::impedance(5, {2.0, 3.0})};
    std::vector<korvelin::Direction> dirs{{90.0, 0.0}, {60.0, 30.0}, {40.0, 200.0}};
    if (over_ground) {
      // 0.4 wavelength over a real ground, which weights the image field of each direction.
      for (korvelin::Dipole& d : a.dipoles) d.centre.z = 0.4;
      a.ground = {korvelin::Ground::Kind::real, 13.0, 0.005};
      a.frequency_mhz = 300.0;
      dirs[0] = {20.0, 10.0};
    }
    const korvelin::Result r = korvelin::analyse(a);
    ASSERT_TRUE(r.ok());
    const double z0 = 60.0;
    const korvelin::PortMatrices pm = korvelin::port_matrices(r, z0);
    ASSERT_TRUE(pm.ok());
    std::vector<korvelin::Vec3> pos;
    std::vector<complex> taper;
    for (const korvelin::Dipole& d : a.dipoles) {
      pos.push_back(d.centre);
      taper.push_back(0.5 + std::cos(kPi * d.centre.x / 2.0));   // tapered in x
    }
    const korvelin::PortPatterns pat = korvelin::port_patterns(a, dirs);
    ASSERT_TRUE(pat.ok()) << pat.message;
    const korvelin::ScanResult sc = korvelin::scan(pm, pos, taper, dirs, &pat);
    ASSERT_TRUE(sc.ok()) << sc.message;
    const int p = pm.p;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      const std::vector<complex> w = korvelin::scan_waves(pos, taper, dirs[d]);
      const Direct dr = direct(a, w, z0, {dirs[d]});
      double pa = 0, pb = 0;
      for (int k = 0; k < p; ++k) {
        const complex g = dr.b[static_cast<std::size_t>(k)] / w[static_cast<std::size_t>(k)];
        EXPECT_LT(std::abs(sc.gamma[d * p + k] - g), 1e-5) << d << " " << k;
        const complex zact = z0 * (1.0 + g) / (1.0 - g);
        EXPECT_LT(std::abs(sc.impedance[d * p + k] - zact) / std::abs(zact), 1e-5);
        pa += std::norm(w[static_cast<std::size_t>(k)]);
        pb += std::norm(dr.b[static_cast<std::size_t>(k)]);
      }
      EXPECT_NEAR(sc.accepted[d], 1.0 - pb / pa, 1e-6);
      // The direct analysis's gain is against all the generators give, the references'
      // loss included; against the accepted power it is the array gain.
      const double pacc = 0.5 * (pa - pb);
      const double g_direct = dr.r.directions[0].gain * dr.r.input_power / pacc;
      EXPECT_NEAR(sc.gain[d] / g_direct, 1.0, 1e-5) << d;
      EXPECT_NEAR(sc.realised_gain[d], sc.gain[d] * sc.accepted[d], 1e-12 * sc.gain[d]);
    }

    const complex zl{50.0, 20.0};
    const korvelin::EmbeddedPatterns em = korvelin::embedded_patterns(pm, pat, zl);
    ASSERT_TRUE(em.ok()) << em.message;
    for (int k : {0, 7}) {
      korvelin::Array b = a;
      b.feeds = {{k, {1.0, 0.0}}};
      for (int j = 0; j < p; ++j) b.loads.push_back(korvelin::Load::impedance(j, zl));
      korvelin::Options opt;
      opt.sphere = false;
      opt.directions = dirs;
      const korvelin::Result rb = korvelin::analyse(b, opt);
      ASSERT_TRUE(rb.ok());
      for (std::size_t d = 0; d < dirs.size(); ++d) {
        const korvelin::DirectionResult& x = rb.directions[d];
        const double e = std::sqrt(std::norm(x.e_theta) + std::norm(x.e_phi));
        EXPECT_LT(std::abs(em.e_theta[d * p + k] - x.e_theta), 1e-5 * e);
        EXPECT_LT(std::abs(em.e_phi[d * p + k] - x.e_phi), 1e-5 * e);
        const double avail = 1.0 / (8.0 * zl.real());
        EXPECT_NEAR(em.realised_gain[d * p + k] / (x.gain * rb.input_power / avail), 1.0, 1e-5);
      }
    }
  }
}

// In a long uniform row the centre element sees nearly the infinite array: its active
// impedance is the sum of its mutual impedances with the progressive phase of the scan
// (the array driven with equal currents), up to the edge effects of the finite row. Rows
// of 60 side by side (H plane) and collinear (E plane), scanned along the row.
TEST(Scan, CentreOfALongRowAgainstTheEmbeddedSum) {
  for (int plane = 0; plane < 2; ++plane) {
    korvelin::Array a;
    for (int k = 0; k < 60; ++k) {
      a.dipoles.push_back({plane == 0 ? korvelin::Vec3{0.5 * k, 0, 0} : korvelin::Vec3{0, 0, 0.6 * k},
                           {0.0, 0.0, 0.96}});
      a.feeds.push_back({k, {1.0, 0.0}});
    }
    korvelin::Options opt;
    opt.sphere = false;
    const korvelin::Result r = korvelin::analyse(a, opt);
    ASSERT_TRUE(r.ok());
    const korvelin::PortMatrices pm = korvelin::port_matrices(r, 50.0);
    std::vector<korvelin::Vec3> pos;
    for (const korvelin::Dipole& d : a.dipoles) pos.push_back(d.centre);
    std::vector<korvelin::Direction> dirs;
    for (double t : {0.0, 30.0, 60.0})
      dirs.push_back(plane == 0 ? korvelin::Direction{t, 0.0} : korvelin::Direction{90.0 - t, 0.0});
    const korvelin::ScanResult sc = korvelin::scan(pm, pos, {}, dirs);
    ASSERT_TRUE(sc.ok());
    const int c = 30;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      const std::vector<complex> w = korvelin::scan_waves(pos, {}, dirs[d]);
      complex sum;
      for (int m = 0; m < pm.p; ++m)
        sum += r.zij(c, m) * w[static_cast<std::size_t>(m)] / w[static_cast<std::size_t>(c)];
      const complex z = sc.impedance[d * pm.p + c];
      EXPECT_LT(std::abs(z - sum) / std::abs(sum), 0.01) << plane << " " << d << ": " << z << sum;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Touchstone

korvelin::Touchstone network(int n, int nf, korvelin::TouchstoneParameter par) {
  korvelin::Touchstone t;
  t.ports = n;
  t.parameter = par;
  t.resistance = 75.0;
  t.comments = {" written by the test", " second line"};
  for (int f = 0; f < nf; ++f) {
    t.frequencies_hz.push_back(1.0E8 + 2.5E7 * f);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Distinct values in every quadrant; Z in ohms, Y in siemens around 1 / R.
        const double m = par == korvelin::TouchstoneParameter::z   ? 75.0
                         : par == korvelin::TouchstoneParameter::y ? 1.0 / 75.0
                                                                   : 1.0;
        t.data.push_back(m * complex(std::cos(1.0 + i + 3.0 * j + f), 0.7 * std::sin(2.0 * i - j + f)));
      }
  }
  return t;
}

TEST(Touchstone, WriteAndReadBackEveryFormat) {
  using P = korvelin::TouchstoneParameter;
  using F = korvelin::TouchstoneFormat;
  using U = korvelin::FrequencyUnit;
  for (int n : {1, 2, 4, 5})
    for (P par : {P::s, P::y, P::z})
      for (F fmt : {F::ri, F::ma, F::db})
        for (U unit : {U::ghz, U::hz}) {
          korvelin::Touchstone t = network(n, 3, par);
          t.format = fmt;
          t.unit = unit;
          std::string why;
          const std::string text = korvelin::format_touchstone(t, 12, why);
          ASSERT_FALSE(text.empty()) << why;
          const korvelin::Touchstone u = korvelin::parse_touchstone(text, n, "t");
          ASSERT_TRUE(u.ok()) << u.message << "\n" << text;
          EXPECT_EQ(u.parameter, par);
          EXPECT_EQ(u.format, fmt);
          EXPECT_EQ(u.unit, unit);
          EXPECT_EQ(u.resistance, 75.0);
          EXPECT_EQ(u.comments, t.comments);
          ASSERT_EQ(u.frequencies_hz.size(), 3u);
          for (int f = 0; f < 3; ++f)
            EXPECT_NEAR(u.frequencies_hz[f], t.frequencies_hz[f], 1e-15 * t.frequencies_hz[f]);
          double scale = 0;
          for (complex v : t.data) scale = std::max(scale, std::abs(v));
          for (std::size_t k = 0; k < t.data.size(); ++k)
            EXPECT_LT(std::abs(u.data[k] - t.data[k]), 1e-10 * scale) << n << " " << k;
          // Lines per frequency: one for N <= 2, else one per row and four values each.
          std::size_t lines = 0;
          for (char c : text) lines += c == '\n';
          const std::size_t per = n <= 2 ? 1 : n * ((n + 3) / 4);
          EXPECT_EQ(lines, 3 + 3 * per);
        }
}

TEST(Touchstone, ReadsTheLayoutOfVersionOne) {
  // A 2-port stands column after column; comments anywhere; any option order and case;
  // Z normalised to R; the noise parameters after the data skipped.
  const std::string two =
      "! a 2-port\n"
      "# z mhz ri r 50 ! options\n"
      "100 1 0 2 0\n"
      "    3 0 4 0\n"
      "200 1 1 2 2 3 3 4 4\n"
      "! noise\n"
      "100 1.5 0.3 45 0.2\n"
      "150 1.6 0.3 45 0.2\n";
  const korvelin::Touchstone t = korvelin::parse_touchstone(two, 2, "x.s2p");
  ASSERT_TRUE(t.ok()) << t.message;
  EXPECT_EQ(t.frequencies_hz, (std::vector<double>{1e8, 2e8}));
  EXPECT_EQ(t.at(0, 0, 0), complex(50.0, 0));
  EXPECT_EQ(t.at(0, 1, 0), complex(100.0, 0));   // Z21 second
  EXPECT_EQ(t.at(0, 0, 1), complex(150.0, 0));
  EXPECT_EQ(t.at(1, 1, 1), complex(200.0, 200.0));
  EXPECT_EQ(t.noise_points, 2);
  EXPECT_EQ(t.comments.size(), 3u);
  // Defaults: GHz, S, MA, R 50; an angle in degrees.
  const korvelin::Touchstone d = korvelin::parse_touchstone("1.5 0.5 90\n", 1, "d.s1p");
  ASSERT_TRUE(d.ok()) << d.message;
  EXPECT_EQ(d.frequencies_hz[0], 1.5e9);
  EXPECT_NEAR(std::abs(d.data[0] - complex(0.0, 0.5)), 0.0, 1e-15);

  struct Bad {
    const char* text;
    int ports;
    const char* message;
  };
  const Bad bad[] = {
      {"# GHZ S XX R 50\n1 0 0\n", 1, "b.s1p:1: the option line holds 'xx'"},
      {"# GHZ S RI R\n1 0 0\n", 1, "b.s1p:1: R on the option line needs a positive"},
      {"# GHZ H RI\n1 0 0\n", 1, "b.s1p:1: the option line asks for h parameters"},
      {"1 0 0\n# GHZ S RI\n", 1, "b.s1p:2: the option line must come before the data"},
      {"# GHZ S RI\n1 0 0\n2 0 x\n", 1, "b.s1p:3: expected a number, not 'x'"},
      {"# GHZ S RI\n1 0 0\n2 0\n", 1, "b.s1p:3: the data of the frequency on line 3 ends after 2"},
      {"# GHZ S RI\n1 0 0 0 0 0 0 0 0\n0.5 1 1\n", 2, "b.s2p:3: the noise parameters must come"},
      {"# GHZ S RI\n1 0 0\n1 0 0\n", 1, "b.s1p:3: the frequency 1 does not increase"},
      {"! nothing\n# GHZ S RI\n", 1, "b.s1p: no network data"},
      {"[Version] 2.0\n", 1, "b.s1p:1: '[Version]' is a version 2 keyword"},
  };
  for (const Bad& b : bad) {
    const std::string name = b.ports == 1 ? "b.s1p" : "b.s2p";
    const korvelin::Touchstone x = korvelin::parse_touchstone(b.text, b.ports, name);
    EXPECT_FALSE(x.ok()) << b.text;
    EXPECT_EQ(x.message.rfind(b.message, 0), 0u) << x.message;
  }
}

TEST(Touchstone, FilesFromASweep) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kv_nport_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  korvelin::Array a;
  a.units = korvelin::Units::metres;
  for (int k = 0; k < 3; ++k) a.dipoles.push_back(korvelin::Dipole::along({0.6 * k, 0, 0}, {0, 0, 1}, 1.0));
  a.radius = 1e-3;
  a.feeds = {{0, 1.0}, {1, 1.0}, {2, 1.0}};
  const std::vector<double> f{140.0, 145.0, 150.0};
  const std::vector<korvelin::Result> rs = korvelin::sweep(a, f, korvelin::Options{.sphere = false, .directions = {}});
  const std::vector<korvelin::PortMatrices> pms = korvelin::port_matrices(rs, 50.0);
  const korvelin::Touchstone t = korvelin::touchstone(pms, korvelin::TouchstoneParameter::s,
                                                      korvelin::TouchstoneFormat::db,
                                                      korvelin::FrequencyUnit::mhz);
  ASSERT_TRUE(t.ok()) << t.message;
  const std::string path = (dir / "a.s3p").string();
  std::string why;
  ASSERT_EQ(korvelin::write_touchstone(path, t, why), korvelin::Status::ok) << why;
  const korvelin::Touchstone u = korvelin::read_touchstone(path);
  ASSERT_TRUE(u.ok()) << u.message;
  EXPECT_EQ(u.frequencies_hz, (std::vector<double>{140e6, 145e6, 150e6}));
  for (std::size_t k = 0; k < t.data.size(); ++k) EXPECT_LT(std::abs(u.data[k] - t.data[k]), 1e-10);
  // Nothing half-written is left: a refused network does not touch the old file, and no
  // temporary file remains beside it.
  korvelin::Touchstone broken = t;
  broken.data[1] = complex(NAN, 0.0);
  EXPECT_NE(korvelin::write_touchstone(path, broken, why), korvelin::Status::ok);
  EXPECT_EQ(why.rfind(path + ": not written: a parameter is not finite", 0), 0u) << why;
  EXPECT_TRUE(korvelin::read_touchstone(path).ok());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  EXPECT_FALSE(korvelin::read_touchstone((dir / "a.txt").string()).ok());
  // A pipe is refused without waiting for a writer, a directory without reading it.
  const std::string fifo = (dir / "p.s1p").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "d.s1p");
  for (const std::string& p : {fifo, (dir / "d.s1p").string()})
    EXPECT_EQ(korvelin::read_touchstone(p).message,
              p + ": not a regular file (a directory, a device, a pipe or a socket)");
  std::filesystem::remove_all(dir);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Beyond the fixed tables

TEST(LargeArrays, MatrixOfPairsIsTheAnalysisMatrix) {
  // 40 dipoles over a perfect ground with a fixed and an R-L-C load: the matrix of pairs
  // is the analysis's bit for bit, and so are the ports from it.
  korvelin::Array a = grid(5, 8, 0.55, 0.5);
  for (korvelin::Dipole& d : a.dipoles) d.centre.z = 0.3;
  a.ground.kind = korvelin::Ground::Kind::perfect;
  a.frequency_mhz = 300.0;
  a.loads = {korvelin::Load::impedance(3, {5.0, -7.0}),
             korvelin::Load::series_rlc(17, 2.0, 1e-8, 1e-11)};
  a.feeds.resize(6);
  korvelin::Options opt;
  opt.sphere = false;
  const korvelin::Result r = korvelin::analyse(a, opt);
  ASSERT_TRUE(r.ok()) << r.message;
  const korvelin::ImpedanceMatrix z = korvelin::impedance_matrix(a, 3);
  ASSERT_TRUE(z.ok()) << z.message;
  EXPECT_EQ(z.z, r.z);
  EXPECT_EQ(z.frequency_mhz, 300.0);
  const korvelin::PortMatrices p1 = korvelin::port_matrices(r, 50.0);
  const korvelin::PortMatrices p2 = korvelin::port_matrices(a, 50.0, 2);
  EXPECT_EQ(p1.s, p2.s);

  // 150 dipoles: the block of the first 60 is the analysis of those 60 alone, and a
  // dipole that breaks the thin-wire limits is named by its number.
  // The dipoles side by side in x and end to end in z: broadside is +-y.
  korvelin::Array big;
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 15; ++k) {
      big.dipoles.push_back({{0.5 * i, 0.0, 0.6 * k}, {0.0, 0.0, 0.96}});
      big.feeds.push_back({static_cast<int>(big.feeds.size()), {1.0, 0.0}});
    }
  const korvelin::ImpedanceMatrix zb = korvelin::impedance_matrix(big);
  ASSERT_TRUE(zb.ok()) << zb.message;
  korvelin::Array first = big;
  first.dipoles.resize(60);
  first.feeds.resize(60);
  const korvelin::Result rf = korvelin::analyse(first, opt);
  ASSERT_TRUE(rf.ok());
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 60; ++j) ASSERT_EQ(zb.zij(i, j), rf.zij(i, j)) << i << " " << j;
  const std::vector<korvelin::Direction> dirs{{90.0, 90.0}, {60.0, 80.0}};
  const korvelin::PortMatrices pb = korvelin::port_matrices(big, 50.0);
  ASSERT_TRUE(pb.ok()) << pb.message;
  EXPECT_EQ(pb.p, 150);
  const korvelin::PortPatterns pat = korvelin::port_patterns(big, zb, dirs);
  ASSERT_TRUE(pat.ok()) << pat.message;
  std::vector<korvelin::Vec3> pos;
  for (const korvelin::Dipole& d : big.dipoles) pos.push_back(d.centre);
  const korvelin::ScanResult sc = korvelin::scan(pb, pos, {}, dirs, &pat);
  ASSERT_TRUE(sc.ok());
  // Broadside gain of the 10 x 15 array, free-standing (no reflector): about half of
  // 4 pi A / lambda^2 for its two faces, A = 5 x 9 wavelengths: 283 (24.5 dBi).
  EXPECT_NEAR(10.0 * std::log10(sc.gain[0]), 24.5, 0.7);
  big.dipoles[74].orientation = {0.0, 0.0, 2.0};   // one wavelength long
  const korvelin::ImpedanceMatrix bad = korvelin::impedance_matrix(big);
  EXPECT_EQ(bad.status, korvelin::Status::thin_wire);
  EXPECT_EQ(bad.message.rfind("dipole 75 [74]: ", 0), 0u) << bad.message;
  EXPECT_EQ(korvelin::impedance_matrix(korvelin::Array{}).status, korvelin::Status::bad_argument);
}

// The whole analysis beyond the fixed tables: checked where both paths can go (40 dipoles,
// free space, a perfect and a real ground, loads), then on 150 dipoles for thread counts,
// the sweep and the refusals.
TEST(LargeArrays, WholeResultAgreesWithTheFixedTables) {
  struct Case {
    const char* what;
    korvelin::Ground::Kind ground;
  };
  for (const Case& c : {Case{"free space", korvelin::Ground::Kind::free_space},
                        Case{"perfect ground", korvelin::Ground::Kind::perfect},
                        Case{"real ground", korvelin::Ground::Kind::real}}) {
    SCOPED_TRACE(c.what);
    korvelin::Array a = grid(5, 8, 0.55, 0.5);
    a.frequency_mhz = 300.0;
    a.ground = {c.ground, 13.0, 0.005};
    if (c.ground != korvelin::Ground::Kind::free_space)
      for (korvelin::Dipole& d : a.dipoles) d.centre.z = 0.4;
    a.loads = {korvelin::Load::impedance(3, {5.0, -7.0}),
               korvelin::Load::series_rlc(17, 2.0, 1e-8, 1e-11)};
    a.feeds.resize(6);
    korvelin::Options opt;
    opt.directions = {{90.0, 90.0}, {30.0, 200.0}};
    const korvelin::Result r = korvelin::analyse(a, opt);
    ASSERT_TRUE(r.ok()) << r.message;
    korvelin::Result l;
    ASSERT_EQ(korvelin::detail::analyse_large(a, opt, 0.0, l), korvelin::Status::ok) << l.message;
    EXPECT_EQ(l.z, r.z);
    auto near = [](complex x, complex y) { return std::abs(x - y) <= 2e-5 * std::abs(y); };
    for (std::size_t k = 0; k < r.feeds.size(); ++k) {
      EXPECT_TRUE(near(l.feeds[k].impedance, r.feeds[k].impedance)) << k;
      EXPECT_EQ(l.feeds[k].unknown, r.feeds[k].unknown);
    }
    for (int m = 0; m < 40; ++m)
      EXPECT_TRUE(near(l.currents[m], r.currents[m]) || std::abs(l.currents[m] - r.currents[m]) <
                                                             2e-5 * std::abs(r.currents[0]))
          << m;
    EXPECT_NEAR(l.input_power, r.input_power, 2e-5 * r.input_power);
    EXPECT_NEAR(l.efficiency, r.efficiency, 2e-5);
    EXPECT_NEAR(l.radiated_fraction, r.radiated_fraction, 2e-4);
    EXPECT_NEAR(l.d, r.d, 2e-5 * r.d);
    EXPECT_EQ(l.theta_max, r.theta_max);
    EXPECT_EQ(std::fmod(l.phi_max, 360.0), std::fmod(r.phi_max, 360.0));   // 360 is 0
    EXPECT_EQ(l.hemisphere, r.hemisphere);
    for (std::size_t k = 0; k < r.gain.size(); ++k)
      ASSERT_NEAR(l.gain[k], r.gain[k], 2e-5 * r.d) << k;
    for (std::size_t k = 0; k < r.cuts.size(); ++k)
      ASSERT_NEAR(l.cuts[k], r.cuts[k], 2e-5 * r.cut_max) << k;
    EXPECT_NEAR(l.cut_max, r.cut_max, 2e-5 * r.cut_max);
    for (std::size_t k = 0; k < r.directions.size(); ++k)
      EXPECT_NEAR(l.directions[k].gain, r.directions[k].gain, 2e-5 * r.d) << k;
  }

  korvelin::Array big = grid(10, 15, 0.5, 0.6);
  big.frequency_mhz = 150.0;
  korvelin::Options opt;
  opt.directions = {{90.0, 90.0}};
  opt.threads = 1;
  const korvelin::Result one = korvelin::analyse(big, opt);
  ASSERT_TRUE(one.ok()) << one.message;
  EXPECT_EQ(one.n, 150);
  EXPECT_EQ(one.feeds.size(), 150u);
  opt.threads = 0;
  const korvelin::Result all = korvelin::analyse(big, opt);
  EXPECT_EQ(all.currents, one.currents);
  EXPECT_EQ(all.gain, one.gain);
  EXPECT_EQ(all.radiated_fraction, one.radiated_fraction);
  const double f[] = {150.0};
  const std::vector<korvelin::Result> sw = korvelin::sweep(big, f, opt);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0].currents, one.currents);
  EXPECT_EQ(sw[0].gain, one.gain);

  for (const auto& [feeds, why] :
       std::vector<std::pair<std::vector<korvelin::Feed>, const char*>>{
           {{{150, {1.0, 0.0}}}, "outside 0 to 149"},
           {{{3, {1.0, 0.0}}, {3, {1.0, 0.0}}}, "fed twice"}}) {
    korvelin::Array b = big;
    b.feeds = feeds;
    const korvelin::Result x = korvelin::analyse(b, opt);
    EXPECT_EQ(x.status, korvelin::Status::bad_argument);
    EXPECT_NE(x.message.find(why), std::string::npos) << x.message;
  }
}
