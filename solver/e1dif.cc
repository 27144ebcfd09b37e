// Exponential integrals of complex argument and their differences along a segment.
//
// E1(z) = integral from z to infinity of exp(-t)/t dt is evaluated by one of six fixed
// methods chosen by the position of z: a 7-term quadrature for large |z|, the 6-point and
// 15-point Gauss-Laguerre rules of exp(-z) * integral of exp(-t)/(z + t) dt, two rational
// approximations in the left half-plane (where the quadratures lose accuracy near the
// negative real axis) and the ascending series near the origin. The methods other than
// the large-argument rule and the series work on the reflection z' = x + j|y| and
// conjugate their result for y < 0, so both half-planes give conjugate values bit for bit.
//
// All arithmetic is double precision; the quantities the method defines as single precision
// (the quadrature terms, cos and sin of the rotation, the rational numerators and
// denominators, ln r + gamma and the phase of the series) are rounded to float where they
// are formed. Complex products and quotients are written out as the textbook formulas, so
// no result depends on a library's complex division or on the compiler.
#include "solver/e1dif.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/cexp.h"
#include "core/isa.h"
#include "solver/e1dif_parts.h"

namespace kv {

namespace {

// Region borders, in the order the tests are made.
constexpr double RBIG = 10.0;     // |z| (x >= 0) or |y| (x <= 0) beyond: large argument
// sqrt(r2) > 10 exactly when r2 > 100 + 2^-46, the next double above 100: the square root
// of that double rounds to 10 (it exceeds 10 by a fifth of a unit in the last place of 10),
// the next one's rounds up. So |z| > RBIG is tested on |z|^2 without the square root.
constexpr double R2BIG = 100.0 + 0x1p-46;
static_assert(R2BIG > 100.0 && R2BIG - 100.0 == 0x1p-46);
constexpr double XLAG6 = 3.0;     // x at or beyond: 6-point rule
constexpr double SLAG6 = 5.5;     // x + |y| at or beyond: 6-point rule
constexpr double ALAG6 = 6.5;     // |y| at or beyond: 6-point rule
constexpr double DLAG6 = 17.5;    // |y| - x at or beyond: 6-point rule (far left)
constexpr double XR3 = -9.0;      // x at or below: R3
constexpr double DR5 = 2.5;       // |y| - x at or beyond: R5
constexpr double SLAG15 = 1.5;    // x + |y| at or beyond: 15-point rule; below: the series

// Euler's constant and 2 pi as the method types them (single precision).
constexpr double EULER = static_cast<double>(0.577216f);
constexpr double TWOPI = static_cast<double>(6.2831855f);

// pi/2 (the double nearest it, as atan2(y, 0) gives it) rounded to single precision.
constexpr double SGLHALFPI = static_cast<double>(static_cast<float>(1.5707963267948966));
static_assert(SGLHALFPI == static_cast<double>(1.57079637f));

// 1/k for the series, k = 1 .. 13 (the largest series length); a constant division is
// rounded exactly as the same division at run time.
constexpr TAB1<double, 13> RECIP{{{1.0 / 1, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7,
                                   1.0 / 8, 1.0 / 9, 1.0 / 10, 1.0 / 11, 1.0 / 12, 1.0 / 13}}};

// Rounds V to single precision. The value passes through a volatile float on purpose: GCC
// 12 at -O2 and above pairs two neighbouring double -> float -> double round trips into
// one vector operation and then folds the pair away, keeping the unrounded doubles (a
// plain static_cast<float> is not enough). The volatile store cannot be folded.
inline double SGL(double V) {
  volatile float F = static_cast<float>(V);
  return F;
}

// exp(-x) and the sine and cosine of one argument, kept for the next evaluation that needs
// the same value: both arguments of most E1DIF calls share their real part (0 for every
// argument of the form GAMMA times a real length), and the two differences of a pair whose
// arguments differ only in the sign of the real part share the imaginary parts. A memo
// answers only for exactly the value it holds, so sharing never changes a result.
// exp(-0) is exactly 1.
inline double EXPNEG(double X, EXPMEMO& M) {
  if (!(M.X == X)) {   // also for the NaN of an empty memo
    M.X = X;
    M.EX = X == 0.0 ? 1.0 : std::exp(-X);
  }
  return M.EX;
}

// sin V and cos V; the memo is keyed on the bits of V, as sin(-0) and sin(+0) differ.
// The library's values, unless QUICK (see BIG), which accepts the inline ones too.
inline bool HOLDS(const TRIGMEMO& M, double V) {
  return std::bit_cast<std::uint64_t>(V) == std::bit_cast<std::uint64_t>(M.V);
}

template <bool QUICK = false>
inline void SINCOSM(double V, TRIGMEMO& M, double& S, double& C) {
  if (!HOLDS(M, V) || (!QUICK && M.INLINE)) {
    M.V = V;
    M.INLINE = QUICK && std::fabs(V) <= cexp_detail::REDMAX;
    if (M.INLINE) {
      cexp_detail::SINCOSR(V, M.S, M.C);
    } else {
      ::sincos(V, &M.S, &M.C);   // the same values as sin and cos, in one call
    }
  }
  S = M.S;
  C = M.C;
}

// exp(-z') S = exp(-x) (cos a - j sin a) S at z' = x + ja, cos a and sin a in single
// precision (the common last step of the quadratures and rational approximations).
// Only the single-precision roundings of cos a and sin a enter, so they may come from the
// inline evaluation of the far field (core/cexp.h) instead of the library call: both are
// within a few units in the last place of double of the exact values, so where every value
// within 2^-40 relative of the inline one rounds to the same single-precision number, the
// library's value rounds to it too. Elsewhere (about one argument in 10^4, next to a
// rounding boundary) the library is asked, as it is when the memo holds the value already.
constexpr double SAFE = 0x1p-40;

inline bool SAFEROUND(double V) {
  const double M = std::fabs(V) * SAFE;
  return static_cast<float>(V - M) == static_cast<float>(V + M);
}

inline CXD ROTATE(double X, double A, double SR, double SI, EXPMEMO& EM, TRIGMEMO& TM) {
  const double E = EXPNEG(X, EM);
  double SINA, COSA;
  bool DONE = false;
  if (HOLDS(TM, A)) {   // the library's values, or inline ones left by a QUICK BIG
    SINA = TM.S;
    COSA = TM.C;
    DONE = !TM.INLINE || (SAFEROUND(SINA) && SAFEROUND(COSA));
  } else if (A <= cexp_detail::REDMAX) {
    cexp_detail::SINCOSR(A, SINA, COSA);
    DONE = SAFEROUND(SINA) && SAFEROUND(COSA);
  }
  if (!DONE) SINCOSM(A, TM, SINA, COSA);
  const double CA = SGL(COSA);
  const double SA = SGL(SINA);
  const double PR = E * CA;
  const double PI = -(E * SA);
  return {PR * SR - PI * SI, PR * SI + PI * SR};
}

// Sum over the rule of w/(z + t) = w (x + t)/((x + t)^2 + y^2) - j w y/((x + t)^2 + y^2)
// over the N nodes T and weights W. The quotients are formed in one loop of independent
// divisions over separate tables of the real and imaginary numerators and the common
// denominators, which the compiler issues as packed divisions of neighbouring nodes (a
// table interleaving real and imaginary parts would be built by scalar stores and read
// back as pairs, which stalls the loads); the terms are then added in the order of the
// rule. With FLOAT set, each term is rounded to single precision before it is added.
template <int N, bool FLOAT, class TABLE>
inline void RULESUM(double X, double Y, const TABLE& T, const TABLE& W, int K1, double& SR,
                    double& SI) {
  const double Y2 = Y * Y;
  double NR[N], NI[N], DEN[N];
  for (int K = 0; K < N; ++K) {
    const double XT = X + static_cast<double>(T(K1 + K));
    const double WK = W(K1 + K);
    DEN[K] = XT * XT + Y2;
    NR[K] = WK * XT;
    NI[K] = -(Y * WK);
  }
  for (int K = 0; K < N; ++K) {
    NR[K] /= DEN[K];
    NI[K] /= DEN[K];
  }
  double R = 0.0, I = 0.0;
  for (int K = 0; K < N; ++K) {
    R += FLOAT ? SGL(NR[K]) : NR[K];
    I += FLOAT ? SGL(NI[K]) : NI[K];
  }
  SR = R;
  SI = I;
}

// exp(-z') N(z') / (D(z') z') for monic N and D of degree M with coefficient tables CN, CD
// (entry k+1: coefficient of z^k), Horner's scheme from the top. The parts of N and D are
// rounded to single precision before the division.
template <int M>
inline CXD RATIONAL(double X, double A, const TAB1<CX, M>& CN, const TAB1<CX, M>& CD,
                    EXPMEMO& EM, TRIGMEMO& TM) {
  double NR = X + CN(M).real(), NI = A + CN(M).imag();
  double DR = X + CD(M).real(), DI = A + CD(M).imag();
  for (int K = M - 1; K >= 1; --K) {
    const double TNR = NR * X - NI * A + CN(K).real();
    const double TNI = NR * A + NI * X + CN(K).imag();
    const double TDR = DR * X - DI * A + CD(K).real();
    const double TDI = DR * A + DI * X + CD(K).imag();
    NR = TNR;
    NI = TNI;
    DR = TDR;
    DI = TDI;
  }
  NR = SGL(NR);
  NI = SGL(NI);
  DR = SGL(DR);
  DI = SGL(DI);
  const double DD = DR * DR + DI * DI;
  const double QR = (NR * DR + NI * DI) / DD;
  const double QI = (NI * DR - NR * DI) / DD;
  const double ZZ = X * X + A * A;
  const double SR = (QR * X + QI * A) / ZZ;
  const double SI = (QI * X - QR * A) / ZZ;
  return ROTATE(X, A, SR, SI, EM, TM);
}

// The large-argument rule: exp(-z) times the 7-term sum at z itself. For large |z| the
// integrand exp(-t)/(z + t) is smooth on the scale of the seven nodes.
// QUICK takes cos y and sin y from the inline evaluation of core/cexp.h rather than the
// library: each is within a few units in the last place of double of the exact value, so
// the result differs from the library-based one by far less than 2^-46 of its size |re| +
// |im| (see E1DIFPAIR).
template <bool QUICK>
inline CXD BIG(double X, double Y, EXPMEMO& EM, TRIGMEMO& TM) {
  double SR, SI;
  RULESUM<7, false>(X, Y, TBIG, WBIG, 1, SR, SI);
  // exp(-z) in double precision: exp(-x) (cos y - j sin y), the same products as the
  // library's complex exponential of -z forms (for |x| below the overflow range of exp).
  const double E = EXPNEG(X, EM);
  double SINY, COSY;
  SINCOSM<QUICK>(Y, TM, SINY, COSY);
  const double PR = E * COSY;
  const double PI = -(E * SINY);
  return {PR * SR - PI * SI, PR * SI + PI * SR};
}

// exp(-z') times the 6-point (entries 1-6) or 15-point (entries 7-21) Gauss-Laguerre sum
// at z' = X + jA.
template <int N>
inline CXD LAG(double X, double A, EXPMEMO& EM, TRIGMEMO& TM) {
  double SR, SI;
  RULESUM<N, true>(X, A, TLAG, WLAG, N == 6 ? 1 : 7, SR, SI);
  return ROTATE(X, A, SR, SI, EM, TM);
}

// -gamma - ln z + sum over k = 1..n of (-1)^(k+1) z^k / (k k!), from the highest term
// down. n grows with |z| (n = 6 .. 13 over the series region |z| < 2.5) so that the
// first omitted term stays small against the result.
inline int SERIESLEN(double R) { return static_cast<int>(3.0 * R + 6.0); }

// One step of the series' recurrence, from term M down to M - 1.
inline void SERIESSTEP(double X, double Y, int M, double& SR, double& SI) {
  const double PR = X * SR - Y * SI;
  const double PI = X * SI + Y * SR;
  SR = RECIP(M - 1) - PR / M;
  SI = -(PI / M);
}

// The series' last step: z times the sum, less the logarithm and Euler's constant.
inline CXD SERIESEND(double X, double Y, double R, double SR, double SI) {
  const double L = SGL(std::log(R) + EULER);
  // On the imaginary axis (every argument of a lossless medium's parallel kernel) the
  // phase is +-pi/2, which the library's arctangent returns exactly there.
  const double PHI = X == 0.0 ? (Y > 0.0 ? SGLHALFPI : -SGLHALFPI) : SGL(std::atan2(Y, X));
  return {X * SR - Y * SI - L, X * SI + Y * SR - PHI};
}

inline CXD SERIES(double X, double Y, double R) {
  const int N = SERIESLEN(R);
  double SR = RECIP(N), SI = 0.0;
  for (int M = N; M >= 2; --M) SERIESSTEP(X, Y, M, SR, SI);
  return SERIESEND(X, Y, R, SR, SI);
}

// SERIES at two arguments, the two recurrences interleaved: each step of one waits on
// the divisions of its previous step, and the other's steps fill the wait. Each argument
// goes through SERIES's operations in SERIES's order.
inline void SERIES2(double X1, double Y1, double R1, double X2, double Y2, double R2, CXD& E1,
                    CXD& E2) {
  int M1 = SERIESLEN(R1), M2 = SERIESLEN(R2);
  double SR1 = RECIP(M1), SI1 = 0.0, SR2 = RECIP(M2), SI2 = 0.0;
  for (; M1 > M2; --M1) SERIESSTEP(X1, Y1, M1, SR1, SI1);
  for (; M2 > M1; --M2) SERIESSTEP(X2, Y2, M2, SR2, SI2);
  for (; M1 >= 2; --M1, --M2) {
    SERIESSTEP(X1, Y1, M1, SR1, SI1);
    SERIESSTEP(X2, Y2, M2, SR2, SI2);
  }
  E1 = SERIESEND(X1, Y1, R1, SR1, SI1);
  E2 = SERIESEND(X2, Y2, R2, SR2, SI2);
}

// E(z) at z = X + jY, with the memos of exp(-X) and of the sine and cosine it needs.
template <bool QUICK = false>
inline CXD EVAL(double X, double Y, EXPMEMO& EM, TRIGMEMO& TM) {
  // An argument that overflowed on its way here (a dipole far outside single precision's
  // reach) has no value; NaN carries that to the currents, where the run stops.
  if (!std::isfinite(X) || !std::isfinite(Y)) {
    const double NAN_ = std::nan("");
    return {NAN_, NAN_};
  }
  const double R2 = X * X + Y * Y;
  if (R2 == 0.0) return {0.0, 0.0};
  const double A = std::fabs(Y);
  if ((X >= 0.0 && R2 > R2BIG) || (X <= 0.0 && A > RBIG)) return BIG<QUICK>(X, Y, EM, TM);

  CXD E;
  if (X >= XLAG6 || X + A >= SLAG6 || A >= ALAG6 || A - X >= DLAG6) {
    E = LAG<6>(X, A, EM, TM);
  } else if (X <= XR3) {
    E = RATIONAL<3>(X, A, A3, B3, EM, TM);
  } else if (A - X >= DR5) {
    E = RATIONAL<5>(X, A, C5, D5, EM, TM);
  } else if (X + A >= SLAG15) {
    E = LAG<15>(X, A, EM, TM);
  } else {
    return SERIES(X, Y, std::sqrt(R2));
  }
  if (Y < 0.0) E = {E.real(), -E.imag()};
  return E;
}

// The branch correction of E1(Z1) - E1(Z2) and the difference W. With q = z2/z1,
// e = arg z1 + arg q - arg z2 is 0 unless the segment from z1 to z2 crosses the negative
// real axis, where it is +-2 pi. When both ends lie strictly on the same side of the real
// axis the segment cannot meet the axis and e is 0 up to rounding (far below the threshold
// 1), so the three arctangents are needed only when the ends are on different sides or one
// of them is on the axis.
inline void DIFF(double X1, double Y1, double X2, double Y2, const CXD& EZ1, const CXD& EZ2,
                 CXD& W, double& DELTA) {
  const double WR = EZ1.real() - EZ2.real();
  const double WI = EZ1.imag() - EZ2.imag();
  DELTA = 0.0;
  const bool SAMESIDE = (Y1 > 0.0 && Y2 > 0.0) || (Y1 < 0.0 && Y2 < 0.0);
  if (!SAMESIDE) {
    const double D = X1 * X1 + Y1 * Y1;
    // E1DIF is undefined for z1 = 0; there it returns E1(0) - E1(z2) = -E1(z2) uncorrected.
    if (D != 0.0) {
      const double QR = (X2 * X1 + Y2 * Y1) / D;
      const double QI = (Y2 * X1 - X2 * Y1) / D;
      const double E = std::atan2(Y1, X1) + (std::atan2(QI, QR) - std::atan2(Y2, X2));
      if (E > 1.0) {
        DELTA = TWOPI;
      } else if (E < -1.0) {
        DELTA = -TWOPI;
      }
    }
  }
  W = {WR, WI + DELTA};
}

}  // namespace

CXD E1BIG(double X, double Y) {
  EXPMEMO EM;
  TRIGMEMO TM;
  return BIG<false>(X, Y, EM, TM);
}

CXD E1LAG(double X, double A, int N) {
  EXPMEMO EM;
  TRIGMEMO TM;
  if (N == 6) return LAG<6>(X, A, EM, TM);
  if (N == 15) return LAG<15>(X, A, EM, TM);
  return {0.0, 0.0};
}

CXD E1R3(double X, double A) {
  EXPMEMO EM;
  TRIGMEMO TM;
  return RATIONAL<3>(X, A, A3, B3, EM, TM);
}

CXD E1R5(double X, double A) {
  EXPMEMO EM;
  TRIGMEMO TM;
  return RATIONAL<5>(X, A, C5, D5, EM, TM);
}

CXD E1SER(double X, double Y, double R) { return SERIES(X, Y, R); }

CXD E1(const CX& Z) {
  // A negative zero imaginary part counts as the upper side of the cut, as in every test
  // of EVAL (y < 0 is false for it), so the phase of the series is +pi there, not -pi.
  EXPMEMO EM;
  TRIGMEMO TM;
  return EVAL(Z.real(), Z.imag() + 0.0, EM, TM);
}

namespace {

// True where EVAL takes the power series (its region tests, in its order).
bool SERIESAT(double X, double Y) {
  const double R2 = X * X + Y * Y;
  if (R2 == 0.0) return false;
  const double A = std::fabs(Y);
  if ((X >= 0.0 && R2 > R2BIG) || (X <= 0.0 && A > RBIG)) return false;
  if (X >= XLAG6 || X + A >= SLAG6 || A >= ALAG6 || A - X >= DLAG6) return false;
  if (X <= XR3 || A - X >= DR5 || X + A >= SLAG15) return false;
  return true;
}

// Where EVAL returns SERIES(X, Y, sqrt(X^2 + Y^2)).
inline bool SERIESVAL(double X, double Y) {
  return std::isfinite(X) && std::isfinite(Y) && SERIESAT(X, Y);
}

}  // namespace

void E1DIF(const CX& Z1, const CX& Z2, CXD& W) {
  const double X1 = Z1.real(), Y1 = Z1.imag() + 0.0;
  const double X2 = Z2.real(), Y2 = Z2.imag() + 0.0;
  CXD EZ1, EZ2;
  if (SERIESVAL(X1, Y1) && SERIESVAL(X2, Y2)) {
    // Both near the origin (neighbouring segments, close wires): the two series together.
    SERIES2(X1, Y1, std::sqrt(X1 * X1 + Y1 * Y1), X2, Y2, std::sqrt(X2 * X2 + Y2 * Y2), EZ1,
            EZ2);
  } else {
    EXPMEMO EM;
    TRIGMEMO T1, T2;
    EZ1 = EVAL(X1, Y1, EM, T1);
    EZ2 = EVAL(X2, Y2, EM, T2);
  }
  double DELTA;
  DIFF(X1, Y1, X2, Y2, EZ1, EZ2, W, DELTA);
}

namespace {

// E(z) exp(LS): the memo of exp(-x) is given exp(LS - x) before EVAL asks for it.
CXD SCALEDE(double X, double Y, double LS) {
  EXPMEMO EM;
  EM.X = X;
  EM.EX = std::exp(LS - X);
  TRIGMEMO TM;
  CXD E = EVAL(X, Y, EM, TM);
  if (SERIESAT(X, Y)) {
    const double S = std::exp(LS);
    E = {E.real() * S, E.imag() * S};
  }
  return E;
}

}  // namespace

void E1DIFS(const CX& Z1, const CX& Z2, double LS, CXD& W) {
  const double X1 = Z1.real(), Y1 = Z1.imag() + 0.0;
  const double X2 = Z2.real(), Y2 = Z2.imag() + 0.0;
  const CXD EZ1 = SCALEDE(X1, Y1, LS);
  const CXD EZ2 = SCALEDE(X2, Y2, LS);
  // DIFF decides the branch correction; it is added here scaled like the two values.
  CXD UNSCALED;
  double DELTA;
  DIFF(X1, Y1, X2, Y2, EZ1, EZ2, UNSCALED, DELTA);
  const double SDELTA = DELTA == 0.0 ? 0.0 : DELTA * std::exp(LS);
  W = {EZ1.real() - EZ2.real(), EZ1.imag() - EZ2.imag() + SDELTA};
}

// |re| + |im|
inline double SIZE(const CXD& A) { return std::fabs(A.real()) + std::fabs(A.imag()); }

template <bool QUICK>
void PAIR(const CX& ZM1, const CX& ZM2, const CX& ZP1, const CX& ZP2, EXPMEMO& EMM,
          EXPMEMO& EMP, CXD& WM, CXD& WP, double& MAGM, double& MAGP) {
  const double XM1 = ZM1.real(), YM1 = ZM1.imag() + 0.0;
  const double XM2 = ZM2.real(), YM2 = ZM2.imag() + 0.0;
  const double XP1 = ZP1.real(), YP1 = ZP1.imag() + 0.0;
  const double XP2 = ZP2.real(), YP2 = ZP2.imag() + 0.0;
  TRIGMEMO T1, T2;   // shared by ZM1 and ZP1, ZM2 and ZP2
  const CXD EM1 = EVAL<QUICK>(XM1, YM1, EMM, T1);
  const CXD EM2 = EVAL<QUICK>(XM2, YM2, EMM, T2);
  const CXD EP1 = EVAL<QUICK>(XP1, YP1, EMP, T1);
  const CXD EP2 = EVAL<QUICK>(XP2, YP2, EMP, T2);
  double DM, DP;
  DIFF(XM1, YM1, XM2, YM2, EM1, EM2, WM, DM);
  DIFF(XP1, YP1, XP2, YP2, EP1, EP2, WP, DP);
  MAGM = SIZE(EM1) + SIZE(EM2) + std::fabs(DM);
  MAGP = SIZE(EP1) + SIZE(EP2) + std::fabs(DP);
}

void E1DIFPAIR(const CX& ZM1, const CX& ZM2, const CX& ZP1, const CX& ZP2, EXPMEMO& EMM,
               EXPMEMO& EMP, CXD& WM, CXD& WP) {
  double MAGM, MAGP;
  PAIR<false>(ZM1, ZM2, ZP1, ZP2, EMM, EMP, WM, WP, MAGM, MAGP);
}

void E1DIFPAIRQ(const CX& ZM1, const CX& ZM2, const CX& ZP1, const CX& ZP2, EXPMEMO& EMM,
                EXPMEMO& EMP, CXD& WM, CXD& WP, double& MAGM, double& MAGP) {
  PAIR<true>(ZM1, ZM2, ZP1, ZP2, EMM, EMP, WM, WP, MAGM, MAGP);
}

void E1DIFQ(const CX& Z1, const CX& Z2, CXD& W, double& MAG) {
  const double X1 = Z1.real(), Y1 = Z1.imag() + 0.0;
  const double X2 = Z2.real(), Y2 = Z2.imag() + 0.0;
  EXPMEMO EM;
  TRIGMEMO T1, T2;
  const CXD E1 = EVAL<true>(X1, Y1, EM, T1);
  const CXD E2 = EVAL<true>(X2, Y2, EM, T2);
  double DELTA;
  DIFF(X1, Y1, X2, Y2, E1, E2, W, DELTA);
  MAG = SIZE(E1) + SIZE(E2) + std::fabs(DELTA);
}

namespace {

// Pairs of arguments evaluated together (two arguments each).
constexpr int QPAIRS = 32;
constexpr int QARGS = 2 * QPAIRS;

// The large-argument rule at NB arguments X, Y at once, with exp(-x) in EX and sin y,
// cos y in SY, CY: the steps of BIG one after the other over the arguments, each in a loop
// of independent evaluations that the compiler issues in vector registers. Per argument
// the operations and their order are BIG's: the terms of the rule in its order, each
// w (x + t) / ((x + t)^2 + y^2) and -(y w) / ((x + t)^2 + y^2), summed from 0.
[[gnu::always_inline]] inline void BIGN(int NB, const double* X, const double* Y,
                                        const double* EX, const double* SY, const double* CY,
                                        double* ER, double* EI) {
  double SR[QARGS], SI[QARGS], Y2[QARGS];
  for (int B = 0; B < NB; ++B) {
    SR[B] = 0.0;
    SI[B] = 0.0;
    Y2[B] = Y[B] * Y[B];
  }
  for (int K = 1; K <= 7; ++K) {
    const double T = TBIG(K), WK = WBIG(K);
    for (int B = 0; B < NB; ++B) {
      const double XT = X[B] + T;
      const double DEN = XT * XT + Y2[B];
      const double NR = WK * XT;
      const double NI = -(Y[B] * WK);
      SR[B] += NR / DEN;
      SI[B] += NI / DEN;
    }
  }
  for (int B = 0; B < NB; ++B) {
    const double PR = EX[B] * CY[B];
    const double PI = -(EX[B] * SY[B]);
    ER[B] = PR * SR[B] - PI * SI[B];
    EI[B] = PR * SI[B] + PI * SR[B];
  }
}

// sin Y and cos Y of NB arguments as SINCOSM<true> forms them: the inline evaluation
// (vectorized) where |Y| is within its range, the library's elsewhere.
[[gnu::always_inline]] inline void SINCOSN(int NB, const double* Y, double* S, double* C) {
  for (int B = 0; B < NB; ++B) cexp_detail::SINCOSR(Y[B], S[B], C[B]);
  for (int B = 0; B < NB; ++B) {
    if (!(std::fabs(Y[B]) <= cexp_detail::REDMAX)) ::sincos(Y[B], &S[B], &C[B]);
  }
}

// V rounded to single precision, in a loop over arguments (the conversions of the loop
// vectorizer are kept; only the straight-line one folds them, see SGL).
[[gnu::always_inline]] inline double SGLV(double V) {
  return static_cast<double>(static_cast<float>(V));
}

// ROTATE at NB arguments z' = X + jA (A >= 0) with a memo of their own each: exp(-x) in EX,
// the sum S = (SR, SI) in, the result out in SR, SI. The inline sine and cosine (vectorized)
// are taken where their single-precision roundings are certain (SAFEROUND), the library's
// elsewhere, as ROTATE does.
[[gnu::always_inline]] inline void ROTATEN(int NB, const double* A, const double* EX,
                                           double* SR, double* SI) {
  double SN[QARGS], CS[QARGS];
  for (int B = 0; B < NB; ++B) cexp_detail::SINCOSR(A[B], SN[B], CS[B]);
  for (int B = 0; B < NB; ++B) {
    if (!(A[B] <= cexp_detail::REDMAX && SAFEROUND(SN[B]) && SAFEROUND(CS[B]))) {
      ::sincos(A[B], &SN[B], &CS[B]);
    }
  }
  for (int B = 0; B < NB; ++B) {
    const double CA = SGLV(CS[B]);
    const double SA = SGLV(SN[B]);
    const double PR = EX[B] * CA;
    const double PI = -(EX[B] * SA);
    const double R = PR * SR[B] - PI * SI[B];
    const double I = PR * SI[B] + PI * SR[B];
    SR[B] = R;
    SI[B] = I;
  }
}

// RULESUM<N, true> at NB arguments X + jA: the terms of nodes K1 .. K1 + N - 1 in the rule's
// order, each rounded to single precision before it is added.
template <int N>
[[gnu::always_inline]] inline void LAGSUMN(int NB, int K1, const double* X, const double* A,
                                           double* SR, double* SI) {
  double Y2[QARGS];
  for (int B = 0; B < NB; ++B) {
    SR[B] = 0.0;
    SI[B] = 0.0;
    Y2[B] = A[B] * A[B];
  }
  for (int K = 0; K < N; ++K) {
    const double T = static_cast<double>(TLAG(K1 + K));
    const double WK = WLAG(K1 + K);
    for (int B = 0; B < NB; ++B) {
      const double XT = X[B] + T;
      const double DEN = XT * XT + Y2[B];
      const double NR = WK * XT;
      const double NI = -(A[B] * WK);
      SR[B] += SGLV(NR / DEN);
      SI[B] += SGLV(NI / DEN);
    }
  }
}

// RATIONAL<5> up to its ROTATE at NB arguments X + jA: the sum S = N5/(D5 z') in SR, SI.
[[gnu::always_inline]] inline void R5N(int NB, const double* X, const double* A, double* SR,
                                       double* SI) {
  for (int B = 0; B < NB; ++B) {
    const double XB = X[B], AB = A[B];
    double NR = XB + C5(5).real(), NI = AB + C5(5).imag();
    double DR = XB + D5(5).real(), DI = AB + D5(5).imag();
    for (int K = 4; K >= 1; --K) {
      const double TNR = NR * XB - NI * AB + C5(K).real();
      const double TNI = NR * AB + NI * XB + C5(K).imag();
      const double TDR = DR * XB - DI * AB + D5(K).real();
      const double TDI = DR * AB + DI * XB + D5(K).imag();
      NR = TNR;
      NI = TNI;
      DR = TDR;
      DI = TDI;
    }
    NR = SGLV(NR);
    NI = SGLV(NI);
    DR = SGLV(DR);
    DI = SGLV(DI);
    const double DD = DR * DR + DI * DI;
    const double QR = (NR * DR + NI * DI) / DD;
    const double QI = (NI * DR - NR * DI) / DD;
    const double ZZ = XB * XB + AB * AB;
    SR[B] = (QR * XB + QI * AB) / ZZ;
    SI[B] = (QI * XB - QR * AB) / ZZ;
  }
}

// The classes of arguments a block evaluates together, and the one by one (OTHER: no
// value, zero, R3 and the series).
enum QCLASS { QBIG, QLAG6, QR5, QLAG15, QNCLASS, QOTHER = QNCLASS };

// EVAL's region tests, in its order, as a class: the tests are all made and combined
// without branches (the classes of neighbouring arguments follow no pattern the processor
// could predict), the first that holds deciding, as in EVAL.
constexpr double DMAX = std::numeric_limits<double>::max();   // finite up to here

inline int QCLASSOF(double X, double Y) {
  const double R2 = X * X + Y * Y;
  const double A = std::fabs(Y);
  const bool OK = (std::fabs(X) <= DMAX) & (A <= DMAX) & (R2 != 0.0);
  const bool BIG = ((X >= 0.0) & (R2 > R2BIG)) | ((X <= 0.0) & (A > RBIG));
  const bool L6 = (X >= XLAG6) | (X + A >= SLAG6) | (A >= ALAG6) | (A - X >= DLAG6);
  const bool R3 = X <= XR3;
  const bool R5 = A - X >= DR5;
  const bool L15 = X + A >= SLAG15;
  int Q = QOTHER;                 // the series
  Q = L15 ? QLAG15 : Q;
  Q = R5 ? QR5 : Q;
  Q = R3 ? QOTHER : Q;
  Q = L6 ? QLAG6 : Q;
  Q = BIG ? QBIG : Q;
  return OK ? Q : QOTHER;
}

// E1DIFQN over one block of NP <= QPAIRS pairs: the arguments of each class gathered,
// evaluated together and put back; the others by EVAL one at a time; then each difference
// and its size bound, as E1DIFQ forms them.
[[gnu::always_inline]] inline void QBLOCK(const CX* Z1, const CX* Z2, int NP, CXD* W,
                                          double* MAG) {
  double X[QARGS], Y[QARGS], ER[QARGS], EI[QARGS];
  int IDX[QNCLASS][QARGS], NB[QNCLASS] = {0, 0, 0, 0};
  int OTH[QARGS], NOTH = 0;   // the arguments evaluated one by one
  // exp(-x) of the few real parts of a block (the arguments of one segment pair share
  // them), each formed once as EXPNEG forms it.
  constexpr int NXC = 12;
  double XC[NXC], EC[NXC];
  int NC = 0;
  auto EXPC = [&](double XV) {
    int HIT = -1;
    for (int C = 0; C < NC; ++C) HIT = XC[C] == XV ? C : HIT;
    if (HIT >= 0) return EC[HIT];
    const double EV = XV == 0.0 ? 1.0 : std::exp(-XV);
    if (NC < NXC) {
      XC[NC] = XV;
      EC[NC] = EV;
      ++NC;
    }
    return EV;
  };
  const int NA = 2 * NP;
  for (int P = 0; P < NP; ++P) {
    X[2 * P] = Z1[P].real();
    Y[2 * P] = Z1[P].imag() + 0.0;
    X[2 * P + 1] = Z2[P].real();
    Y[2 * P + 1] = Z2[P].imag() + 0.0;
  }
  int CLS[QARGS];
  for (int A = 0; A < NA; ++A) CLS[A] = QCLASSOF(X[A], Y[A]);
  // exp(-x) of every argument with a finite real part; the two ends of a difference
  // usually share it.
  double EXA[QARGS];
  for (int A = 0; A < NA; ++A) {
    if (A > 0 && X[A] == X[A - 1]) {
      EXA[A] = EXA[A - 1];
    } else {
      EXA[A] = std::fabs(X[A]) <= DMAX ? EXPC(X[A]) : 0.0;
    }
  }
  for (int A = 0; A < NA; ++A) {
    const int Q = CLS[A];
    OTH[NOTH] = A;
    NOTH += Q == QOTHER ? 1 : 0;
    const int QI = Q == QOTHER ? 0 : Q;
    IDX[QI][NB[QI]] = A;
    NB[QI] += Q == QOTHER ? 0 : 1;
  }
  for (int O = 0; O < NOTH; ++O) {
    const int A = OTH[O];
    const double XA = X[A], YA = Y[A];
    // A memo given the value EXPNEG would form, where EVAL needs it at all.
    EXPMEMO EM;
    if (std::fabs(XA) <= DMAX) {
      EM.X = XA;
      EM.EX = EXA[A];
    }
    TRIGMEMO TM;
    const CXD EA = EVAL<true>(XA, YA, EM, TM);
    ER[A] = EA.real();
    EI[A] = EA.imag();
  }
  double BX[QARGS], BY[QARGS], BE[QARGS], BS[QARGS], BC[QARGS], BR[QARGS], BI[QARGS];
  for (int Q = 0; Q < QNCLASS; ++Q) {
    const int N = NB[Q];
    if (N == 0) continue;
    for (int B = 0; B < N; ++B) {
      const int A = IDX[Q][B];
      BX[B] = X[A];
      // The large-argument rule works at z itself, the others at z' = x + j|y|.
      BY[B] = Q == QBIG ? Y[A] : std::fabs(Y[A]);
      BE[B] = EXA[A];
    }
    if (Q == QBIG) {
      SINCOSN(N, BY, BS, BC);
      BIGN(N, BX, BY, BE, BS, BC, BR, BI);
    } else {
      if (Q == QLAG6) LAGSUMN<6>(N, 1, BX, BY, BR, BI);
      if (Q == QLAG15) LAGSUMN<15>(N, 7, BX, BY, BR, BI);
      if (Q == QR5) R5N(N, BX, BY, BR, BI);
      ROTATEN(N, BY, BE, BR, BI);
    }
    for (int B = 0; B < N; ++B) {
      const int A = IDX[Q][B];
      ER[A] = BR[B];
      // EVAL's reflection: conjugate values for y < 0.
      EI[A] = Q != QBIG && Y[A] < 0.0 ? -BI[B] : BI[B];
    }
  }
  for (int P = 0; P < NP; ++P) {
    const CXD E1(ER[2 * P], EI[2 * P]), E2(ER[2 * P + 1], EI[2 * P + 1]);
    double DELTA;
    DIFF(X[2 * P], Y[2 * P], X[2 * P + 1], Y[2 * P + 1], E1, E2, W[P], DELTA);
    MAG[P] = SIZE(E1) + SIZE(E2) + std::fabs(DELTA);
  }
}

[[gnu::always_inline]] inline void QALL(const CX* Z1, const CX* Z2, int N, CXD* W,
                                        double* MAG) {
  for (int P0 = 0; P0 < N; P0 += QPAIRS) {
    const int NP = N - P0 < QPAIRS ? N - P0 : QPAIRS;
    QBLOCK(Z1 + P0, Z2 + P0, NP, W + P0, MAG + P0);
  }
}

// The same code twice: as the baseline instruction set has it, and with AVX2, chosen when
// the program runs (core/isa.h). Contraction is off and AVX2 alone brings no FMA, so both
// go through the same operations in the same order and give the same bits.
void QALLBASE(const CX* Z1, const CX* Z2, int N, CXD* W, double* MAG) {
  QALL(Z1, Z2, N, W, MAG);
}

#if defined(__x86_64__)
#define KV_E1_AVX2 1
__attribute__((target("avx2"))) void QALLAVX2(const CX* Z1, const CX* Z2, int N, CXD* W,
                                              double* MAG) {
  QALL(Z1, Z2, N, W, MAG);
}
#endif

}  // namespace

bool E1DIFQNHAS(int ISA) {
#if defined(KV_E1_AVX2)
  return ISA == 0 || (ISA == 1 && CPUHASAVX2());
#else
  return ISA == 0;
#endif
}

void E1DIFQNX(int ISA, const CX* Z1, const CX* Z2, int N, CXD* W, double* MAG) {
#if defined(KV_E1_AVX2)
  if (ISA == 1 && CPUHASAVX2()) {
    QALLAVX2(Z1, Z2, N, W, MAG);
    return;
  }
#endif
  (void)ISA;
  QALLBASE(Z1, Z2, N, W, MAG);
}

void E1DIFQN(const CX* Z1, const CX* Z2, int N, CXD* W, double* MAG) {
  E1DIFQNX(ISACHOICE(), Z1, Z2, N, W, MAG);
}

}  // namespace kv
