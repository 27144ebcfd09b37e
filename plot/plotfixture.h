// Test fixtures of korvelin-plot: run directories made from a field pattern given in
// closed form, written in the exact layouts of a finished korvelin run (CR LF line ends).
#pragma once

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "plot/plotsum.h"

namespace kvtest {

inline constexpr double PI = 3.14159265358979323846;

// A relative field strength pattern F(theta, phi), angles in degrees.
using PATTERN = std::function<double(double, double)>;

// Half-wave dipole along z.
inline double DipoleField(double TH, double /*PH*/) {
  double T = TH * PI / 180.0;
  double S = std::sin(T);
  if (std::fabs(S) < 1e-12) return 0.0;
  return std::fabs(std::cos(0.5 * PI * std::cos(T)) / S);
}

// Two parallel z dipoles, the fed one at the origin, the parasitic one at x = SPACING
// carrying the current ratio -Z12/Z22 (closed at its centre).
inline PATTERN TwoDipoleField(double SPACING, std::complex<double> Z12, std::complex<double> Z22) {
  std::complex<double> A = -Z12 / Z22;
  return [=](double TH, double PH) {
    double T = TH * PI / 180.0, P = PH * PI / 180.0;
    std::complex<double> AF =
        1.0 + A * std::exp(std::complex<double>(0, 2 * PI * SPACING * std::sin(T) * std::cos(P)));
    return DipoleField(TH, PH) * std::abs(AF);
  };
}

// Record text of the layout E10.3 (mantissa 0.1 .. 1, three digits).
inline std::string E10(double X) {
  if (X == 0) return " 0.000E+00";
  int E = static_cast<int>(std::floor(std::log10(std::fabs(X)))) + 1;
  double M = std::round(std::fabs(X) / std::pow(10.0, E) * 1000.0);
  if (M >= 1000) {
    M /= 10;
    ++E;
  }
  char BUF[32];
  std::snprintf(BUF, sizeof BUF, "%s0.%03dE%c%02d", X < 0 ? "-" : "", static_cast<int>(M),
                E < 0 ? '-' : '+', std::abs(E));
  std::string S = BUF;
  return std::string(10 - S.size(), ' ') + S;
}

// Record text of the layout F12.7.
inline std::string F12(double X) {
  char BUF[32];
  std::snprintf(BUF, sizeof BUF, "%12.7f", X);
  std::string S = BUF;
  if (S == "  -0.0000000") S = "   0.0000000";
  return S;
}

// The lines of KVOUT that korvelin-plot reads, between lines of other sections.
inline std::string KvoutText(const std::string& NAME, double D, double THMAX, double PHMAX,
                             double EMAX, double EXYZ, double THCUT, double PHCUT,
                             double ZRE = 73.1, double ZIM = 42.5) {
  std::string S;
  auto L = [&S](const std::string& LINE) { S += LINE + "\r\n"; };
  L(" " + std::string(80, '='));
  L(" KORVELIN v.1.0.8");
  L(" " + std::string(80, '='));
  std::string PADDED = NAME;
  PADDED.resize(6, ' ');
  L(" ANTENNA(6) : " + PADDED);
  L(" DESIGN(48) : test pattern" + std::string(36, ' '));
  L("");
  L(" OUTPUT DATA FILE = \"E3DOUT\"");
  L(" +----------+-----------+");
  L(" +  EMAX    +" + E10(EMAX) + " +");
  L(" +----------+-----------+");
  L(" +  THMAX   +" + E10(THMAX) + " +");
  L(" +  PHMAX   +" + E10(PHMAX) + " +");
  L(" +----------+-----------+");
  L(" + EXYZ-MAX +" + E10(EXYZ) + " +");
  L(" +----------+-----------+");
  L(" +  THMAX   +" + E10(THCUT) + " +");
  L(" +  PHMAX   +" + E10(PHCUT) + " +");
  L(" +----------+-----------+");
  L(" +  ZINP    +" + E10(ZRE) + " +" + E10(ZIM) + " +");
  L(" +----------+-----------+-----------+");
  L(" +  PINP    + 0.137E-01 +");
  L(" +----------+-----------+");
  L(" +   D      +" + E10(D) + " +");
  L(" +   Ddb    +" + E10(10 * std::log10(D)) + " +");
  L(" +----------+-----------+");
  L("");
  L(" " + std::string(80, '='));
  return S;
}

// E2DOUT text of three cuts given as field strengths (already normalized).
inline std::string E2Text(const std::vector<std::vector<double>>& CUTS) {
  std::string S;
  for (const auto& CUT : CUTS) {
    for (double F : CUT) S.append(1, ' ').append(F12(F)).append("\r\n");
  }
  return S;
}

// One cut (entries 0..360) of a pattern given along the cut angle in degrees.
inline std::vector<double> CutOf(const std::function<double(double)>& F) {
  std::vector<double> CUT(kv::NCUTPT);
  for (int M = 0; M < kv::NCUTPT; ++M) CUT[static_cast<std::size_t>(M)] = F(M);
  return CUT;
}

// The three files of a finished run of pattern F, sampled and normalized the way korvelin
// does it: D from the 5-degree grid of the directive gain, the cuts on one common maximum.
struct RUNFILES {
  std::string KVOUT, E3DOUT, E2DOUT;
  double D = 0;     // directivity written to KVOUT (before its 3-digit rounding)
  double DCUT = 0;  // gain of the common cut maximum
};

inline RUNFILES MakeRun(const std::string& NAME, const PATTERN& F) {
  // Total radiated power of F^2 by the midpoint rule (0.25 x 1 degree cells).
  double INTEGRAL = 0;
  for (int I = 0; I < 720; ++I) {
    double TH = (I + 0.5) * 0.25;
    double W = std::sin(TH * PI / 180.0) * (0.25 * PI / 180.0) * (PI / 180.0);
    for (int J = 0; J < 360; ++J) {
      double V = F(TH, J + 0.5);
      INTEGRAL += V * V * W;
    }
  }
  auto G = [&](double TH, double PH) {
    double V = F(TH, PH);
    return 4 * PI * V * V / INTEGRAL;
  };
  RUNFILES R;
  double THMAX = 0, PHMAX = 0;
  std::vector<double> PAT3;
  for (int I = 0; I < kv::NTH3; ++I) {
    for (int J = 0; J < kv::NPH3; ++J) {
      double V = G(5.0 * I, 5.0 * J);
      if (V > R.D) {
        R.D = V;
        THMAX = 5.0 * I;
        PHMAX = 5.0 * J;
      }
      PAT3.push_back(V);
    }
  }
  for (int I = 0; I < kv::NTH3; ++I) {
    for (int J = 0; J < kv::NPH3; ++J) {
      double RR = std::sqrt(PAT3[static_cast<std::size_t>(kv::NPH3 * I + J)] / R.D);
      double T = 5.0 * I * PI / 180.0, P = 5.0 * J * PI / 180.0;
      R.E3DOUT += F12(RR * std::sin(T) * std::cos(P)) + " " + F12(RR * std::sin(T) * std::sin(P)) +
                  " " + F12(RR * std::cos(T)) + ",\r\n";
    }
  }
  std::vector<std::vector<double>> CUTS(kv::NCUT, std::vector<double>(kv::NCUTPT));
  double THCUT = THMAX, PHCUT = PHMAX;
  for (int CUT = 0; CUT < kv::NCUT; ++CUT) {
    for (int M = 0; M < kv::NCUTPT; ++M) {
      double TH = 0, PH = 0;
      kv::CutDirection(CUT, M, TH, PH);
      double V = G(TH, PH);
      CUTS[static_cast<std::size_t>(CUT)][static_cast<std::size_t>(M)] = V;
      if (V > R.DCUT) {
        R.DCUT = V;
        THCUT = TH;
        PHCUT = PH;
      }
    }
  }
  for (auto& CUT : CUTS) {
    for (double& V : CUT) V = std::sqrt(V / R.DCUT);
  }
  R.E2DOUT = E2Text(CUTS);
  const double PSUM = 0.0137;  // any input power: only EXYZ-MAX/EMAX matters here
  R.KVOUT = KvoutText(NAME, R.D, THMAX, PHMAX, std::sqrt(R.D * PSUM / 30.0) / 6.2831855,
                      std::sqrt(R.DCUT * PSUM / 30.0) / 6.2831855, THCUT, PHCUT);
  return R;
}

inline void WriteText(const std::filesystem::path& PATH, const std::string& TEXT) {
  std::ofstream OUT(PATH, std::ios::binary);
  OUT << TEXT;
}

inline void WriteRun(const std::filesystem::path& DIR, const RUNFILES& R) {
  std::filesystem::create_directories(DIR);
  WriteText(DIR / "KVOUT", R.KVOUT);
  WriteText(DIR / "E3DOUT", R.E3DOUT);
  WriteText(DIR / "E2DOUT", R.E2DOUT);
}

// A fresh empty directory for one test.
inline std::filesystem::path FreshDir(const std::string& NAME) {
  std::filesystem::path DIR = std::filesystem::temp_directory_path() /
                              ("kvplot-test-" + NAME + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(DIR);
  std::filesystem::create_directories(DIR);
  return DIR;
}

}  // namespace kvtest
