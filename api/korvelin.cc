#include "api/korvelin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "api/large.h"
#include "api/wires.h"
#include "core/pool.h"
#include "core/run.h"
#include "input/kvinp.h"
#include "input/kvwarn.h"
#include "input/sort.h"
#include "input/wiremodel.h"
#include "pattern/gffld.h"
#include "pattern/ground.h"
#include "pattern/sampling.h"
#include "pattern/selfcheck.h"
#include "solver/feedcur.h"
#include "solver/ground.h"
#include "solver/sgant.h"
#include "solver/thinwire.h"

namespace korvelin {

using kv::CX;

// The engine's tables of one analysis, reused from one analysis to the next.
struct Analyser::Work {
  kv::RUN R{};
  kv::FFGEO G{};
  kv::GNDFIELD GF{};   // the field over a ground
  kv::MEANWORK MW{};   // the fitted grids of the power balance
};

namespace {

constexpr double TWOPI = 6.283185307179586;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::string format(const char* F, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* F, ...) {
  char BUF[400];
  va_list AP;
  va_start(AP, F);
  std::vsnprintf(BUF, sizeof BUF, F, AP);
  va_end(AP);
  return BUF;
}

Status fail(Result& out, Status S, std::string MSG) {
  out.status = S;
  out.message = std::move(MSG);
  out.warnings.clear();
  out.n = 0;
  out.z.clear();
  out.currents.clear();
  out.loads.clear();
  out.load_power.clear();
  out.feeds.clear();
  out.directions.clear();
  out.gain.clear();
  out.cuts.clear();
  out.has_sphere = false;
  out.hemisphere = false;
  out.radiated_fraction = 0.0;
  out.zinp = 0.0;
  out.input_power = out.loss_power = out.radiated_power = out.efficiency = 0.0;
  out.d = out.ddb = out.theta_max = out.phi_max = 0.0;
  out.cut_max = out.cut_theta_max = out.cut_phi_max = 0.0;
  return S;
}

bool finite(double X) { return std::isfinite(X); }
bool finite(const complex& X) { return std::isfinite(X.real()) && std::isfinite(X.imag()); }
bool finite(const Vec3& V) { return finite(V.x) && finite(V.y) && finite(V.z); }
bool finite(const CX& X) { return std::isfinite(X.real()) && std::isfinite(X.imag()); }

complex widen(const CX& X) { return {X.real(), X.imag()}; }
CX narrow(const complex& X) { return {static_cast<float>(X.real()), static_cast<float>(X.imag())}; }

// "dipole 3 [2]": the number as the report gives it, then the index of this interface.
std::string dipname(int I) { return format("dipole %d [%d]", I + 1, I); }

// A load's impedance at the frequency F (MHz; 0 when unknown, checked by the caller).
complex loadz(const Load& L, double F) {
  if (L.kind == Load::Kind::impedance) return L.z;
  const double W = TWOPI * F * 1.0E6;
  double X = W * L.l;
  if (L.c != 0.0) X -= 1.0 / (W * L.c);
  return {L.r, X};
}

bool modest(const CX& X) {
  return finite(X) && std::fabs(X.real()) < 1.0E18f && std::fabs(X.imag()) < 1.0E18f;
}

// The shortest distance between the segments P0-P1 and Q0-Q1.
double segdist(const double P0[3], const double P1[3], const double Q0[3], const double Q1[3]) {
  double U[3], V[3], W[3];
  for (int K = 0; K < 3; ++K) {
    U[K] = P1[K] - P0[K];
    V[K] = Q1[K] - Q0[K];
    W[K] = P0[K] - Q0[K];
  }
  const auto DOT = [](const double* X, const double* Y) {
    return X[0] * Y[0] + X[1] * Y[1] + X[2] * Y[2];
  };
  const double UU = DOT(U, U), VV = DOT(V, V), UV = DOT(U, V), UW = DOT(U, W), VW = DOT(V, W);
  const double DEN = UU * VV - UV * UV;
  const auto CLAMP = [](double X) { return X < 0.0 ? 0.0 : (X > 1.0 ? 1.0 : X); };
  double S = DEN > 1.0E-12 * UU * VV ? CLAMP((UV * VW - VV * UW) / DEN) : 0.0;
  double T = VV > 0.0 ? CLAMP((UV * S + VW) / VV) : 0.0;
  S = UU > 0.0 ? CLAMP((UV * T - UW) / UU) : 0.0;
  double D2 = 0.0;
  for (int K = 0; K < 3; ++K) {
    const double E = W[K] + S * U[K] - T * V[K];
    D2 += E * E;
  }
  return std::sqrt(D2);
}

// The closest pair of dipoles of the wire model, when they pass closer than the batch
// program's warning distance (5 radii of its wire): ", dipoles 1 [0] and 2 [1] pass
// 0.0002 wavelength apart", else empty.
std::string closepair(const kv::WIRE& W, int N) {
  double BEST = kv::WARNGAP;
  int BI = 0, BJ = 0;
  for (int J = 1; J < N; ++J) {
    for (int I = 0; I < J; ++I) {
      // Dipole I has the nodes 3I + 1 (one end), 3I + 2 (its centre) and 3I + 3.
      double E[4][3];
      const int NODES[4] = {3 * I + 1, 3 * I + 3, 3 * J + 1, 3 * J + 3};
      for (int K = 0; K < 4; ++K) {
        E[K][0] = W.XN(NODES[K]);
        E[K][1] = W.YN(NODES[K]);
        E[K][2] = W.ZN(NODES[K]);
      }
      const double D = segdist(E[0], E[1], E[2], E[3]);
      if (D < BEST) {
        BEST = D;
        BI = I;
        BJ = J;
      }
    }
  }
  if (BI == BJ) return {};
  return format("; dipoles %d [%d] and %d [%d] pass %.3g wavelength apart", BI + 1, BI, BJ + 1,
                BJ, BEST);
}

// A failed self-check: the Result emptied, or (Options::accept_unchecked) kept as it is
// with the status and the message.
Status checkfailed(Result& out, const Options& O, std::string MSG) {
  if (!O.accept_unchecked) return fail(out, Status::failed_check, std::move(MSG));
  out.status = Status::failed_check;
  out.message = std::move(MSG);
  return out.status;
}

// Where the dipole model departs from the segment model by more than 0.5 dB in gain or 10 %
// in impedance, as docs/validation.md (part (e)) measures it: thick elements (a half-wave
// dipole's impedance is 13 % low at 1E-3 wavelength, 8 % at 1E-4), dipoles near a full wave
// (30 % at 0.9 wavelength), close coupling (11 % at 0.05 wavelength) and Yagis with many
// parasitic elements (0.6 to 1.6 dB low in gain from five on, 0.5 dB from three on at
// 1E-3 wavelength). Each warning names the model to use instead.
constexpr double WARN_RADIUS = 5.0E-4;      // wavelengths
constexpr double WARN_LENGTH = 0.85;        // wavelengths
constexpr double WARN_SPACING = 0.07;       // wavelengths, between dipole axes
constexpr int WARN_PARASITIC = 5;           // parasitic elements (3 for thick ones)

void model_warnings(const Array& A, double LAM, std::vector<std::string>& W) {
  W.clear();
  const char* USE = "; analyse it with the segment model (Options::model = Model::segments, "
                    "model='segments' in Python, korvelin-nec --model segments)";
  const std::size_t N = A.dipoles.size();
  const double RAD = A.radius / LAM;
  if (RAD > WARN_RADIUS)
    W.push_back(format("thick elements: radius %.3g wavelength, above %.1e, where the dipole "
                       "model's impedances are more than 10 %% off%s",
                       RAD, WARN_RADIUS, USE));
  for (std::size_t I = 0; I < N; ++I) {
    const Vec3& U = A.dipoles[I].orientation;
    const double L = 0.5 * std::sqrt(U.x * U.x + U.y * U.y + U.z * U.z) / LAM;
    if (L > WARN_LENGTH) {
      W.push_back(format("%s is %.3g wavelength long, above %.2g, where the dipole model's "
                         "impedance is more than 10 %% off%s",
                         dipname(static_cast<int>(I)).c_str(), L, WARN_LENGTH, USE));
      break;
    }
  }
  // The closest pair of dipole axes, away from their common points (crossed dipoles at one
  // centre are arrays of their own and are not counted).
  double GAP = 1e300;
  int GI = -1, GJ = -1;
  for (std::size_t I = 0; I < N; ++I)
    for (std::size_t J = I + 1; J < N; ++J) {
      const Dipole &P = A.dipoles[I], &Q = A.dipoles[J];
      const Vec3 D{(Q.centre.x - P.centre.x) / LAM, (Q.centre.y - P.centre.y) / LAM,
                   (Q.centre.z - P.centre.z) / LAM};
      const double DC = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
      if (DC == 0.0) continue;
      // The distance between the centres across the dipoles' common direction.
      const Vec3& U = P.orientation;
      const double UL = std::sqrt(U.x * U.x + U.y * U.y + U.z * U.z);
      if (UL == 0.0) continue;
      const double ALONG = (D.x * U.x + D.y * U.y + D.z * U.z) / UL;
      const double ACROSS = std::sqrt(std::fmax(DC * DC - ALONG * ALONG, 0.0));
      if (std::fabs(ALONG) < 0.25 * UL / LAM && ACROSS < GAP) {
        GAP = ACROSS;
        GI = static_cast<int>(I);
        GJ = static_cast<int>(J);
      }
    }
  if (GI >= 0 && GAP < WARN_SPACING && GAP > 0.0)
    W.push_back(format("%s and %s are %.3g wavelength apart, closer than %.2g, where the dipole "
                       "model's impedances are more than 10 %% off%s",
                       dipname(GI).c_str(), dipname(GJ).c_str(), GAP, WARN_SPACING, USE));
  std::size_t FED = A.feeds.empty() ? 1 : A.feeds.size();
  const std::size_t PARA = N > FED ? N - FED : 0;
  const int LIMIT = RAD >= 1.0E-3 ? 3 : WARN_PARASITIC;
  if (static_cast<int>(PARA) >= LIMIT)
    W.push_back(format("%zu parasitic elements: in Yagis with %d or more the dipole model's gain "
                       "comes out about 0.5 to 1.6 dB low and its front-to-back ratio 1 to 8 dB "
                       "off%s",
                       PARA, LIMIT, USE));
}

// The analysis of A at frequency F (MHz; 0 when not known), one wavelength measuring LAM
// in the array's unit of length.
Status analyse_at(kv::RUN& R, kv::FFGEO& GEO, kv::GNDFIELD& GF, kv::MEANWORK& MW,
                  const Array& A, const Options& O, double F, double LAM, Result& out) {
  out.status = Status::ok;
  out.message.clear();
  out.warnings.clear();
  out.frequency_mhz = F;
  const int N = static_cast<int>(A.dipoles.size());

  // Arguments.
  const bool GROUND = A.ground.kind != Ground::Kind::free_space;
  if (A.ground.kind == Ground::Kind::real) {
    if (!(finite(A.ground.eps_r) && A.ground.eps_r >= 1.0 && finite(A.ground.sigma) &&
          A.ground.sigma >= 0.0))
      return fail(out, Status::bad_argument,
                  format("real ground eps_r %g, sigma %g S/m: eps_r must be at least 1 and sigma "
                         "not negative",
                         A.ground.eps_r, A.ground.sigma));
    if (!(F > 0.0))
      return fail(out, Status::bad_argument,
                  "a real ground needs the frequency (frequency_mhz)");
    if (!finite(kv::EPSGND(A.ground.eps_r, A.ground.sigma, F)))
      return fail(out, Status::bad_argument,
                  format("real ground eps_r %g, sigma %g S/m at %g MHz: its complex permittivity "
                         "is beyond the single-precision range",
                         A.ground.eps_r, A.ground.sigma, F));
  }
  if (N < 1 || N > kv::MAXDIP)
    return fail(out, Status::bad_argument,
                format("%d dipoles; from 1 to %d can be analysed", N, LARGE_MAX_DIPOLES));
  if (!(finite(LAM) && LAM > 0.0))
    return fail(out, Status::bad_argument,
                format("frequency %g MHz: a positive frequency is needed", F));
  if (!(finite(A.radius) && A.radius > 0.0))
    return fail(out, Status::bad_argument, format("wire radius %g: must be positive", A.radius));
  if (!(finite(O.z0) && O.z0 > 0.0))
    return fail(out, Status::bad_argument,
                format("reference impedance %g ohm: must be positive", O.z0));
  if (O.threads < 0)
    return fail(out, Status::bad_argument,
                format("threads = %d: 0 (the pool), 1 (the calling thread) or more", O.threads));
  for (std::size_t K = 0; K < O.directions.size(); ++K) {
    const Direction& D = O.directions[K];
    if (!finite(D.theta) || !finite(D.phi))
      return fail(out, Status::bad_argument,
                  format("direction %zu [%zu]: not a finite number", K + 1, K));
    // As the korvelin program reads them: single precision holds an angle to the accuracy
    // of its field only within a turn either way.
    const float TH = static_cast<float>(D.theta), PH = static_cast<float>(D.phi);
    if (!(TH >= -kv::ANGLEMAX && TH <= kv::ANGLEMAX && PH >= -kv::ANGLEMAX &&
          PH <= kv::ANGLEMAX))
      return fail(out, Status::bad_argument,
                  format("direction %zu [%zu]: theta %g, phi %g degrees: angles must lie between "
                         "-360 and 360",
                         K + 1, K, D.theta, D.phi));
  }

  R.DIP.NOD = N;
  R.NTHREADS = O.threads;
  kv::POOLSTART(kv::LOOPTHREADS(R.NTHREADS, 2 * N, kv::MINPARSEG));   // workers wake meanwhile
  for (int I = 0; I < N; ++I) {
    const Dipole& D = A.dipoles[static_cast<std::size_t>(I)];
    if (!finite(D.centre) || !finite(D.orientation))
      return fail(out, Status::bad_argument, dipname(I) + ": a coordinate that is not finite");
    const int K = I + 1;
    R.DIP.NSEQ(K) = K;
    R.DIP.RKX(K) = static_cast<float>(D.centre.x / LAM);
    R.DIP.RKY(K) = static_cast<float>(D.centre.y / LAM);
    R.DIP.RKZ(K) = static_cast<float>(D.centre.z / LAM);
    R.DIP.LUX(K) = static_cast<float>(D.orientation.x / LAM);
    R.DIP.LUY(K) = static_cast<float>(D.orientation.y / LAM);
    R.DIP.LUZ(K) = static_cast<float>(D.orientation.z / LAM);
    for (const float V : {R.DIP.RKX(K), R.DIP.RKY(K), R.DIP.RKZ(K), R.DIP.LUX(K), R.DIP.LUY(K),
                          R.DIP.LUZ(K)}) {
      if (!std::isfinite(V))
        return fail(out, Status::bad_argument,
                    dipname(I) + ": a coordinate beyond the single-precision range");
    }
    R.DIP.LU(K) = std::sqrt(R.DIP.LUX(K) * R.DIP.LUX(K) + R.DIP.LUY(K) * R.DIP.LUY(K) +
                            R.DIP.LUZ(K) * R.DIP.LUZ(K));
  }
  const float AM = static_cast<float>(A.radius / LAM);

  kv::WIREMODEL(R.DIP, R.W);
  kv::SORT(R.W, R.B);
  if (R.B.NBAS != N || R.B.NBMAX > kv::MAXBPS || R.B.NBMIN <= 0)
    return fail(out, Status::bad_argument, "the wire model has no basis function per dipole");

  // Generators and loads at the dipole centres: end 1 of segment 2N is the centre node.
  for (int E = 1; E <= 2 * R.W.NSEG; ++E) {
    R.C.VG(E) = CX(0.0f, 0.0f);
    R.C.ZLD(E) = CX(0.0f, 0.0f);
  }
  std::vector<FeedResult>& FEEDS = out.feeds;
  FEEDS.clear();
  if (A.feeds.empty()) {
    R.C.VG(2) = CX(1.0f, 0.0f);
    FEEDS.push_back(FeedResult{0, complex(1.0, 0.0), {}, {}, 0.0, 0.0, 0, 1.0});
  }
  for (const Feed& FD : A.feeds) {
    if (FD.dipole < 0 || FD.dipole >= N)
      return fail(out, Status::bad_argument,
                  format("a feed on dipole index %d; the array has %d dipoles", FD.dipole, N));
    const CX V = narrow(FD.voltage);
    if (!finite(FD.voltage) || !finite(V))
      return fail(out, Status::bad_argument,
                  dipname(FD.dipole) + ": a feed voltage that is not finite in single precision");
    CX& VG = R.C.VG(2 * (FD.dipole + 1));
    for (const FeedResult& P : FEEDS) {
      if (P.dipole == FD.dipole)
        return fail(out, Status::bad_argument, dipname(FD.dipole) + ": fed twice");
    }
    VG = V;
    FEEDS.push_back(FeedResult{FD.dipole, widen(V), {}, {}, 0.0, 0.0, FD.dipole, 1.0});
  }
  out.loads.assign(static_cast<std::size_t>(N), complex(0.0, 0.0));
  for (const Load& L : A.loads) {
    if (L.dipole < 0 || L.dipole >= N)
      return fail(out, Status::bad_argument,
                  format("a load on dipole index %d; the array has %d dipoles", L.dipole, N));
    if (L.kind == Load::Kind::series_rlc) {
      if (!(finite(L.r) && finite(L.l) && finite(L.c) && L.r >= 0.0 && L.l >= 0.0 && L.c >= 0.0))
        return fail(out, Status::bad_argument,
                    dipname(L.dipole) + ": R, L and C of a load must be finite and not negative");
      if (!(F > 0.0))
        return fail(out, Status::bad_argument,
                    dipname(L.dipole) + ": an R-L-C load needs the frequency (frequency_mhz)");
    } else if (!finite(L.z)) {
      return fail(out, Status::bad_argument, dipname(L.dipole) + ": a load that is not finite");
    }
    out.loads[static_cast<std::size_t>(L.dipole)] += loadz(L, F);
  }
  for (int I = 0; I < N; ++I) {
    const CX Z = narrow(out.loads[static_cast<std::size_t>(I)]);
    if (!finite(Z))
      return fail(out, Status::bad_argument,
                  dipname(I) + ": a load beyond the single-precision range");
    R.C.ZLD(2 * (I + 1)) = Z;
    out.loads[static_cast<std::size_t>(I)] = widen(Z);
  }

  // The thin-wire limits, checked here so that the solver never has to report them.
  int M = 0;
  float L = 0.0f;
  const char* UNIT = A.units == Units::metres ? "m" : "wavelength";
  switch (kv::THINWIRE(AM, kv::GAMMA0, R.W, M, L)) {
    case kv::THIN_OK:
      break;
    case kv::THIN_RADIUS:
      if (!(AM > 0.0f))
        return fail(out, Status::thin_wire,
                    format("wire radius %g %s: below the single-precision range in wavelengths",
                           A.radius, UNIT));
      return fail(out, Status::thin_wire,
                  format("wire radius %g %s (%.4g wavelength): a thin wire must be below %.4g "
                         "wavelength",
                         A.radius, UNIT, static_cast<double>(AM), 0.06 / 6.283185));
    case kv::THIN_SHORT:
      return fail(out, Status::thin_wire,
                  format("%s: %.4g wavelength long, its halves shorter than twice the wire "
                         "radius (%.4g wavelength)",
                         dipname((M - 1) / 2).c_str(), 2.0 * static_cast<double>(L),
                         static_cast<double>(AM)));
    case kv::THIN_LONG:
      return fail(out, Status::thin_wire,
                  format("%s: %.4g wavelength long, longer than the kernel allows (%.4g)",
                         dipname((M - 1) / 2).c_str(), 2.0 * static_cast<double>(L),
                         2.0 * 3.0 / 6.283185));
  }

  // Over a ground every dipole stands above the plane, or is a monopole on it.
  kv::TAB1<int, kv::MAXDIP> WHERE{};
  if (GROUND) {
    const int BAD = kv::GNDCHECK(R.W, N, AM, WHERE);
    if (BAD != 0) {
      const double ZLOW = std::fmin(R.W.ZN(3 * BAD - 2), R.W.ZN(3 * BAD));
      return fail(out, Status::bad_argument,
                  format("%s: not above the ground plane z = 0: its lowest point (z = %g %s) must "
                         "be higher than the wire radius (%g %s); only a vertical dipole centred "
                         "on the plane may reach below it (a monopole)",
                         dipname(BAD - 1).c_str(), ZLOW * LAM, UNIT, A.radius, UNIT));
    }
  }

  // Single precision holds the segments only near the origin (the korvelin program's
  // reach). The first failed check is kept; without accept_unchecked it ends the analysis.
  std::string CHECK;
  kv::SELFCHECK SC;
  bool NEAR = kv::WITHINREACH(R.DIP, R.W, SC);
  // The program's check leaves segments shorter than two of its radii to the thin-wire
  // limits, which hold it at 1E-4 wavelength; an Array's thinner wires can make segments
  // that short legal, and its reach is then measured here.
  if (NEAR) {
    float SEGMIN = 0.0f;
    for (int K = 1; K <= N; ++K) {
      const float LQ = 0.25f * R.DIP.LU(K);
      if (K == 1 || !(LQ >= SEGMIN)) SEGMIN = LQ;
    }
    if (SEGMIN > 0.0f && std::isfinite(SEGMIN) && !(SEGMIN > 2.0f * kv::AM0)) {
      for (int K = 1; K <= N; ++K) {
        float DIST = 0.0f;
        for (int J = 3 * K - 2; J <= 3 * K; ++J)
          DIST = std::fmax(DIST, std::fmax(std::fabs(R.W.XN(J)),
                                           std::fmax(std::fabs(R.W.YN(J)), std::fabs(R.W.ZN(J)))));
        if (!(DIST <= kv::REACH * SEGMIN) && DIST > SC.DIST) {
          SC.WHAT = kv::SELFCHECK::FAR;
          SC.DIPOLE = K;
          SC.DIST = DIST;
          SC.SEGMIN = SEGMIN;
          NEAR = false;
        }
      }
    }
  }
  if (!NEAR) {
    CHECK = format("reach check failed: %s lies too far from the origin for single precision: "
                   "a coordinate of its wire is %.3G wavelengths, beyond %.0f times the "
                   "shortest segment (%.3G wavelengths here); move the origin near the array",
                   dipname(SC.DIPOLE - 1).c_str(), static_cast<double>(SC.DIST),
                   static_cast<double>(kv::REACH), static_cast<double>(kv::REACH * SC.SEGMIN));
    if (!O.accept_unchecked) return checkfailed(out, O, std::move(CHECK));
  }

  kv::DEST NONE{kv::DEST::WINDOW, nullptr, false, 0};
  if (GROUND) {
    kv::GSGANT(AM, kv::ETA0, kv::GAMMA0, R.W, R.B, WHERE, R.C.ZLD, R.ZP, R.SV, NONE, &R.ZB,
               R.NTHREADS);
  } else {
    kv::SGANT(AM, kv::ETA0, kv::GAMMA0, R.W, R.B, R.C.ZLD, R.ZP, R.SV, NONE, &R.ZB, R.NTHREADS);
  }
  if (R.B.NBAS <= 0) return fail(out, Status::thin_wire, "the thin-wire limits are broken");

  // The matrix, before the solve replaces it by its factor.
  out.n = N;
  out.z.resize(static_cast<std::size_t>(N) * N);
  int P = 0;
  for (int I = 0; I < N; ++I) {
    for (int J = I; J < N; ++J) {
      const complex Z = widen(R.ZP(++P));
      out.z[static_cast<std::size_t>(I) * N + J] = Z;
      out.z[static_cast<std::size_t>(J) * N + I] = Z;
    }
  }

  // Two dipoles on one wire make two equal rows: the matrix is singular, though rounding
  // may hide its zero pivot and let the solve return a meaningless answer.
  int SI = 0, SJ = 0;
  kv::SAMEWIRE(R.W, N, SI, SJ);
  if (SI != 0)
    return fail(out, Status::no_solution,
                format("dipoles %d [%d] and %d [%d] lie on the same wire (the same centre and "
                       "ends): their rows of the impedance matrix are equal, so it has no "
                       "solution",
                       SI, SI - 1, SJ, SJ - 1));
  int IZERO = 0;
  kv::FEEDCUR(R.W, R.B, R.ZP, R.C, IZERO);
  if (IZERO != 0)
    return fail(out, Status::no_solution,
                format("the impedance matrix is singular (zero pivot in row %d)", IZERO));
  if (!(R.C.PSUM > 0.0f) || !std::isfinite(R.C.PSUM)) {
    // Only feeds of 0 V leave the array undriven; with a voltage applied, an input power
    // that is not positive is rounding that swallowed the solution.
    bool DRIVEN = false;
    for (const FeedResult& FR : FEEDS) DRIVEN = DRIVEN || FR.voltage != complex(0.0, 0.0);
    return fail(out, Status::no_solution,
                DRIVEN ? format("the input power is not positive (%g W) although the feeds "
                                "drive the array: single precision lost the solution "
                                "(electrically short dipoles, dipoles very close together)",
                                0.5 * static_cast<double>(R.C.PSUM))
                       : format("the input power is not positive (%g W): no generator drives "
                                "the array (every feed has 0 V)",
                                0.5 * static_cast<double>(R.C.PSUM)));
  }

  bool FINITE = modest(R.C.ZINP) && modest(R.C.CSUM);
  for (const complex& Z : out.z) FINITE = FINITE && modest(narrow(Z));
  for (int I = 0; I < N; ++I) FINITE = FINITE && modest(R.C.CURS(2 * I + 2));
  if (!FINITE && CHECK.empty()) {
    CHECK = "finiteness check failed: the impedance matrix or the currents are not all finite "
            "numbers (they leave the single-precision range)";
    if (!O.accept_unchecked) return checkfailed(out, O, std::move(CHECK));
  }

  out.currents.resize(static_cast<std::size_t>(N));
  for (int I = 0; I < N; ++I) out.currents[static_cast<std::size_t>(I)] = widen(R.C.CURS(2 * I + 2));
  for (FeedResult& FR : FEEDS) {
    const CX V = narrow(FR.voltage), I = R.C.CURS(2 * FR.dipole + 2);
    FR.current = widen(I);
    // V / I in double, rounded once, as the input impedance 1 / CSUM is formed.
    const double VR = V.real(), VI = V.imag(), IR = I.real(), II = I.imag();
    const double Q = IR * IR + II * II;
    FR.impedance = Q == 0.0 ? complex(NaN, NaN)
                            : widen(CX(static_cast<float>((VR * IR + VI * II) / Q),
                                       static_cast<float>((VI * IR - VR * II) / Q)));
    FR.swr = swr(FR.impedance, O.z0);
    FR.power = 0.5 * (VR * IR + VI * II);
  }
  out.zinp = widen(R.C.ZINP);
  out.input_power = 0.5f * R.C.PSUM;
  out.load_power.resize(static_cast<std::size_t>(N));
  out.loss_power = 0.0;
  for (int I = 0; I < N; ++I) {
    const complex C = out.currents[static_cast<std::size_t>(I)];
    const double PL = 0.5 * std::norm(C) * out.loads[static_cast<std::size_t>(I)].real();
    out.load_power[static_cast<std::size_t>(I)] = PL;
    out.loss_power += PL;
  }
  out.radiated_power = out.input_power - out.loss_power;
  out.efficiency = out.radiated_power / out.input_power;

  // Over a ground: the field of the dipoles and their images, the upper half-space only.
  out.hemisphere = GROUND;
  if (GROUND) {
    const CX EPSC = A.ground.kind == Ground::Kind::real
                        ? kv::EPSGND(A.ground.eps_r, A.ground.sigma, F)
                        : CX(1.0f, 0.0f);
    kv::GNDSETUP(R, WHERE, A.ground.kind == Ground::Kind::real ? kv::GK_REAL : kv::GK_PERFECT,
                 EPSC, GF);
  }

  // The listed directions.
  const auto STOREDIR = [](DirectionResult& DR, const Direction& D, const CX& ETH,
                           const CX& EPH, float GTH, float GPH, bool BELOW) {
    DR.direction = D;
    DR.gain_theta = GTH;
    DR.gain_phi = GPH;
    DR.gain = GTH + GPH;
    DR.e_theta = widen(ETH);
    DR.e_phi = widen(EPH);
    DR.below_horizon = BELOW;
  };
  out.directions.resize(O.directions.size());
  if (GROUND) {
    for (std::size_t K = 0; K < O.directions.size(); ++K) {
      const Direction D = O.directions[K];
      CX ETH, EPH;
      float GTH, GPH;
      const float TH = static_cast<float>(D.theta);
      kv::GNDFLD(R, GF, TH, static_cast<float>(D.phi), ETH, EPH, GTH, GPH);
      STOREDIR(out.directions[K], D, ETH, EPH, GTH, GPH, kv::BELOWHORIZON(TH));
    }
  } else if (!O.directions.empty()) {
    kv::FFGEOM(R.W, R.B, R.SV, GEO);
    for (std::size_t K = 0; K < O.directions.size(); ++K) {
      const Direction D = O.directions[K];
      CX ETH, EPH;
      float GTH, GPH;
      kv::GFFLDG(GEO, static_cast<float>(D.theta), static_cast<float>(D.phi), R.W, R.SV, R.C,
                 kv::ETA0, kv::GAMMA0, ETH, EPH, GTH, GPH);
      STOREDIR(out.directions[K], D, ETH, EPH, GTH, GPH, false);
    }
  }

  // The sphere and the cuts.
  out.has_sphere = O.sphere;
  kv::PATTERN& PT = R.P;
  // The power balance: the far field's power, integrated over the sphere on a grid that
  // resolves the array's pattern, against the input power less the loads' loss. Free
  // space with the sphere: the 5-degree grid by the Clenshaw-Curtis rule, as the korvelin
  // program first measures it, where that grid resolves the array, else the fitted grid;
  // without the sphere, or over a ground (where the check takes the perfect ground's field
  // with the same currents), always the fitted grid.
  int NB = 0;
  double KR = 0.0;
  bool FITS = true;
  kv::FITTEDGRID(R.W, GROUND, NB, KR, FITS);
  double BALANCE = 0.0;   // the mean gain of the check
  // An array that failed the reach check (kept only with accept_unchecked) is not
  // balanced: the grid that would resolve an array that far out is beyond any budget.
  const bool FAROUT = !CHECK.empty();
  // The parts of a large array (api/large.cc) are not balanced one by one: the whole
  // array's balance is checked there.
  const bool PART = detail::unbalanced_parts;
  if (FAROUT || PART) {
    FITS = true;
    out.radiated_fraction = NaN;
  } else if (GROUND) {
    out.radiated_fraction = kv::GNDMEAN(R, GF, NB, KR, MW, BALANCE);
  } else if (!O.sphere || !FITS) {
    if (O.directions.empty()) kv::FFGEOM(R.W, R.B, R.SV, GEO);
    out.radiated_fraction = BALANCE = kv::FITTEDMEAN(R, GEO, NB, KR, MW);
  }
  if (!O.sphere) {
    out.gain.clear();
    out.cuts.clear();
    out.d = out.ddb = out.theta_max = out.phi_max = 0.0;
    out.cut_max = out.cut_theta_max = out.cut_phi_max = 0.0;
  } else {
    if (GROUND) {
      kv::GNDGAIN3D(R, GF);
    } else {
      kv::GAIN3D(R);
      if (FITS && !FAROUT && !PART) out.radiated_fraction = BALANCE = kv::GRIDMEAN(PT.PAT3);
    }
    out.gain.resize(static_cast<std::size_t>(NTHETA) * NPHI);
    for (int I = 0; I < NTHETA; ++I)
      for (int J = 0; J < NPHI; ++J) out.gain[static_cast<std::size_t>(I) * NPHI + J] = PT.PAT3[I][J];
    kv::NORM3D(R);
    out.d = PT.D;
    out.ddb = PT.Ddb;
    out.theta_max = PT.THMAX;
    out.phi_max = PT.PHMAX;
    if (GROUND) {
      kv::GNDCUTS(R, GF);
    } else {
      kv::SAMPLECUTS(R);
    }
    out.cuts.resize(static_cast<std::size_t>(3) * NCUT);
    for (int K = 0; K < NCUT; ++K) {
      out.cuts[static_cast<std::size_t>(K)] = PT.CUTXY[K];
      out.cuts[static_cast<std::size_t>(NCUT + K)] = PT.CUTYZ[K];
      out.cuts[static_cast<std::size_t>(2 * NCUT + K)] = PT.CUTXZ[K];
    }
    out.cut_max = PT.DCUT;
    out.cut_theta_max = PT.THMAX;
    out.cut_phi_max = PT.PHMAX;
  }

  // Every result a finite number, then the balance.
  bool FIN = PART || (finite(out.radiated_fraction) && finite(BALANCE));
  for (const DirectionResult& DR : out.directions)
    FIN = FIN && finite(DR.gain) && modest(narrow(DR.e_theta)) && modest(narrow(DR.e_phi));
  if (O.sphere) {
    FIN = FIN && out.d > 0.0 && finite(out.d) && finite(out.ddb) && out.cut_max > 0.0 &&
          finite(out.cut_max);
    for (const double G : out.gain) FIN = FIN && G >= 0.0 && G <= out.d;
    for (const double G : out.cuts) FIN = FIN && G >= 0.0 && G <= out.cut_max;
  }
  if (!FIN && CHECK.empty())
    CHECK = "finiteness check failed: the gains or fields are not all finite numbers (they "
            "leave the single-precision range)";
  if (FIN && CHECK.empty() && !PART && !(std::fabs(BALANCE - out.efficiency) <=
                                kv::BALANCETOL * out.efficiency)) {
    CHECK = format("power balance check failed: the far field carries %.4G of the input power "
                   "where %s %.4G (within %.0f %%), so the input resistance and the gains are "
                   "wrong; single precision cannot hold this array (electrically short "
                   "dipoles, dipoles very close together%s)",
                   BALANCE,
                   A.loads.empty() ? "a lossless array radiates"
                                   : "the input power less the loads' loss leaves",
                   out.efficiency, 100.0 * kv::BALANCETOL, closepair(R.W, N).c_str());
  }
  if (!CHECK.empty()) return checkfailed(out, O, std::move(CHECK));
  return Status::ok;
}

}  // namespace

namespace detail {
thread_local bool unbalanced_parts = false;
}

const char* status_name(Status s) {
  switch (s) {
    case Status::ok: return "ok";
    case Status::bad_argument: return "bad_argument";
    case Status::unsupported: return "unsupported";
    case Status::thin_wire: return "thin_wire";
    case Status::no_solution: return "no_solution";
    case Status::failed_check: return "failed_check";
  }
  return "unknown";
}

Dipole Dipole::along(Vec3 centre, Vec3 axis, double length) {
  const double A = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const double S = A > 0.0 ? 2.0 * length / A : 0.0;
  return Dipole{centre, Vec3{axis.x * S, axis.y * S, axis.z * S}};
}

Load Load::impedance(int dipole, complex z) {
  Load L;
  L.dipole = dipole;
  L.kind = Kind::impedance;
  L.z = z;
  return L;
}

Load Load::series_rlc(int dipole, double r, double l, double c) {
  Load L;
  L.dipole = dipole;
  L.kind = Kind::series_rlc;
  L.r = r;
  L.l = l;
  L.c = c;
  return L;
}

double swr(complex z, double z0) {
  const double G = std::abs((z - z0) / (z + z0));
  if (!(G < 1.0)) return std::numeric_limits<double>::infinity();
  return (1.0 + G) / (1.0 - G);
}

Analyser::Analyser() : work_(std::make_unique<Work>()) {}
Analyser::~Analyser() = default;
Analyser::Analyser(Analyser&&) noexcept = default;
Analyser& Analyser::operator=(Analyser&&) noexcept = default;

Status Analyser::analyse(const Array& array, const Options& options, Result& out) {
  if (!work_) work_ = std::make_unique<Work>();
  double F = array.frequency_mhz, LAM = 1.0;
  if (array.units == Units::metres) {
    if (!(finite(F) && F > 0.0)) {
      out.frequency_mhz = F;
      return fail(out, Status::bad_argument,
                  format("frequency %g MHz: an array in metres needs a positive frequency", F));
    }
    LAM = CLIGHT / F;
  } else if (F != 0.0 && !(finite(F) && F > 0.0)) {
    return fail(out, Status::bad_argument,
                format("frequency %g MHz: must be positive, or 0 when not known", F));
  }
  if (options.model == Model::segments)
    return detail::analyse_array_segments(array, options, F, LAM, out);
  out.model = Model::dipole;
  out.segment_currents.clear();
  out.rcond = 0.0;
  if (array.dipoles.size() > static_cast<std::size_t>(kv::MAXDIP) &&
      array.dipoles.size() <= static_cast<std::size_t>(LARGE_MAX_DIPOLES)) {
    const Status S = detail::analyse_large(array, options, F, out);
    if (S == Status::ok || S == Status::failed_check) model_warnings(array, LAM, out.warnings);
    return S;
  }
  const Status S = analyse_at(work_->R, work_->G, work_->GF, work_->MW, array, options, F, LAM, out);
  if (S == Status::ok || S == Status::failed_check) model_warnings(array, LAM, out.warnings);
  return S;
}

Result Analyser::analyse(const Array& array, const Options& options) {
  Result out;
  analyse(array, options, out);
  return out;
}

std::vector<Result> Analyser::sweep(const Array& array, std::span<const double> frequencies_mhz,
                                    const Options& options) {
  if (!work_) work_ = std::make_unique<Work>();
  std::vector<Result> out(frequencies_mhz.size());
  const double F0 = array.frequency_mhz;
  for (std::size_t K = 0; K < frequencies_mhz.size(); ++K) {
    const double F = frequencies_mhz[K];
    Result& R = out[K];
    R.frequency_mhz = F;
    if (!(finite(F) && F > 0.0)) {
      fail(R, Status::bad_argument, format("frequency %g MHz: must be positive", F));
      continue;
    }
    if (array.units == Units::wavelengths && !(finite(F0) && F0 > 0.0)) {
      fail(R, Status::bad_argument,
           "a sweep of an array in wavelengths needs the frequency of its dimensions "
           "(frequency_mhz)");
      continue;
    }
    // One wavelength at F, in the array's unit of length.
    const double LAM = array.units == Units::metres ? CLIGHT / F : F0 / F;
    if (options.model == Model::segments) {
      detail::analyse_array_segments(array, options, F, LAM, R);
    } else if (array.dipoles.size() > static_cast<std::size_t>(kv::MAXDIP) &&
               array.dipoles.size() <= static_cast<std::size_t>(LARGE_MAX_DIPOLES)) {
      // The array at F: in metres as it is, in wavelengths scaled to those of F.
      Array at = array;
      at.frequency_mhz = F;
      if (array.units == Units::wavelengths) {
        auto scale = [&](Vec3& v) { v = {v.x / LAM, v.y / LAM, v.z / LAM}; };
        for (Dipole& d : at.dipoles) {
          scale(d.centre);
          scale(d.orientation);
        }
        at.radius /= LAM;
      }
      const Status S = detail::analyse_large(at, options, F, R);
      if (S == Status::ok || S == Status::failed_check) model_warnings(array, LAM, R.warnings);
    } else if (analyse_at(work_->R, work_->G, work_->GF, work_->MW, array, options, F, LAM, R) ==
             Status::ok)
      model_warnings(array, LAM, R.warnings);
  }
  return out;
}

Result analyse(const Array& array, const Options& options) {
  Analyser A;
  return A.analyse(array, options);
}

std::vector<Result> sweep(const Array& array, std::span<const double> frequencies_mhz,
                          const Options& options) {
  Analyser A;
  return A.sweep(array, frequencies_mhz, options);
}

std::vector<Result> analyse_all(std::span<const Array> arrays, const Options& options,
                                int threads) {
  std::vector<Result> out(arrays.size());
  std::size_t T = static_cast<std::size_t>(threads > 0 ? threads : kv::POOLTHREADS());
  if (T > arrays.size()) T = arrays.size();
  Options O = options;
  if (T > 1) O.threads = 1;   // the designs are the parallel loop; each analysis stays serial
  std::atomic<std::size_t> NEXT{0};
  auto WORK = [&] {
    Analyser A;
    for (std::size_t K; (K = NEXT.fetch_add(1, std::memory_order_relaxed)) < arrays.size();)
      A.analyse(arrays[K], O, out[K]);
  };
  std::vector<std::thread> POOL;
  for (std::size_t I = 1; I < T; ++I) POOL.emplace_back(WORK);
  WORK();
  for (std::thread& P : POOL) P.join();
  return out;
}

Kvinp read_kvinp(const std::string& path) {
  Kvinp K;
  constexpr std::size_t INMAX = 1 << 20;   // as the korvelin program reads
  // As the program reads KVINP: a regular file only (a pipe could make the read wait for
  // ever, a device read without end), opened without waiting for a writer, its size
  // bounded before and while it is read.
  auto refuse = [&](const std::string& why) {
    K.status = Status::bad_argument;
    K.message = path + ": " + why;
    return K;
  };
  if (path.find('\0') != std::string::npos) return refuse("a file name cannot hold a NUL byte");
  const int FD = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (FD < 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
  struct stat INFO;
  std::string WHY;
  if (fstat(FD, &INFO) != 0) {
    WHY = std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(INFO.st_mode)) {
    WHY = "cannot be read: is a directory";
  } else if (!S_ISREG(INFO.st_mode)) {
    WHY = "cannot be read: not a regular file (a device, a pipe or a socket)";
  } else if (INFO.st_size > static_cast<off_t>(INMAX)) {
    WHY = format("larger than %zu bytes; no array description is that long", INMAX);
  }
  std::string TEXT;
  if (WHY.empty()) TEXT.resize(INMAX + 1);
  std::size_t LEN = 0;
  while (WHY.empty() && LEN <= INMAX) {
    const ssize_t N = read(FD, TEXT.data() + LEN, INMAX + 1 - LEN);
    if (N == 0) break;
    if (N < 0) {
      if (errno == EINTR) continue;
      WHY = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    LEN += static_cast<std::size_t>(N);
  }
  close(FD);
  if (WHY.empty() && LEN > INMAX)
    WHY = format("larger than %zu bytes; no array description is that long", INMAX);
  if (!WHY.empty()) return refuse(WHY);
  TEXT.resize(LEN);

  auto TABLES = std::make_unique<kv::RUN>();
  kv::READSTAT ST{};
  {
    // The reader writes its echo through the record formatter, whose layout cache is
    // shared by the whole process.
    static std::mutex READING;
    const std::lock_guard<std::mutex> LOCK(READING);
    kv::DEST CON{kv::DEST::WINDOW, nullptr, false, 0}, ECHO{kv::DEST::WINDOW, nullptr, false, 0};
    kv::KVREAD(TEXT.data(), TEXT.size(), TABLES->DIP, TABLES->DIR, CON, ECHO, ST);
  }
  if (ST.CODE != kv::READSTAT::OK) {
    K.status = Status::bad_argument;
    std::string MSG(ST.MSG, static_cast<std::size_t>(ST.MSGLEN));
    if (MSG.rfind("KVINP:", 0) == 0) MSG = path + MSG.substr(5);
    K.message = MSG;
    return K;
  }
  const kv::DIPOLES& D = TABLES->DIP;
  auto TRIM = [](const char* S, std::size_t N) {
    std::string T(S, N);
    T.erase(T.find_last_not_of(' ') + 1);
    return T;
  };
  K.antenna = TRIM(D.ANTENNA, sizeof D.ANTENNA);
  K.design = TRIM(D.DESIGN, sizeof D.DESIGN);
  for (int N = 1; N <= D.NOD; ++N) {
    K.array.dipoles.push_back(Dipole{Vec3{D.RKX(N), D.RKY(N), D.RKZ(N)},
                                     Vec3{D.LUX(N), D.LUY(N), D.LUZ(N)}});
  }
  if (D.NOD > 0) K.array.feeds.push_back(Feed{0, complex(1.0, 0.0)});
  for (int I = 1; I <= TABLES->DIR.NDIR; ++I)
    K.directions.push_back(Direction{TABLES->DIR.TH(I), TABLES->DIR.PH(I)});
  return K;
}

}  // namespace korvelin
