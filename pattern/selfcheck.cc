#include "pattern/selfcheck.h"

#include <cmath>

#include "core/pool.h"
#include "pattern/gffld.h"

namespace kv {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int GRIDN = 36;      // polar intervals of the 5-degree grid
constexpr int GRIDM = 72;      // azimuths of the 5-degree grid

bool FINITE(float X) { return std::isfinite(X); }
bool FINITE(const CX& X) { return std::isfinite(X.real()) && std::isfinite(X.imag()); }

// A value whose square (a magnitude formed from it) stays finite too.
bool MODEST(const CX& X) {
  return FINITE(X) && std::fabs(X.real()) < 1.0E18f && std::fabs(X.imag()) < 1.0E18f;
}

constexpr int FINEMAX = 4096;  // largest polar interval count of a refined grid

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

// The array's extent about the centre of the nodes' bounding box (the pattern, a power,
// does not depend on where the array lies): the largest distance of a node, RA, and the
// largest distance from the vertical axis through the centre, RHO. MIRROR: the nodes of
// the image in the plane z = 0 count too.
void EXTENT(const WIRE& W, bool MIRROR, double& RA, double& RHO) {
  double LO[3] = {0, 0, 0}, HI[3] = {0, 0, 0};
  for (int N = 1; N <= W.NNODE; ++N) {
    const double V[3] = {W.XN(N), W.YN(N), W.ZN(N)};
    for (int K = 0; K < 3; ++K) {
      if (N == 1 || V[K] < LO[K]) LO[K] = V[K];
      if (N == 1 || V[K] > HI[K]) HI[K] = V[K];
    }
  }
  if (MIRROR) {
    HI[2] = std::fmax(HI[2], -LO[2]);
    LO[2] = -HI[2];
  }
  double R2 = 0, H2 = 0;
  for (int N = 1; N <= W.NNODE; ++N) {
    const double V[3] = {W.XN(N), W.YN(N), MIRROR ? std::fabs(W.ZN(N)) : W.ZN(N)};
    double D[3];
    for (int K = 0; K < 3; ++K) D[K] = V[K] - 0.5 * (LO[K] + HI[K]);
    R2 = std::fmax(R2, D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    H2 = std::fmax(H2, D[0] * D[0] + D[1] * D[1]);
  }
  RA = std::sqrt(R2);
  RHO = std::sqrt(H2);
}

// Even counts of at least F X + 8, at most LIMIT.
int COUNT(double F, double X, int LIMIT) {
  const double P = F * X + 8;
  return P > LIMIT ? LIMIT : 2 * static_cast<int>(std::ceil(P / 2));
}

double FINEMEAN(const RUN& R, int N, int M) {
  static double W[FINEMAX + 1], ROWS[FINEMAX + 1];
  CCWEIGHTS(N, W);
  FFGEO G;
  FFGEOM(R.W, R.B, R.SV, G);
  // The rows are independent and summed in order afterwards: the same mean for any
  // number of threads.
  auto ROW = [&](int I) {
    const float TH = static_cast<float>(180.0 * I / N);
    double S = 0;
    // The poles are one direction each.
    const int MI = I == 0 || I == N ? 1 : M;
    for (int J = 0; J < MI; ++J) {
      const float PH = static_cast<float>(360.0 * J / M);
      CX ETH, EPH;
      float GTH, GPH;
      GFFLDG(G, TH, PH, R.W, R.SV, R.C, ETA0, GAMMA0, ETH, EPH, GTH, GPH);
      S += static_cast<double>(GTH) + GPH;
    }
    ROWS[I] = S / MI;
  };
  PARFOR(N + 1, LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG), ROW);
  double SUM = 0;
  for (int I = 0; I <= N; ++I) SUM += W[I] * ROWS[I];
  return SUM / 2;
}

}  // namespace

void GLRULE(int N, double* X, double* W) {
  // The rule of the last N this thread formed is kept: analyses in a designer's loop ask
  // for the same one again and again.
  thread_local int LASTN = 0;
  thread_local double LX[GLMAX], LW[GLMAX];
  if (N == LASTN) {
    for (int I = 0; I < N; ++I) {
      X[I] = LX[I];
      W[I] = LW[I];
    }
    return;
  }
  // Newton's iteration on P_N from Tricomi's estimate of each root; the other half by
  // symmetry.
  for (int I = 0; I < (N + 1) / 2; ++I) {
    double Z = std::cos(PI * (I + 0.75) / (N + 0.5)), DP = 1;
    for (int IT = 0; IT < 100; ++IT) {
      double P0 = 1, P1 = Z;
      for (int K = 2; K <= N; ++K) {
        const double P2 = ((2 * K - 1) * Z * P1 - (K - 1) * P0) / K;
        P0 = P1;
        P1 = P2;
      }
      DP = N * (Z * P1 - P0) / (Z * Z - 1);
      const double DZ = P1 / DP;
      Z -= DZ;
      if (std::fabs(DZ) < 1.0E-15) break;
    }
    {
      double P0 = 1, P1 = Z;
      for (int K = 2; K <= N; ++K) {
        const double P2 = ((2 * K - 1) * Z * P1 - (K - 1) * P0) / K;
        P0 = P1;
        P1 = P2;
      }
      DP = N * (Z * P1 - P0) / (Z * Z - 1);
    }
    X[I] = Z;
    X[N - 1 - I] = -Z;
    W[I] = W[N - 1 - I] = 2 / ((1 - Z * Z) * DP * DP);
  }
  if (N % 2 == 1) X[N / 2] = 0;
  if (N >= 1 && N <= GLMAX) {
    for (int I = 0; I < N; ++I) {
      LX[I] = X[I];
      LW[I] = W[I];
    }
    LASTN = N;
  }
}

void FITTEDGRID(const WIRE& W, bool HALF, int& N, double& KR, bool& FITS) {
  double RA = 0, RHO = 0;
  EXTENT(W, HALF, RA, RHO);
  FITS = COUNT(1.5, 2 * PI * RA, FINEMAX) <= GRIDN && COUNT(2.5, 2 * PI * RHO, 2 * FINEMAX) <= GRIDM;
  const double KA = (HALF ? PI : 2 * PI) * RA;
  const double NN = std::ceil(KA + 3 + std::cbrt(KA));
  N = NN > GLMAX ? GLMAX : static_cast<int>(NN);
  KR = 4 * PI * RHO;
}

int AZIMUTHS(double KR, double STH) {
  const double X = KR * STH;
  const double M = std::ceil(X + 4 + 2 * std::cbrt(X));
  return M > 4 * GLMAX ? 4 * GLMAX : static_cast<int>(M);
}

double FITTEDMEAN(const RUN& R, const FFGEO& G, int N, double KR, MEANWORK& MW) {
  GLRULE(N, MW.X, MW.W);
  const int NT = LOOPTHREADS(R.NTHREADS, R.W.NSEG, MINPARSEG);
  if (NT <= 1) {
    // One thread: the rows' directions one after the other in blocks that run on from one
    // row into the next, so that the vectors of the far field are full (a row of a small
    // array has a dozen azimuths, and a vector taken row by row is often half empty).
    // Each row's gains are added in its own order, so the means are those of the rows
    // taken one at a time.
    constexpr int BLOCK = 128;
    float THS[BLOCK], PHS[BLOCK], GTH[BLOCK], GPH[BLOCK];
    int ROWOF[BLOCK];
    int NB = 0;
    auto FLUSH = [&] {
      GFFLDGN(G, NB, THS, PHS, R.W, R.SV, R.C, ETA0, GAMMA0, GTH, GPH);
      for (int K = 0; K < NB; ++K) MW.ROWS[ROWOF[K]] += static_cast<double>(GTH[K]) + GPH[K];
      NB = 0;
    };
    for (int I = 0; I < N; ++I) MW.ROWS[I] = 0;
    for (int I = 0; I < N; ++I) {
      const float TH = static_cast<float>(std::acos(MW.X[I]) * (180.0 / PI));
      const int M = AZIMUTHS(KR, std::sqrt(1 - MW.X[I] * MW.X[I]));
      for (int J = 0; J < M; ++J) {
        THS[NB] = TH;
        PHS[NB] = static_cast<float>(360.0 * J / M);
        ROWOF[NB] = I;
        if (++NB == BLOCK) FLUSH();
      }
    }
    if (NB > 0) FLUSH();
    double SUM = 0;
    for (int I = 0; I < N; ++I) {
      MW.ROWS[I] /= AZIMUTHS(KR, std::sqrt(1 - MW.X[I] * MW.X[I]));
      SUM += MW.W[I] * MW.ROWS[I];
    }
    return SUM / 2;
  }
  auto ROW = [&](int I) {
    const float TH = static_cast<float>(std::acos(MW.X[I]) * (180.0 / PI));
    const int M = AZIMUTHS(KR, std::sqrt(1 - MW.X[I] * MW.X[I]));
    // The row's directions side by side, a block at a time (GFFLDGN gives GFFLDG's gains
    // bit for bit).
    constexpr int BLOCK = 128;
    float THS[BLOCK], PHS[BLOCK], GTH[BLOCK], GPH[BLOCK];
    double S = 0;
    for (int J0 = 0; J0 < M; J0 += BLOCK) {
      const int NB = M - J0 < BLOCK ? M - J0 : BLOCK;
      for (int J = 0; J < NB; ++J) {
        THS[J] = TH;
        PHS[J] = static_cast<float>(360.0 * (J0 + J) / M);
      }
      GFFLDGN(G, NB, THS, PHS, R.W, R.SV, R.C, ETA0, GAMMA0, GTH, GPH);
      for (int J = 0; J < NB; ++J) S += static_cast<double>(GTH[J]) + GPH[J];
    }
    MW.ROWS[I] = S / M;
  };
  PARFOR(N, NT, ROW);
  double SUM = 0;
  for (int I = 0; I < N; ++I) SUM += MW.W[I] * MW.ROWS[I];
  return SUM / 2;
}

double GRIDMEAN(const float PAT3[37][73]) {
  double W[GRIDN + 1];
  CCWEIGHTS(GRIDN, W);
  double SUM = 0;
  for (int I = 0; I <= GRIDN; ++I) {
    double ROW = 0;
    for (int J = 0; J < GRIDM; ++J) ROW += PAT3[I][J];
    SUM += W[I] * ROW / GRIDM;
  }
  return SUM / 2;
}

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
  // A grid fitted to the array: an array of radius a has a pattern whose harmonics end near
  // degree 2 k a, and in phi near 2 k rho. 1.5 k a + 8 polar intervals and 2.5 k rho + 8
  // azimuths keep the rule's error below 1E-4 for lines, planes and volumes of 60 dipoles
  // spread over 100 wavelengths; coarser counts already left 0.6 % errors.
  double RA = 0, RHO = 0;
  EXTENT(R.W, false, RA, RHO);
  const int N = COUNT(1.5, 2 * PI * RA, FINEMAX), M = COUNT(2.5, 2 * PI * RHO, 2 * FINEMAX);
  return N <= GRIDN && M <= GRIDM ? COARSE : FINEMEAN(R, N, M);
}

}  // namespace kv
