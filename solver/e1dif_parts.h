// The single-argument methods behind E1 and their constant tables.
//
// E1 picks one of these by the position of its argument; they are declared here so that
// the tests can check the choice at the region borders and each method on its own.
// Every method works in double precision; the values rounded to single precision are
// named in e1dif.cc where they occur.
#pragma once

#include "core/tables.h"
#include "solver/e1dif_laguerre.h"

namespace kv {

// The 7-term rule for large arguments: nodes and weights of the 7-point Gauss-Laguerre
// rule to six significant digits, kept in this order (the sum runs in it).
inline constexpr TAB1<double, 7> TBIG{{{1.02666, 0.193044, 2.56788, 4.90035, 8.18215,
                                         12.7342, 19.3957}}};
inline constexpr TAB1<double, 7> WBIG{{{0.421831, 0.409319, 0.147126, 0.0206335, 0.00107401,
                                         1.58654e-05, 3.17031e-08}}};

// Rational approximation R3 of exp(z) z E1(z), used for x <= -9: N3(z)/D3(z) with
// N3 = z^3 + A3(3) z^2 + A3(2) z + A3(1), D3 likewise with B3 (entry k+1 holds a_k, b_k).
inline constexpr TAB1<CX, 3> A3{{{CX{-10.161976f, -0.32981014f}, CX{-4.721959f, 31.028835f},
                                   CX{7.972968f, 8.165766f}}}};
inline constexpr TAB1<CX, 3> B3{{{CX{-21.069574f, 22.236961f}, CX{2.204649f, 39.124893f},
                                   CX{8.972824f, 8.16368f}}}};

// Rational approximation R5, used for |y| - x >= 2.5: N5(z)/D5(z), monic of degree 5,
// entry k+1 holds c_k (C5) and d_k (D5).
inline constexpr TAB1<CX, 5> C5{{{CX{22.495842f, 21.103107f}, CX{74.41157f, -379.59787f},
                                   CX{-414.31577f, -97.48922f}, CX{-78.75434f, 129.00671f},
                                   CX{11.254744f, 17.949226f}}}};
inline constexpr TAB1<CX, 5> D5{{{CX{160.2176f, -129.10931f}, CX{-238.62195f, -557.0557f},
                                   CX{-500.94687f, 13.524801f}, CX{-68.487854f, 146.96721f},
                                   CX{12.254778f, 17.949528f}}}};

// exp(-z) times the 7-term rule sum over w/(z + t), at z = X + jY itself.
CXD E1BIG(double X, double Y);

// exp(-z') times the N-point Gauss-Laguerre sum at z' = X + jA, A >= 0: N = 6 (entries
// 1-6 of TLAG/WLAG) or N = 15 (entries 7-21); any other N gives 0.
CXD E1LAG(double X, double A, int N);

// exp(-z') N(z') / (D(z') z') at z' = X + jA, A >= 0: R3 (E1R3) and R5 (E1R5).
CXD E1R3(double X, double A);
CXD E1R5(double X, double A);

// The ascending series at z = X + jY itself, R = |z| with 0 < R < 2.5 (the series region
// lies inside that circle; the series length 3 R + 6 is at most 13 there).
CXD E1SER(double X, double Y, double R);

}  // namespace kv
