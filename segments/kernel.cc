// The reaction of two sinusoidal segment currents: the exact near field of the source
// current, tested along the other segment by graded Gauss-Legendre quadrature.
//
// Field of a filament current I(z') on 0 <= z' <= d along the source axis, at axial
// coordinate z and squared distance RE2 = rho^2 + a^2 from the axis (R1, R2 the distances
// to the two ends, G = exp(-j k R) / R, D = (1 + j k R) exp(-j k R) / R^3):
//   E_z   = C [I(d) D2 (z - d) - I'(d) G2 - I(0) D1 z + I'(0) G1]
//   E_rho = -C rho [-I(d) D2 + I(0) D1 - (k/2) ((B + jA) Q+ + (B - jA) Q-)]
// with C = -j eta / (4 pi k), I(z') = A cos kz' + B sin kz', and
//   Q+ = e1 / (v1 R1) - exp(j k d) e2 / (v2 R2),   Q- = -e1 / (u1 R1) + exp(-j k d) e2 / (u2 R2),
// e_i = exp(-j k R_i), v_i = R_i + (z - z_i'), u_i = R_i - (z - z_i'), u_i v_i = RE2. Each of
// u_i, v_i is formed where it does not cancel and the other as RE2 over it. There is no
// special case for parallel, collinear or skew segments.
#include "segments/kernel.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/cexp.h"
#include "core/isa.h"

namespace kvseg {

Segment make_segment(const V3& p1, const V3& p2, double radius) {
  Segment s;
  s.p1 = p1;
  s.p2 = p2;
  const V3 d = p2 - p1;
  s.len = norm(d);
  s.t = (1.0 / s.len) * d;
  s.radius = radius;
  return s;
}

namespace {

// Sine and cosine in plain double arithmetic, without a library call (a few units in the
// last place, the same bits on every compiler).
inline void sincos(double x, double& s, double& c) { kv::cexp_detail::SINCOSD(x, s, c); }

inline cd expmj_fast(double x) {
  double s, c;
  sincos(x, s, c);
  return {c, -s};
}

// The Gauss-Legendre rules of 1 to 64 points on [-1, 1], each computed when it is first
// asked for (a run uses a handful; computing all 64 took a millisecond, during which every
// other thread of the fill waited for the first).
class GaussTables {
 public:
  const double* x(int n) const {
    ready(n);
    return x_[static_cast<std::size_t>(n)].data();
  }
  const double* w(int n) const {
    ready(n);
    return w_[static_cast<std::size_t>(n)].data();
  }

 private:
  void ready(int n) const {
    std::call_once(done_[static_cast<std::size_t>(n)], [this, n] { compute(n); });
  }
  void compute(int n) const {
    double* x = x_[static_cast<std::size_t>(n)].data();
    double* w = w_[static_cast<std::size_t>(n)].data();
    if (n == 1) {
      x[0] = 0.0;
      w[0] = 2.0;
      return;
    }
    for (int i = 0; i < (n + 1) / 2; ++i) {
      double z = std::cos(PI * (i + 0.75) / (n + 0.5)), dp = 1.0;
      for (int it = 0; it < 100; ++it) {
        double p0 = 1.0, p1 = z;
        for (int k = 2; k <= n; ++k) {
          const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1.0);
        const double dz = p1 / dp;
        z -= dz;
        if (std::fabs(dz) < 1e-15) break;
      }
      x[i] = -z;
      x[n - 1 - i] = z;
      w[i] = w[n - 1 - i] = 2.0 / ((1.0 - z * z) * dp * dp);
    }
  }
  mutable std::array<std::array<double, 64>, 65> x_{}, w_{};
  mutable std::array<std::once_flag, 65> done_;
};

const GaussTables& tables() {
  static const GaussTables T;
  return T;
}

// The field of the two half-basis currents of a source segment.
struct Source {
  V3 p1, t;
  double d, a2;
  double cot, csc;   // cot(k d), 1 / sin(k d)
  cd ejkd, emjkd;    // exp(+j k d), exp(-j k d)
  static constexpr cd C{0.0, -ETA / (4.0 * PI * K0)};

  Source(const Segment& S, double A2) : p1(S.p1), t(S.t), d(S.len), a2(A2) {
    const double kd = K0 * d;
    double sn, cs;
    sincos(kd, sn, cs);
    cot = cs / sn;
    csc = 1.0 / sn;
    ejkd = {cs, sn};
    emjkd = {cs, -sn};
  }

  // E1 . TT and E2 . TT at R.
  void field(const V3& r, const V3& tt, double ct, cd& e1, cd& e2) const {
    const V3 w = r - p1;
    const double z = dot(w, t);
    const V3 rho = w - z * t;
    const double rt = dot(rho, tt);
    const double re2 = std::max(dot(rho, rho), 0.0) + a2;
    const double z2 = z - d;
    const double R1 = std::sqrt(re2 + z * z), R2 = std::sqrt(re2 + z2 * z2);
    const cd E1 = expmj_fast(K0 * R1), E2 = expmj_fast(K0 * R2);
    const double iR1 = 1.0 / R1, iR2 = 1.0 / R2;
    const cd G1 = E1 * iR1, G2 = E2 * iR2;
    const cd D1 = cd(1.0, K0 * R1) * G1 * (iR1 * iR1);
    const cd D2 = cd(1.0, K0 * R2) * G2 * (iR2 * iR2);
    double v1, u1, v2, u2;
    if (z >= 0.0) {
      v1 = R1 + z;
      u1 = re2 / v1;
    } else {
      u1 = R1 - z;
      v1 = re2 / u1;
    }
    if (z2 >= 0.0) {
      v2 = R2 + z2;
      u2 = re2 / v2;
    } else {
      u2 = R2 - z2;
      v2 = re2 / u2;
    }
    const cd Qp = G1 / v1 - ejkd * (G2 / v2);
    const cd Qm = -G1 / u1 + emjkd * (G2 / u2);
    const cd Qs = Qp + Qm, Qd = Qp - Qm;
    const double hk = 0.5 * K0;
    const cd Ez1 = K0 * csc * G2 - D1 * z - K0 * cot * G1;
    const cd Ez2 = D2 * z2 - K0 * cot * G2 + K0 * csc * G1;
    const cd Er1 = -(D1 + hk * (cot * Qs - cd(0.0, 1.0) * Qd));
    const cd Er2 = D2 + hk * csc * Qs;
    e1 = C * (Ez1 * ct + Er1 * rt);
    e2 = C * (Ez2 * ct + Er2 * rt);
  }
};

// Points of a Gauss rule on a piece of length LEN whose nearest singular point is Q LEN
// away: enough for the Bernstein ellipse through that point, and for the phase of the field
// and the test current along the piece; about 1E-7 of the block's largest entry.
int rule_order(double q, double len) {
  const double rho = 1.0 + 2.0 * q + std::sqrt(4.0 * q * q + 4.0 * q);
  const int ns = static_cast<int>(std::ceil(12.0 / std::log(rho)));
  const int nw = 2 + static_cast<int>(std::ceil(3.0 * K0 * len));
  return std::clamp(std::max(ns, nw), 3, 24);
}

struct Point {
  double s, h, c;   // position along the test line, distance (reduced), clamped position
};

// Points on a line per panel of the graded variable, and its panel width.
struct Rule {
  double panel;
  int p;
};

template <class F>
void nodes(const Segment& T, const Segment& S, double A2, const Rule* fixed, F&& use) {
  const double L = T.len;
  Point pts[3];
  int np = 0;
  for (const V3* P : {&S.p1, &S.p2}) {
    const V3 w = *P - T.p1;
    const double s = dot(w, T.t);
    const double h2 = std::max(dot(w, w) - s * s, 0.0) + A2;
    pts[np++] = {s, std::sqrt(h2), std::clamp(s, 0.0, L)};
  }
  {
    // The point of S's interior nearest to T (segment to segment), where S's line charge
    // comes closest.
    double u, v;
    closest(T.p1, T.p2, S.p1, S.p2, u, v);
    if (v > 1e-9 && v < 1.0 - 1e-9) {
      const V3 P = S.p1 + v * (S.p2 - S.p1), w = P - T.p1;
      const double s = dot(w, T.t);
      const double h2 = std::max(dot(w, w) - s * s, 0.0) + A2;
      pts[np++] = {s, std::sqrt(h2), std::clamp(s, 0.0, L)};
    }
  }
  // Distance from singular point P to the test line's point at S.
  auto r = [](const Point& p, double s) { return std::sqrt(p.h * p.h + (s - p.s) * (s - p.s)); };
  auto dist = [](const Point& p, double a, double b) {
    const double o = p.s < a ? a - p.s : (p.s > b ? p.s - b : 0.0);
    return std::sqrt(p.h * p.h + o * o);
  };
  const GaussTables& G = tables();
  auto order = rule_order;
  double dall = 1e300;
  for (int j = 0; j < np; ++j) dall = std::min(dall, dist(pts[j], 0.0, L));
  // Far from every singular point: one rule over the whole segment (the reference rule:
  // eight panels).
  if (dall >= L) {
    const int n = fixed ? fixed->p : order(dall / L, L), panels = fixed ? 8 : 1;
    const double half = 0.5 * L / panels;
    const double *X = G.x(n), *W = G.w(n);
    for (int q = 0; q < panels; ++q)
      for (int k = 0; k < n; ++k) use(half * (2 * q + 1) + half * X[k], half * W[k]);
    return;
  }
  // Each place of the segment belongs to the singular point nearest to it (the distances are
  // the scales that the rule must resolve there): the pieces end where two points are
  // equally near.
  double cut[8];
  int nc = 0;
  cut[nc++] = 0.0;
  for (int i = 0; i < np; ++i)
    for (int j = i + 1; j < np; ++j) {
      const double ds = pts[j].s - pts[i].s;
      if (ds == 0.0) continue;
      const double s = (pts[j].s * pts[j].s - pts[i].s * pts[i].s + pts[j].h * pts[j].h -
                        pts[i].h * pts[i].h) / (2.0 * ds);
      if (s > 0.0 && s < L) cut[nc++] = s;
    }
  cut[nc++] = L;
  for (int i = 1; i < nc; ++i)
    for (int j = i; j > 0 && cut[j] < cut[j - 1]; --j) std::swap(cut[j], cut[j - 1]);
  double lo = 0.0;
  int owner = -1;
  for (int c = 1; c <= nc; ++c) {
    // Extend the piece while the nearest point stays the same.
    int own = -1;
    if (c < nc) {
      const double mid = 0.5 * (cut[c - 1] + cut[c]);
      double best = 1e300;
      for (int j = 0; j < np; ++j)
        if (r(pts[j], mid) < best) {
          best = r(pts[j], mid);
          own = j;
        }
      if (c == 1) owner = own;
      if (own == owner || cut[c] - cut[c - 1] <= 0.0) continue;
    }
    const double hi = cut[c - 1];
    const double len = hi - lo;
    if (len > 0.0) {
      const Point& o = pts[owner];
      const double dmin = dist(o, lo, hi);
      if (fixed == nullptr && dmin >= len) {
        const int n = order(dmin / len, len);
        const double half = 0.5 * len, mid = lo + half;
        const double *X = G.x(n), *W = G.w(n);
        for (int k = 0; k < n; ++k) use(mid + half * X[k], half * W[k]);
      } else {
        const double panel = fixed ? fixed->panel : 2.0;
        const int p = fixed ? fixed->p : 12;
        const double ta = std::asinh((lo - o.s) / o.h), tb = std::asinh((hi - o.s) / o.h);
        const int np2 = std::max(1, static_cast<int>(std::ceil((tb - ta) / panel)));
        const double dt = (tb - ta) / np2;
        const double *X = G.x(p), *W = G.w(p);
        for (int q = 0; q < np2; ++q) {
          const double half = 0.5 * dt, mid = ta + q * dt + half;
          for (int k = 0; k < p; ++k) {
            const double tau = mid + half * X[k];
            const double e = std::exp(tau), ie = 1.0 / e;
            use(o.s + o.h * 0.5 * (e - ie), half * W[k] * o.h * 0.5 * (e + ie));
          }
        }
      }
    }
    lo = hi;
    owner = own;
  }
}

// The field of a source segment at N points of a test segment and the products with the
// test currents there, in one loop that the compiler turns into vector code (baseline and
// AVX2, the same bits): O[0..7] = g1 e1, g1 e2, g2 e1, g2 e2 (real, imaginary) per point.
struct GradedBatch {
  int n;
  const double *s, *w;                      // positions along T and weights
  double t1x, t1y, t1z, ttx, tty, ttz;      // T's start point and unit vector
  double px, py, pz, tx, ty, tz, d, a2;     // S's start point, unit vector, length; A2
  double cot, csc, ec, es, ct, skl, ckl, iskl;
  double* o[8];
};

[[gnu::always_inline]] inline void graded_points(const GradedBatch& F) {
  const int n = F.n;
  const double *sv = F.s, *wv = F.w;
  const double t1x = F.t1x, t1y = F.t1y, t1z = F.t1z, ttx = F.ttx, tty = F.tty, ttz = F.ttz;
  const double px = F.px, py = F.py, pz = F.pz, tx = F.tx, ty = F.ty, tz = F.tz, d = F.d;
  const double a2 = F.a2, cot = F.cot, csc = F.csc, ec = F.ec, es = F.es, ct = F.ct;
  const double skl = F.skl, ckl = F.ckl, iskl = F.iskl, hk = 0.5 * K0;
  const double c = ETA / (4.0 * PI * K0);   // e = C E with C = -j c
  double *o0 = F.o[0], *o1 = F.o[1], *o2 = F.o[2], *o3 = F.o[3], *o4 = F.o[4], *o5 = F.o[5],
         *o6 = F.o[6], *o7 = F.o[7];
  // The distances first (the square roots in a loop of their own).
  double *zv = F.o[0], *rtv = F.o[1], *re2v = F.o[2], *R1v = F.o[3], *R2v = F.o[4];
  KVSEG_INDEPENDENT
  for (int j = 0; j < n; ++j) {
    const double sj = sv[j];
    const double wx = (t1x + sj * ttx) - px, wy = (t1y + sj * tty) - py, wz = (t1z + sj * ttz) - pz;
    const double z = (wx * tx + wy * ty) + wz * tz;
    const double hx = wx - z * tx, hy = wy - z * ty, hz = wz - z * tz;
    rtv[j] = (hx * ttx + hy * tty) + hz * ttz;
    const double hh = (hx * hx + hy * hy) + hz * hz;
    re2v[j] = (hh > 0.0 ? hh : 0.0) + a2;
    zv[j] = z;
  }
  for (int j = 0; j < n; ++j) {
    const double z2 = zv[j] - d;
    R1v[j] = std::sqrt(re2v[j] + zv[j] * zv[j]);
    R2v[j] = std::sqrt(re2v[j] + z2 * z2);
  }
  KVSEG_INDEPENDENT
  for (int j = 0; j < n; ++j) {
    const double sj = sv[j];
    const double z = zv[j], rt = rtv[j], re2 = re2v[j];
    const double z2 = z - d;
    const double R1 = R1v[j], R2 = R2v[j];
    double sn1, cs1, sn2, cs2;
    kv::cexp_detail::SINCOSR(K0 * R1, sn1, cs1);
    kv::cexp_detail::SINCOSR(K0 * R2, sn2, cs2);
    const double iR1 = 1.0 / R1, iR2 = 1.0 / R2;
    const double G1r = cs1 * iR1, G1i = -sn1 * iR1, G2r = cs2 * iR2, G2i = -sn2 * iR2;
    const double k1 = K0 * R1, k2 = K0 * R2, q1 = iR1 * iR1, q2 = iR2 * iR2;
    const double D1r = (G1r - k1 * G1i) * q1, D1i = (G1i + k1 * G1r) * q1;
    const double D2r = (G2r - k2 * G2i) * q2, D2i = (G2i + k2 * G2r) * q2;
    const double w1 = R1 + (z >= 0.0 ? z : -z), w2 = R2 + (z2 >= 0.0 ? z2 : -z2);
    const double p1 = 1.0 / w1, r1 = w1 / re2, p2 = 1.0 / w2, r2 = w2 / re2;
    const double iv1 = z >= 0.0 ? p1 : r1, iu1 = z >= 0.0 ? r1 : p1;
    const double iv2 = z2 >= 0.0 ? p2 : r2, iu2 = z2 >= 0.0 ? r2 : p2;
    const double b2r = G2r * iv2, b2i = G2i * iv2;
    const double Qpr = G1r * iv1 - (ec * b2r - es * b2i), Qpi = G1i * iv1 - (ec * b2i + es * b2r);
    const double c2r = G2r * iu2, c2i = G2i * iu2;
    const double Qmr = -(G1r * iu1) + (ec * c2r + es * c2i), Qmi = -(G1i * iu1) + (ec * c2i - es * c2r);
    const double Qsr = Qpr + Qmr, Qsi = Qpi + Qmi, Qdr = Qpr - Qmr, Qdi = Qpi - Qmi;
    const double kcsc = K0 * csc, kcot = K0 * cot;
    const double Ez1r = (kcsc * G2r - D1r * z) - kcot * G1r, Ez1i = (kcsc * G2i - D1i * z) - kcot * G1i;
    const double Ez2r = (D2r * z2 - kcot * G2r) + kcsc * G1r, Ez2i = (D2i * z2 - kcot * G2i) + kcsc * G1i;
    const double cr = cot * Qsr + Qdi, ci = cot * Qsi - Qdr;
    const double Er1r = -(D1r + hk * cr), Er1i = -(D1i + hk * ci);
    const double hc = hk * csc;
    const double Er2r = D2r + hc * Qsr, Er2i = D2i + hc * Qsi;
    const double E1r = Ez1r * ct + Er1r * rt, E1i = Ez1i * ct + Er1i * rt;
    const double E2r = Ez2r * ct + Er2r * rt, E2i = Ez2i * ct + Er2i * rt;
    const double e1r = c * E1i, e1i = -c * E1r, e2r = c * E2i, e2i = -c * E2r;
    // sin k(L - s) = sin kL cos ks - cos kL sin ks: one sine and cosine for both.
    double ss, cs;
    kv::cexp_detail::SINCOSR(K0 * sj, ss, cs);
    const double g1 = (skl * cs - ckl * ss) * iskl * wv[j], g2 = ss * iskl * wv[j];
    o0[j] = g1 * e1r;
    o1[j] = g1 * e1i;
    o2[j] = g1 * e2r;
    o3[j] = g1 * e2i;
    o4[j] = g2 * e1r;
    o5[j] = g2 * e1i;
    o6[j] = g2 * e2r;
    o7[j] = g2 * e2i;
  }
}

void graded_points_base(const GradedBatch& F) { graded_points(F); }
#if defined(__x86_64__)
__attribute__((target("avx2"))) void graded_points_avx2(const GradedBatch& F) { graded_points(F); }
#endif

void react(const Segment& T, const Segment& S, double A2, const Rule* fixed, cd B[2][2]) {
  const Source src(S, A2);
  const double ct = dot(S.t, T.t);
  const double kL = K0 * T.len;
  const double skl = std::sin(kL), ckl = std::cos(kL), iskl = 1.0 / skl;
  cd b11 = 0.0, b12 = 0.0, b21 = 0.0, b22 = 0.0;
  // Pairs within the branch-free sine's range (all but those some 1E5 wavelengths apart):
  // the points first, then the field at all of them in one loop, then the sums in order.
  const double span = norm(S.p1 - T.p1) + T.len + S.len + std::sqrt(A2);
  if (K0 * span < 0.25 * kv::cexp_detail::REDMAX) {
    constexpr int CAP = 256;
    double sv[CAP], wv[CAP], out[8][CAP];
    int np = 0;
    GradedBatch F{};
    F.s = sv;
    F.w = wv;
    F.t1x = T.p1.x;
    F.t1y = T.p1.y;
    F.t1z = T.p1.z;
    F.ttx = T.t.x;
    F.tty = T.t.y;
    F.ttz = T.t.z;
    F.px = S.p1.x;
    F.py = S.p1.y;
    F.pz = S.p1.z;
    F.tx = S.t.x;
    F.ty = S.t.y;
    F.tz = S.t.z;
    F.d = S.len;
    F.a2 = A2;
    F.cot = src.cot;
    F.csc = src.csc;
    F.ec = src.ejkd.real();
    F.es = src.ejkd.imag();
    F.ct = ct;
    F.skl = skl;
    F.ckl = ckl;
    F.iskl = iskl;
    for (int a = 0; a < 8; ++a) F.o[a] = out[a];
    auto flush = [&]() {
      F.n = np;
#if defined(__x86_64__)
      if (kv::ISACHOICE() == 1)
        graded_points_avx2(F);
      else
#endif
        graded_points_base(F);
      for (int k = 0; k < np; ++k) {
        b11 += cd(out[0][k], out[1][k]);
        b12 += cd(out[2][k], out[3][k]);
        b21 += cd(out[4][k], out[5][k]);
        b22 += cd(out[6][k], out[7][k]);
      }
      np = 0;
    };
    nodes(T, S, A2, fixed, [&](double s, double w) {
      sv[np] = s;
      wv[np] = w;
      if (++np == CAP) flush();
    });
    if (np > 0) flush();
  } else {
    nodes(T, S, A2, fixed, [&](double s, double w) {
      const V3 r = T.p1 + s * T.t;
      cd e1, e2;
      src.field(r, T.t, ct, e1, e2);
      double ss, cs;
      sincos(K0 * s, ss, cs);
      const double g1 = (skl * cs - ckl * ss) * iskl * w;
      const double g2 = ss * iskl * w;
      b11 += g1 * e1;
      b12 += g1 * e2;
      b21 += g2 * e1;
      b22 += g2 * e2;
    });
  }
  B[0][0] = -b11;
  B[0][1] = -b12;
  B[1][0] = -b21;
  B[1][1] = -b22;
}

// integral_0^L exp(j x u) du
inline cd phi(double x, double L) {
  const double y = 0.5 * x * L;
  double sy, cy;
  sincos(y, sy, cy);
  const double sinc = std::fabs(y) < 1e-4 ? 1.0 - y * y / 6.0 : sy / y;
  return cd(cy, sy) * (L * sinc);
}

// integral_0^L sin(k u) exp(j beta u) du
inline cd sinint(double beta, double L) {
  return (phi(K0 + beta, L) - phi(beta - K0, L)) * cd(0.0, -0.5);
}

}  // namespace

void reaction(const Segment& T, const Segment& S, double A2, cd B[2][2]) {
  react(T, S, A2, nullptr, B);
}

void reaction_rule(const Segment& T, const Segment& S, double A2, double PANEL, int P,
                   cd B[2][2]) {
  const Rule r{PANEL, P};
  react(T, S, A2, &r, B);
}

cd radiation(const Segment& S, cd C1, cd C2, const V3& RHAT) {
  const double alpha = K0 * dot(RHAT, S.t);
  const double ph = K0 * dot(RHAT, S.p1);
  double sk, ck, sa, ca, sp, cp;
  sincos(K0 * S.len, sk, ck);
  sincos(alpha * S.len, sa, ca);
  sincos(ph, sp, cp);
  const double isn = 1.0 / sk;
  const cd F2 = sinint(alpha, S.len) * isn;
  const cd F1 = cd(ca, sa) * sinint(-alpha, S.len) * isn;
  return cd(cp, sp) * (C1 * F1 + C2 * F2);
}

cd radiation_axis(double LEN, double ALPHA, double ISN, cd E1, cd C1, cd C2) {
  // With y1 = (k + alpha) L / 2 and y2 = (alpha - k) L / 2: phi(k + alpha) = P1,
  // phi(alpha - k) = P2, phi(k - alpha) = conj P2, phi(-alpha - k) = conj P1, and
  // exp(j alpha L) = exp(j y1) exp(j y2): two sines and cosines in all.
  const double y1 = 0.5 * (K0 + ALPHA) * LEN, y2 = 0.5 * (ALPHA - K0) * LEN;
  double s1, c1, s2, c2;
  sincos(y1, s1, c1);
  sincos(y2, s2, c2);
  const double q1 = LEN * (std::fabs(y1) < 1e-4 ? 1.0 - y1 * y1 / 6.0 : s1 / y1);
  const double q2 = LEN * (std::fabs(y2) < 1e-4 ? 1.0 - y2 * y2 / 6.0 : s2 / y2);
  const cd e1(c1, s1), e2(c2, s2);
  const cd P1 = e1 * q1, P2 = e2 * q2;
  const cd mj(0.0, -0.5);
  const cd F2 = (P1 - P2) * mj * ISN;
  const cd F1 = (e1 * e2) * ((std::conj(P2) - std::conj(P1)) * mj) * ISN;
  return E1 * (C1 * F1 + C2 * F2);
}

// The far rows' distance classes: sources at least this many lengths of T away.
constexpr double FAR_Q[FarRow::CLASSES] = {FAR_RATIO, 6.0, 16.0, 48.0};

void FarRow::reset(const Segment& T, double A2, int NNODES) {
  T_ = T;
  a2_ = A2;
  nn_ = NNODES;
  q_.clear();
  const GaussTables& G = tables();
  const double kL = K0 * T.len, iskl = 1.0 / std::sin(kL), ckl = std::cos(kL), skl = std::sin(kL);
  const double half = 0.5 * T.len;
  int prev = 0;
  for (int c = 0; c < CLASSES; ++c) {
    Rule& R = rule_[c];
    R.src.clear();
    R.qmin = FAR_Q[c];
    const int n = rule_order(FAR_Q[c], T.len);
    // A class whose rule is no smaller than the one before it is not used.
    R.n = c > 0 && n >= prev ? 0 : n;
    if (R.n == 0) continue;
    prev = n;
    R.rx.resize(static_cast<std::size_t>(n));
    R.ry.resize(static_cast<std::size_t>(n));
    R.rz.resize(static_cast<std::size_t>(n));
    R.g1.resize(static_cast<std::size_t>(n));
    R.g2.resize(static_cast<std::size_t>(n));
    const double *X = G.x(n), *W = G.w(n);
    for (int k = 0; k < n; ++k) {
      const double s = half + half * X[k], w = half * W[k];
      const V3 r = T.p1 + s * T.t;
      R.rx[static_cast<std::size_t>(k)] = r.x;
      R.ry[static_cast<std::size_t>(k)] = r.y;
      R.rz[static_cast<std::size_t>(k)] = r.z;
      const double ss = std::sin(K0 * s), cs = std::cos(K0 * s);
      R.g1[static_cast<std::size_t>(k)] = (skl * cs - ckl * ss) * iskl * w;
      R.g2[static_cast<std::size_t>(k)] = ss * iskl * w;
    }
    R.node.resize(static_cast<std::size_t>(NNODES) * n * 5);
    R.have.assign(static_cast<std::size_t>(NNODES), 0);
  }
}

double FarRow::far(const Segment& S) const {
  // Shortest distance between the two segments against FAR_RATIO lengths of T.
  double u, v;
  const double d = closest(T_.p1, T_.p2, S.p1, S.p2, u, v);
  return d >= FAR_RATIO * T_.len ? d : -1.0;
}

void FarRow::add(const Segment& S, int N1, int N2, double DIST, cd* OUT) {
  int c = 0;
  for (int k = 1; k < CLASSES; ++k)
    if (rule_[k].n > 0 && DIST >= rule_[k].qmin * T_.len) c = k;
  rule_[c].src.push_back(static_cast<int>(q_.size()));
  q_.push_back({S.p1, S.t, S.len, N1, N2, OUT});
  // The end points' positions for the shared terms.
  pos_.resize(q_.size());
  pos_.back() = {S.p1, S.p2};
}

void FarRow::run() {
  for (Rule& R : rule_)
    if (R.n > 0 && !R.src.empty()) batch(R);
  q_.clear();
  pos_.clear();
}

void FarRow::reaction(const Segment& S, int N1, int N2, cd B[2][2]) {
  const double d = far(S);
  if (d < 0.0) {
    kvseg::reaction(T_, S, a2_, B);
    return;
  }
  cd out[4];
  add(S, N1, N2, d, out);
  run();
  B[0][0] = out[0];
  B[0][1] = out[1];
  B[1][0] = out[2];
  B[1][1] = out[3];
}

namespace {

// The shared terms of NF (end point, rule point) pairs: W* the vector from the end point to
// the rule point; out R, and G = exp(-j k R) / R, D = (1 + j k R) G / R^2 as real and
// imaginary parts. PHASES: the exponentials by the branch-free sine and cosine (every k R
// within its range), else the caller has put cos k R and sin k R in GR and GI.
struct NodeTerms {
  int nf;
  double a2;
  const double *wx, *wy, *wz;
  double *R, *Gr, *Gi, *Dr, *Di;
};

[[gnu::always_inline]] inline void node_terms(const NodeTerms& T, bool phases) {
  const int nf = T.nf;
  const double a2 = T.a2;
  const double *wx = T.wx, *wy = T.wy, *wz = T.wz;
  double *R = T.R, *Gr = T.Gr, *Gi = T.Gi, *Dr = T.Dr, *Di = T.Di;
KVSEG_INDEPENDENT
  for (int i = 0; i < nf; ++i) R[i] = std::sqrt((wx[i] * wx[i] + wy[i] * wy[i]) + wz[i] * wz[i] + a2);
  if (phases) {
KVSEG_INDEPENDENT
    for (int i = 0; i < nf; ++i) kv::cexp_detail::SINCOSR(K0 * R[i], Gi[i], Gr[i]);
  }
KVSEG_INDEPENDENT
  for (int i = 0; i < nf; ++i) {
    const double iR = 1.0 / R[i], kR = K0 * R[i];
    const double gr = Gr[i] * iR, gi = -Gi[i] * iR;
    Gr[i] = gr;
    Gi[i] = gi;
    const double i2 = iR * iR;
    Dr[i] = (gr - kR * gi) * i2;
    Di[i] = (gi + kR * gr) * i2;
  }
}

// The field of M far sources at one rule point, accumulated into their reactions. Per
// source: its start point, unit vector, length, cot k d, csc k d, exp(j k d), t_S . t_T; the
// shared terms of its two ends at this point; the four sums (real, imaginary).
struct FarBatch {
  int m;
  double rx, ry, rz, ttx, tty, ttz, a2, g1, g2;
  const double *px, *py, *pz, *tx, *ty, *tz, *d, *cot, *csc, *ec, *es, *ct;
  // The shared terms at this point: NODE[I1[j] + 0..4] and NODE[I2[j] + 0..4] (R, G, D).
  const double* node;
  const int *i1, *i2;
  double* acc[8];
};

[[gnu::always_inline]] inline void far_point(const FarBatch& F) {
  const int m = F.m;
  const double rx = F.rx, ry = F.ry, rz = F.rz, ttx = F.ttx, tty = F.tty, ttz = F.ttz;
  const double a2 = F.a2, g1 = F.g1, g2 = F.g2, hk = 0.5 * K0;
  double *a11r = F.acc[0], *a11i = F.acc[1], *a12r = F.acc[2], *a12i = F.acc[3];
  double *a21r = F.acc[4], *a21i = F.acc[5], *a22r = F.acc[6], *a22i = F.acc[7];
  const double *px = F.px, *py = F.py, *pz = F.pz, *stx = F.tx, *sty = F.ty, *stz = F.tz;
  const double *dd = F.d, *cotv = F.cot, *cscv = F.csc, *ecv = F.ec, *esv = F.es, *ctv = F.ct;
  const double *nR = F.node, *nGr = F.node + 1, *nGi = F.node + 2, *nDr = F.node + 3,
               *nDi = F.node + 4;
  const int *i1 = F.i1, *i2 = F.i2;
KVSEG_INDEPENDENT
  for (int j = 0; j < m; ++j) {
    const double wx = rx - px[j], wy = ry - py[j], wz = rz - pz[j];
    const double tx = stx[j], ty = sty[j], tz = stz[j];
    const double z = (wx * tx + wy * ty) + wz * tz;
    const double hx = wx - z * tx, hy = wy - z * ty, hz = wz - z * tz;
    const double rt = (hx * ttx + hy * tty) + hz * ttz;
    const double hh = (hx * hx + hy * hy) + hz * hz;
    const double re2 = (hh > 0.0 ? hh : 0.0) + a2;
    const double z2 = z - dd[j];
    const int j1 = i1[j], j2 = i2[j];
    const double R1 = nR[j1], R2 = nR[j2];
    // u = R - z, v = R + z: the one that does not cancel is formed, the other is re2 over it.
    const double w1 = R1 + (z >= 0.0 ? z : -z), w2 = R2 + (z2 >= 0.0 ? z2 : -z2);
    const double p1 = 1.0 / w1, q1 = w1 / re2, p2 = 1.0 / w2, q2 = w2 / re2;
    const double iv1 = z >= 0.0 ? p1 : q1, iu1 = z >= 0.0 ? q1 : p1;
    const double iv2 = z2 >= 0.0 ? p2 : q2, iu2 = z2 >= 0.0 ? q2 : p2;
    const double G1r = nGr[j1], G1i = nGi[j1], G2r = nGr[j2], G2i = nGi[j2];
    const double D1r = nDr[j1], D1i = nDi[j1], D2r = nDr[j2], D2i = nDi[j2];
    const double ec = ecv[j], es = esv[j];
    // Q+ = G1 iv1 - e^{jkd} G2 iv2, Q- = -G1 iu1 + e^{-jkd} G2 iu2
    const double b2r = G2r * iv2, b2i = G2i * iv2;
    const double Qpr = G1r * iv1 - (ec * b2r - es * b2i), Qpi = G1i * iv1 - (ec * b2i + es * b2r);
    const double c2r = G2r * iu2, c2i = G2i * iu2;
    const double Qmr = -(G1r * iu1) + (ec * c2r + es * c2i), Qmi = -(G1i * iu1) + (ec * c2i - es * c2r);
    const double Qsr = Qpr + Qmr, Qsi = Qpi + Qmi, Qdr = Qpr - Qmr, Qdi = Qpi - Qmi;
    const double kcsc = K0 * cscv[j], kcot = K0 * cotv[j];
    const double Ez1r = (kcsc * G2r - D1r * z) - kcot * G1r, Ez1i = (kcsc * G2i - D1i * z) - kcot * G1i;
    const double Ez2r = (D2r * z2 - kcot * G2r) + kcsc * G1r, Ez2i = (D2i * z2 - kcot * G2i) + kcsc * G1i;
    // cot Qs - j Qd
    const double cr = cotv[j] * Qsr + Qdi, ci = cotv[j] * Qsi - Qdr;
    const double Er1r = -(D1r + hk * cr), Er1i = -(D1i + hk * ci);
    const double hc = hk * cscv[j];
    const double Er2r = D2r + hc * Qsr, Er2i = D2i + hc * Qsi;
    const double ct = ctv[j];
    const double e1r = Ez1r * ct + Er1r * rt, e1i = Ez1i * ct + Er1i * rt;
    const double e2r = Ez2r * ct + Er2r * rt, e2i = Ez2i * ct + Er2i * rt;
    a11r[j] += g1 * e1r;
    a11i[j] += g1 * e1i;
    a12r[j] += g1 * e2r;
    a12i[j] += g1 * e2i;
    a21r[j] += g2 * e1r;
    a21i[j] += g2 * e1i;
    a22r[j] += g2 * e2r;
    a22i[j] += g2 * e2i;
  }
}

void node_terms_base(const NodeTerms& T, bool phases) { node_terms(T, phases); }
void far_point_base(const FarBatch& F) { far_point(F); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void node_terms_avx2(const NodeTerms& T, bool phases) {
  node_terms(T, phases);
}
__attribute__((target("avx2"))) void far_point_avx2(const FarBatch& F) { far_point(F); }
#endif

void node_terms_isa(const NodeTerms& T, bool phases) {
#if defined(__x86_64__)
  if (kv::ISACHOICE() == 1) return node_terms_avx2(T, phases);
#endif
  node_terms_base(T, phases);
}

void far_point_isa(const FarBatch& F) {
#if defined(__x86_64__)
  if (kv::ISACHOICE() == 1) return far_point_avx2(F);
#endif
  far_point_base(F);
}

}  // namespace

void FarRow::batch(Rule& R) {
  const int n = R.n, m = static_cast<int>(R.src.size());
  // The shared terms of the end points not met before.
  need_.clear();
  for (int j : R.src) {
    const Src& S = q_[static_cast<std::size_t>(j)];
    for (int e = 0; e < 2; ++e) {
      const int N = e == 0 ? S.n1 : S.n2;
      if (R.have[static_cast<std::size_t>(N)]) continue;
      R.have[static_cast<std::size_t>(N)] = 1;
      need_.push_back(N);
      need_.push_back(j * 2 + e);
    }
  }
  const int nneed = static_cast<int>(need_.size()) / 2;
  if (nneed > 0) {
    const std::size_t nf = static_cast<std::size_t>(nneed) * n;
    w_.resize(8 * nf);
    double *wx = w_.data(), *wy = wx + nf, *wz = wy + nf, *Rr = wz + nf, *Gr = Rr + nf,
           *Gi = Gr + nf, *Dr = Gi + nf, *Di = Dr + nf;
    double rmax = 0.0;
    for (int i = 0; i < nneed; ++i) {
      const int j = need_[static_cast<std::size_t>(2 * i + 1)];
      const V3& P = (j & 1) ? pos_[static_cast<std::size_t>(j >> 1)].p2 : pos_[static_cast<std::size_t>(j >> 1)].p1;
      for (int k = 0; k < n; ++k) {
        const std::size_t f = static_cast<std::size_t>(i) * n + k;
        wx[f] = R.rx[static_cast<std::size_t>(k)] - P.x;
        wy[f] = R.ry[static_cast<std::size_t>(k)] - P.y;
        wz[f] = R.rz[static_cast<std::size_t>(k)] - P.z;
        rmax = std::max(rmax, std::fabs(wx[f]) + std::fabs(wy[f]) + std::fabs(wz[f]));
      }
    }
    // Phases beyond the branch-free reduction's range (a structure some 1E5 wavelengths
    // across) are the library's.
    const bool big = K0 * (rmax + std::sqrt(a2_)) > 0.5 * kv::cexp_detail::REDMAX;
    const NodeTerms T{static_cast<int>(nf), a2_, wx, wy, wz, Rr, Gr, Gi, Dr, Di};
    if (big) {
      for (std::size_t f = 0; f < nf; ++f) {
        const double r = std::sqrt((wx[f] * wx[f] + wy[f] * wy[f]) + wz[f] * wz[f] + a2_);
        kv::cexp_detail::SINCOSD(K0 * r, Gi[f], Gr[f]);
      }
    }
    node_terms_isa(T, !big);
    for (int i = 0; i < nneed; ++i) {
      const int N = need_[static_cast<std::size_t>(2 * i)];
      double* c = &R.node[static_cast<std::size_t>(N) * n * 5];
      for (int k = 0; k < n; ++k) {
        const std::size_t f = static_cast<std::size_t>(i) * n + k;
        c[5 * k + 0] = Rr[f];
        c[5 * k + 1] = Gr[f];
        c[5 * k + 2] = Gi[f];
        c[5 * k + 3] = Dr[f];
        c[5 * k + 4] = Di[f];
      }
    }
  }
  // The sources coordinate by coordinate, and the sums.
  const std::size_t M = static_cast<std::size_t>(m);
  constexpr int NS = 12, NA = 8;
  w_.assign((NS + NA) * M, 0.0);
  idx_.resize(2 * M);
  double* S0 = w_.data();
  double* A0 = S0 + NS * M;
  double *px = S0, *py = px + M, *pz = py + M, *tx = pz + M, *ty = tx + M, *tz = ty + M,
         *dd = tz + M, *cot = dd + M, *csc = cot + M, *ec = csc + M, *es = ec + M, *ct = es + M;
  for (int j = 0; j < m; ++j) {
    const Src& S = q_[static_cast<std::size_t>(R.src[static_cast<std::size_t>(j)])];
    px[j] = S.p1.x;
    py[j] = S.p1.y;
    pz[j] = S.p1.z;
    tx[j] = S.t.x;
    ty[j] = S.t.y;
    tz[j] = S.t.z;
    dd[j] = S.d;
    if (j > 0 && S.d == dd[j - 1]) {   // segments of one length (the common case)
      cot[j] = cot[j - 1];
      csc[j] = csc[j - 1];
      ec[j] = ec[j - 1];
      es[j] = es[j - 1];
    } else {
      double sn, cs;
      sincos(K0 * S.d, sn, cs);
      cot[j] = cs / sn;
      csc[j] = 1.0 / sn;
      ec[j] = cs;
      es[j] = sn;
    }
    ct[j] = dot(S.t, T_.t);
    idx_[static_cast<std::size_t>(j)] = S.n1 * n * 5;
    idx_[M + static_cast<std::size_t>(j)] = S.n2 * n * 5;
  }
  FarBatch F{};
  F.m = m;
  F.ttx = T_.t.x;
  F.tty = T_.t.y;
  F.ttz = T_.t.z;
  F.a2 = a2_;
  F.px = px;
  F.py = py;
  F.pz = pz;
  F.tx = tx;
  F.ty = ty;
  F.tz = tz;
  F.d = dd;
  F.cot = cot;
  F.csc = csc;
  F.ec = ec;
  F.es = es;
  F.ct = ct;
  F.i1 = idx_.data();
  F.i2 = idx_.data() + M;
  for (int a = 0; a < NA; ++a) F.acc[a] = A0 + a * M;
  for (int k = 0; k < n; ++k) {
    F.node = R.node.data() + static_cast<std::size_t>(k) * 5;
    F.rx = R.rx[static_cast<std::size_t>(k)];
    F.ry = R.ry[static_cast<std::size_t>(k)];
    F.rz = R.rz[static_cast<std::size_t>(k)];
    F.g1 = R.g1[static_cast<std::size_t>(k)];
    F.g2 = R.g2[static_cast<std::size_t>(k)];
    far_point_isa(F);
  }
  // B = -C b, C = -j eta / (4 pi k): -C = j eta / (4 pi k).
  const double c = ETA / (4.0 * PI * K0);
  for (int j = 0; j < m; ++j) {
    cd* out = q_[static_cast<std::size_t>(R.src[static_cast<std::size_t>(j)])].out;
    for (int a = 0; a < 4; ++a) out[a] = cd(-c * F.acc[2 * a + 1][j], c * F.acc[2 * a][j]);
  }
  R.src.clear();
}

GaussRule gauss(int N) {
  const GaussTables& G = tables();
  return {G.x(N), G.w(N)};
}

}  // namespace kvseg
