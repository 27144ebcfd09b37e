// The reaction between the piecewise-sinusoidal half-basis currents of two straight
// segments, and the far field of such currents. docs/segment-model.md derives both.
//
// A segment runs from p1 to p2 (length len, unit vector t). Its two half-basis currents
// are f1(s) = sin(k (len - s)) / sin(k len), 1 at p1 and 0 at p2, and
// f2(s) = sin(k s) / sin(k len), 0 at p1 and 1 at p2, s the distance from p1.
#pragma once

#include <vector>

#include "segments/vec.h"

// Before a loop whose iterations touch distinct memory, so that the compiler turns it into
// vector code without proving it. (Under the sanitizers, whose checks of every access keep
// Clang from vectorising these loops, nothing: Clang would warn that it could not.)
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KVSEG_NO_VECTOR 1
#endif
#endif
#if defined(KVSEG_NO_VECTOR)
#define KVSEG_INDEPENDENT
#elif defined(__clang__)
#define KVSEG_INDEPENDENT _Pragma("clang loop vectorize(assume_safety)")
#else
#define KVSEG_INDEPENDENT _Pragma("GCC ivdep")
#endif

namespace kvseg {

struct Segment {
  V3 p1, p2;
  V3 t;                // (p2 - p1) / len
  double len = 0.0;    // wavelengths, below half a wavelength
  double radius = 0.0;
};

Segment make_segment(const V3& p1, const V3& p2, double radius);

// B[i][j] = -integral over T of g_i(s) E_j(r(s)) . t_T ds: the reaction of the half-basis
// current i of the test segment T with the field of the half-basis current j of the source
// segment S (ohm, both currents 1 A at their peak ends). The field is the exact field of a
// sinusoidal filament current on S's axis, point charges at its ends included, with the
// squared distance from the axis increased by A2 (the reduced kernel: A2 is the square of
// the wire radius). The integral along T is taken by Gauss-Legendre rules graded towards
// the points of T nearest to S's ends and axis, to about 1E-11 relative.
void reaction(const Segment& T, const Segment& S, double A2, cd B[2][2]);

// The same with a fixed composite rule of PANELS panels of P points per unit of the graded
// variable: for tests of the adaptive rule.
void reaction_rule(const Segment& T, const Segment& S, double A2, double PANEL, int P,
                   cd B[2][2]);

// The reactions of one test segment T with the fields of sources far from it (at least
// FAR_RATIO of T's length away), in batches. Each source is integrated on a fixed Gauss rule
// along T of the order that the graded rule of reaction() takes at its distance (a few
// classes of distance, each with its rule). The distances, exponentials and their
// derivatives from each rule point to each source end point are computed once and shared by
// the segments meeting there, and the field of a batch is evaluated source by source in
// loops that the compiler turns into vector code (baseline and AVX2, chosen when the program
// runs, with the same bits). For the fill of a matrix row by row: one FarRow per thread,
// reset for every test segment.
inline constexpr double FAR_RATIO = 3.0;

class FarRow {
 public:
  FarRow() = default;
  // NNODES: the end points are numbered 0 .. NNODES - 1 by the caller.
  FarRow(const Segment& T, double A2, int NNODES) { reset(T, A2, NNODES); }
  void reset(const Segment& T, double A2, int NNODES);
  // The distance from T to S when S (of T's radius) is far enough for a fixed rule, else a
  // negative number.
  double far(const Segment& S) const;
  // Queues a far source S whose ends are the points N1, N2 at DIST (far()'s value): its
  // B (as reaction() gives it) goes to OUT[0..3] = B[0][0], B[0][1], B[1][0], B[1][1] at run().
  void add(const Segment& S, int N1, int N2, double DIST, cd* OUT);
  // Computes every queued source and empties the queue.
  void run();
  // B of one far source at once.
  void reaction(const Segment& S, int N1, int N2, cd B[2][2]);

  static constexpr int CLASSES = 4;

 private:
  struct Rule {
    int n = 0;          // points
    double qmin = 0.0;  // sources at least qmin lengths of T away
    std::vector<double> rx, ry, rz, g1, g2;
    // Per end point and rule point: R, and G, D as real and imaginary parts.
    std::vector<double> node;   // NNODES x n x 5
    std::vector<char> have;
    std::vector<int> src;       // queued sources
  };
  struct Src {
    V3 p1, t;
    double d;
    int n1, n2;
    cd* out;
  };
  void batch(Rule& R);
  Segment T_;
  double a2_ = 0.0;
  int nn_ = 0;
  Rule rule_[CLASSES];
  struct Ends {
    V3 p1, p2;
  };
  std::vector<Src> q_;
  std::vector<Ends> pos_;
  std::vector<double> w_;   // scratch of a batch
  std::vector<int> need_, idx_;
};

// Radiation vector of currents c1 f1 + c2 f2 on S towards the unit direction RHAT:
// integral of I(s) t exp(j k RHAT . r(s)) ds (ampere wavelengths); returned as the scalar
// factor of t.
cd radiation(const Segment& S, cd C1, cd C2, const V3& RHAT);

// The same near the axis of S (RHAT . t close to 1), from ALPHA = k RHAT . t, ISN =
// 1 / sin(k LEN) and E1 = exp(j k RHAT . p1) (the phase of S's start point): S's radiation
// vector towards RHAT as radiation() gives it, with two sines and cosines instead of seven.
cd radiation_axis(double LEN, double ALPHA, double ISN, cd E1, cd C1, cd C2);

// Gauss-Legendre nodes and weights on [-1, 1] for N = 1 .. 64 points.
struct GaussRule {
  const double* x;
  const double* w;
};
GaussRule gauss(int N);

}  // namespace kvseg
