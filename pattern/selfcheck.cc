#include "pattern/selfcheck.h"

#include <cmath>

#include "pattern/gffld.h"

namespace kv {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int GRIDN = 36;      // polar intervals of the 5-degree grid
constexpr int GRIDM = 72;      // azimuths of the 5-degree grid
constexpr int FINEMAX = 4096;  // largest polar interval count of a refined grid

bool FINITE(float X) { return std::isfinite(X); }
bool FINITE(const CX& X) { return std::isfinite(X.real()) && std::isfinite(X.imag()); }

// A value whose square (a magnitude formed from it) stays finite too.
bool MODEST(const CX& X) {
  return FINITE(X) && std::fabs(X.real()) < 1.0E18f && std::fabs(X.imag()) < 1.0E18f;
}

// Clenshaw-Curtis weights W(0 .. N) of the nodes cos(i pi / N) on [-1, 1]: exact for
// polynomials of degree N in cos(theta), such as the mean over phi of the pattern of an
// array less than about N / (2 pi) wavelengths across.
void CCWEIGHTS(int N, double* W) {
  for (int I = 0; I <= N; ++I) {
    const double T = PI * I / N;
    double S = 1;
    for (int K = 1; 2 * K <= N; ++K) {
      S -= (2 * K == N ? 1.0 : 2.0) / (4.0 * K * K - 1) * std::cos(2 * K * T);
    }
    W[I] = (I == 0 || I == N ? 1.0 : 2.0) / N * S;
  }
}

// The radius of the smallest sphere about the centre of the nodes' bounding box that holds
// every node: the pattern, a power, does not depend on where the array lies.
double ARRAYRADIUS(const WIRE& W) {
  double LO[3] = {0, 0, 0}, HI[3] = {0, 0, 0};
  for (int N = 1; N <= W.NNODE; ++N) {
    const double V[3] = {W.XN(N), W.YN(N), W.ZN(N)};
    for (int K = 0; K < 3; ++K) {
      if (N == 1 || V[K] < LO[K]) LO[K] = V[K];
      if (N == 1 || V[K] > HI[K]) HI[K] = V[K];
    }
  }
  double R2 = 0;
  for (int N = 1; N <= W.NNODE; ++N) {
    const double V[3] = {W.XN(N), W.YN(N), W.ZN(N)};
    double D2 = 0;
    for (int K = 0; K < 3; ++K) {
      const double D = V[K] - 0.5 * (LO[K] + HI[K]);
      D2 += D * D;
    }
    if (D2 > R2) R2 = D2;
  }
  return std::sqrt(R2);
}

// The degree of the mean pattern that a grid must integrate: 1.25 k a + 8 for an array of
// radius a holds the rule's error below 1E-3 from a single dipole to 60 dipoles scattered
// over 100 wavelengths.
int DEGREE(const RUN& R) {
  const double KA = 2 * PI * ARRAYRADIUS(R.W);
  const double P = 1.25 * KA + 8;
  return P > FINEMAX ? FINEMAX : 2 * static_cast<int>(std::ceil(P / 2));
}

double FINEMEAN(const RUN& R, int N) {
  static double W[FINEMAX + 1];
  CCWEIGHTS(N, W);
  FFGEO G;
  FFGEOM(R.W, R.B, R.SV, G);
  const int M = N + 2;
  double SUM = 0;
  for (int I = 0; I <= N; ++I) {
    const float TH = static_cast<float>(180.0 * I / N);
    double ROW = 0;
    // The poles are one direction each.
    const int MI = I == 0 || I == N ? 1 : M;
    for (int J = 0; J < MI; ++J) {
      const float PH = static_cast<float>(360.0 * J / M);
      CX ETH, EPH;
      float GTH, GPH;
      GFFLDG(G, TH, PH, R.W, R.SV, R.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
      ROW += static_cast<double>(GTH) + GPH;
    }
    SUM += W[I] * ROW / MI;
  }
  return SUM / 2;
}

}  // namespace

bool WITHINREACH(const DIPOLES& DIP, const WIRE& W, SELFCHECK& C) {
  float SEGMIN = 0;
  for (int N = 1; N <= DIP.NOD; ++N) {
    const float L = 0.25f * DIP.LU(N);
    if (N == 1 || !(L >= SEGMIN)) SEGMIN = L;
  }
  // Segments too short or too long for the thin-wire kernel are its to refuse.
  if (!(SEGMIN > 2.0f * AM0) || !FINITE(SEGMIN)) return true;
  for (int N = 1; N <= DIP.NOD; ++N) {
    float DIST = 0;
    for (int K = 3 * N - 2; K <= 3 * N; ++K) {
      DIST = std::fmax(DIST, std::fmax(std::fabs(W.XN(K)),
                                       std::fmax(std::fabs(W.YN(K)), std::fabs(W.ZN(K)))));
    }
    if (!(DIST <= REACH * SEGMIN) && DIST > C.DIST) {
      C.WHAT = SELFCHECK::FAR;
      C.DIPOLE = N;
      C.DIST = DIST;
      C.SEGMIN = SEGMIN;
    }
  }
  return C.WHAT != SELFCHECK::FAR;
}

bool FINITESOLUTION(const RUN& R) {
  const int N = R.DIP.NOD;
  bool OK = FINITE(R.C.PSUM) && MODEST(R.C.ZINP) && MODEST(R.C.CSUM);
  for (int J = 1; J <= N; ++J) {
    OK = OK && MODEST(R.C.CURB(J));
    for (int I = 1; I <= N; ++I) OK = OK && MODEST(R.Z(I, J));
  }
  return OK;
}

bool FINITERESULTS(const RUN& R) {
  const PATTERN& P = R.P;
  bool OK = FINITESOLUTION(R) && P.D > 0 && FINITE(P.D) && FINITE(P.Ddb) && FINITE(P.EMAX) &&
            P.DCUT > 0 && FINITE(P.DCUT) && FINITE(P.EXYZMAX);
  for (int I = 0; I <= 36 && OK; ++I) {
    for (int J = 0; J <= 72; ++J) OK = OK && P.FLD3[I][J] >= 0 && P.FLD3[I][J] <= 1;
  }
  for (const float* CUT : {P.CUTXY, P.CUTYZ, P.CUTXZ}) {
    for (int K = 0; K <= 360 && OK; ++K) OK = CUT[K] >= 0 && CUT[K] <= P.DCUT;
  }
  for (int K = 1; K <= R.DIR.NDIR && OK; ++K) OK = MODEST(R.ISO.ETH(K)) && MODEST(R.ISO.EPH(K));
  return OK;
}

double POWERBALANCE(const RUN& R) {
  double W[GRIDN + 1];
  CCWEIGHTS(GRIDN, W);
  double SUM = 0;
  for (int I = 0; I <= GRIDN; ++I) {
    double ROW = 0;
    for (int J = 0; J < GRIDM; ++J) ROW += R.P.PAT3[I][J];
    SUM += W[I] * ROW / GRIDM;
  }
  const double COARSE = SUM / 2 * R.P.D;
  if (std::fabs(COARSE - 1) <= BALANCETOL) return COARSE;
  const int N = DEGREE(R);
  return N <= GRIDN ? COARSE : FINEMEAN(R, N);
}

}  // namespace kv
