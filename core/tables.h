// Run-wide tables of one analysis, fixed capacities, 1-based indexing.
//
// Every table is a plain aggregate of fixed size; nothing is allocated during a run.
// Tables keep the system's 1-based numbering: T(1) is the first entry, so every
// formula reads with the indices of the physics, and no index is translated by hand.
// Debug and sanitizer builds define _GLIBCXX_ASSERTIONS, so an index outside a table
// traps there instead of reading a neighbour.
#pragma once

#include <array>
#include <complex>
#include <cstddef>

namespace kv {

// Single-precision complex (real part first) and its double-precision sibling.
using CX = std::complex<float>;
using CXD = std::complex<double>;

// Capacities of the whole system.
inline constexpr int MAXDIP = 60;                  // dipoles, basis functions, matrix order
inline constexpr int MAXSEG = 2 * MAXDIP;          // segments (two per dipole)
inline constexpr int MAXNODE = 3 * MAXDIP;         // nodes (three per dipole)
inline constexpr int MAXEND = 2 * MAXSEG;          // segment ends
inline constexpr int MAXBPS = 4;                   // basis functions per segment (IBSEG slots)
inline constexpr int MAXZP = MAXDIP * (MAXDIP + 1) / 2;  // packed matrix entries
inline constexpr int MAXDIR = 10;                  // isolated directions
static_assert(MAXSEG == 120 && MAXNODE == 180 && MAXEND == 240 && MAXZP == 1830);

// Medium and wire constants, as the system types them.
inline constexpr CX GAMMA0{0.0f, 6.283185f};   // propagation constant, per wavelength
inline constexpr CX ETA0{376.99112f, 0.0f};    // wave impedance of free space, ohm
inline constexpr float AM0 = 1.0E-4f;          // wire radius, wavelengths

// A 1-based table of N entries.
template <class T, int N>
struct TAB1 {
  std::array<T, N> V{};
  constexpr T& operator()(int i) { return V[static_cast<std::size_t>(i - 1)]; }
  constexpr const T& operator()(int i) const { return V[static_cast<std::size_t>(i - 1)]; }
};

// A 1-based R x C table stored column after column: (i, j) is entry i of column j.
template <class T, int R, int C>
struct TAB2 {
  std::array<T, static_cast<std::size_t>(R) * C> V{};
  constexpr T& operator()(int i, int j) {
    return V[static_cast<std::size_t>(j - 1) * R + static_cast<std::size_t>(i - 1)];
  }
  constexpr const T& operator()(int i, int j) const {
    return V[static_cast<std::size_t>(j - 1) * R + static_cast<std::size_t>(i - 1)];
  }
};

// The dipole table as read from KVINP.
struct DIPOLES {
  char ANTENNA[6];              // antenna name, blank padded
  char DESIGN[48];              // design text, blank padded
  int NOD;                      // number of dipoles (as read; may be 0 or negative)
  TAB1<int, MAXDIP> NSEQ;       // dipole number as read, must equal its position
  TAB1<float, MAXDIP> RKX, RKY, RKZ;  // centre, wavelengths
  TAB1<float, MAXDIP> LUX, LUY, LUZ;  // orientation vector, used as read
  TAB1<float, MAXDIP> LU;       // length of the orientation vector
};

// The isolated directions of KVINP.
struct DIRECTIONS {
  int NDIR;                     // number of directions (0 or negative: none)
  TAB1<float, MAXDIR> TH, PH;   // polar angle and azimuth, degrees
};

// Wire model: nodes and the straight segments between them.
struct WIRE {
  int NNODE;                          // number of nodes
  TAB1<float, MAXNODE> XN, YN, ZN;    // node coordinates, wavelengths
  int NSEG;                           // number of segments
  TAB1<int, MAXSEG> ISA, ISB;         // start node (end 1) and end node (end 2)
};

// Basis functions from SORT.
struct BASIS {
  int NBAS;                                // number found (may exceed MAXDIP)
  TAB1<int, MAXDIP> MSEG1, MSEG2;          // first and second segment
  TAB1<int, MAXDIP> MEND1, MJUN, MEND2;    // far node of segment 1, junction, far node of segment 2
  TAB1<int, MAXSEG> NBSEG;                 // basis functions on each segment
  TAB2<int, MAXSEG, MAXBPS> IBSEG;         // their numbers, slots 1 .. NBSEG(m)
  int NBMAX, NBMIN;                        // largest and smallest NBSEG
};

// Per-segment values of the solver.
struct SEGVAL {
  TAB1<float, MAXSEG> SEGLEN;   // segment length, wavelengths
  TAB1<CX, MAXSEG> CGD, SGD;    // cosh and sinh of GAMMA * SEGLEN
};

// Excitation, loads and the currents.
struct CURRENTS {
  TAB1<CX, MAXEND> VG;     // generator voltage per segment end (m: end 1, NSEG+m: end 2), V
  TAB1<CX, MAXEND> ZLD;    // load impedance per segment end, ohm
  TAB1<CX, MAXEND> CURS;   // current per segment end, along the segment, A
  TAB1<CX, MAXDIP> CURB;   // basis-function currents, A
  CX CSUM;                 // sum of conj(VB) * CURB
  float PSUM;              // real part of CSUM (no factor 1/2)
  CX ZINP;                 // input impedance 1/CSUM, ohm
};

using ZPACKED = TAB1<CX, MAXZP>;               // packed upper triangle, row after row
using ZFULL = TAB2<CX, MAXDIP, MAXDIP>;        // full symmetric matrix for the listing

// The 2x2 blocks of the segment pairs (segment k, segment l, end of k, end of l), kept by
// the threaded matrix fill until they are added into the matrix in order.
struct ZBLOCKS {
  CX ZH[MAXSEG][MAXSEG][2][2];
};

}  // namespace kv
