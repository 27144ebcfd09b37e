// Arrays of more dipoles than the analysis's fixed tables hold, for the N-port algebra.
//
// The analysis takes at most 60 dipoles. Its impedance matrix, though, is made of pair
// terms: the mutual impedance of dipoles i and j (over a ground, with the image of j) does
// not depend on the other dipoles. So the matrix of any number of dipoles is assembled here
// from analyses of every pair and of every dipole alone (its self impedance and its load at
// the frequency), each entry exactly the value the analysis of the whole array would hold:
// for 60 dipoles or fewer the matrix equals Result::z bit for bit. The ports, the scan and
// the patterns then go through api/nport.h in double precision (the engine's single-
// precision solve is not used).
//
// Cost: n (n - 1) / 2 pair analyses (about 5 microseconds each on one thread) on up to
// THREADS threads (0: the process-wide pool's size), and 16 n^2 bytes for the matrix.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "api/korvelin.h"
#include "api/nport.h"

namespace korvelin {

inline constexpr int LARGE_MAX_DIPOLES = 10000;

struct ImpedanceMatrix {
  Status status = Status::ok;
  std::string message;   // naming the dipole (or the pair) that was refused
  bool ok() const { return status == Status::ok; }
  double frequency_mhz = 0.0;
  int n = 0;
  std::vector<complex> z;   // n x n row after row, ohms, the loads on the diagonal
  complex zij(int i, int j) const { return z[static_cast<std::size_t>(i) * n + j]; }
};

// The impedance matrix of ARRAY (1 to LARGE_MAX_DIPOLES dipoles; its feeds do not enter).
ImpedanceMatrix impedance_matrix(const Array& array, int threads = 0);

// The ports of ARRAY (its feeds in the order given; without feeds, dipole 0) from that
// matrix, against Z0.
PortMatrices port_matrices(const Array& array, double z0 = 50.0, int threads = 0);

// The port patterns as port_patterns(array, ...) gives them, from a matrix of ARRAY made
// above (any number of dipoles).
PortPatterns port_patterns(const Array& array, const ImpedanceMatrix& z,
                           std::span<const Direction> directions, int threads = 0);

namespace detail {

// The whole analysis of an Array of any number of dipoles up to LARGE_MAX_DIPOLES, for
// Model::dipole beyond the fixed tables (Analyser::analyse and sweep take it above 60
// dipoles). A is the array at the frequency of the analysis (F MHz, or 0 for a wavelength
// array without one): its dimensions in wavelengths, or in metres at F.
//
// The matrix is impedance_matrix's (bit for bit Result::z of an analysis that could hold
// the array). The currents solve it in double precision (Eigen's LU: the same bits for any
// thread count and processor). The field of every dipole per ampere comes from an analysis
// of that dipole alone at its place, over the same ground, and the array's field is their
// sum weighted by the currents, formed in chunks of a fixed number of dipoles summed in
// order (so the thread count does not change a bit). The sphere, the cuts, the listed
// directions and the power balance are those of the fixed-table analysis; the balance is
// integrated by Gauss-Legendre in cos(theta) and the trapezoidal rule in phi on a grid
// sized to the array's diameter. Differences from the fixed-table path: its single-precision
// solve and field sums give results that agree with these within about 1E-5 relative.
Status analyse_large(const Array& A, const Options& O, double F, Result& out);

// Set on a thread while it analyses the parts of a large array (pairs and single dipoles):
// their results skip the power balance (radiated_fraction NaN), which the whole array's
// analysis checks instead.
extern thread_local bool unbalanced_parts;
struct UnbalancedParts {
  bool was = unbalanced_parts;
  UnbalancedParts() { unbalanced_parts = true; }
  ~UnbalancedParts() { unbalanced_parts = was; }
  UnbalancedParts(const UnbalancedParts&) = delete;
  UnbalancedParts& operator=(const UnbalancedParts&) = delete;
};

}  // namespace detail

}  // namespace korvelin
