// Wires cut into segments, joined where their ends meet, with the piecewise-sinusoidal
// basis currents ("V-dipoles") that span two segments at every node through which current
// can flow.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "segments/kernel.h"

namespace kvseg {

// A refused structure or request; KIND tells the caller's status, the message says what
// is wrong and names the wires (numbered from 1, with the 0-based index in brackets).
struct Error : std::runtime_error {
  enum Kind { ARGUMENT, GEOMETRY, THIN_WIRE, SIZE, NO_SOLUTION, CHECK } kind;
  Error(Kind k, const std::string& m) : std::runtime_error(m), kind(k) {}
};

inline constexpr double DEFAULT_SEGMENT = 0.05;   // wavelengths: about 20 per wavelength
inline constexpr int MAX_UNKNOWNS = 8000;         // 1 GB for the complex matrix
inline constexpr double MAX_RADIUS = 0.02;        // wavelengths (k a about 0.13)
inline constexpr double MIN_RADIUS = 1.0E-9;      // wavelengths (its square stays normal)
inline constexpr double MAX_SEGMENT = 0.3;        // wavelengths

// A straight wire in wavelengths. SEGMENTS 0: cut into pieces of about TARGET (at least two);
// else into SEGMENTS pieces. NODES: positions along the wire (fractions of its length from
// A, strictly between 0 and 1) where a node must lie (feeds, loads); the pieces between are
// each cut evenly. With NEC_CENTRES the nodes are the centres of SEGMENTS equal NEC-2
// segments (so every NEC-2 segment centre carries a basis) and NODES must be empty.
struct WireInput {
  V3 a, b;
  double radius = 0.0;
  int segments = 0;
  bool nec_centres = false;
  std::vector<double> nodes;
};

struct Piece {
  int seg = 0;       // segment index
  int end = 0;       // 0: its end p1 (current f1), 1: p2 (current f2)
  double coef = 1;   // +1 or -1: the basis current runs along (against) the segment
};

struct Basis {
  int node = 0;
  int npieces = 0;
  Piece p[2];
};

struct Structure {
  bool ground = false;             // perfect ground plane z = 0 (images)
  std::vector<V3> nodes;
  std::vector<bool> on_ground;     // per node
  std::vector<Segment> segs;       // as cut, oriented along their wires
  std::vector<int> seg_wire;       // wire index of every segment
  std::vector<int> seg_n1, seg_n2; // node indices of p1, p2
  std::vector<Basis> bases;
  // The bases that carry each segment end: for end e of segment s the entries
  // member_begin[2 s + e] .. member_begin[2 s + e + 1] - 1 of member_basis / member_coef.
  std::vector<int> member_begin, member_basis;
  std::vector<double> member_coef;
  std::vector<int> wire_first_seg, wire_nseg;   // the segments of each wire, in order
  std::vector<std::string> warnings;
};

// Cuts and joins the wires. Throws Error.
Structure build(const std::vector<WireInput>& wires, bool ground, double target = DEFAULT_SEGMENT);

// The basis whose centre is the node of WIRE at fraction U (0 and 1 its ends), and the sign
// of its current along the wire (from a to b). Throws Error when no basis is centred there
// (a free end, a junction of three wires or more, a position with no node).
int basis_at(const Structure& S, int wire, double u, double& sign, const std::string& what);

// "wire 3 [2]"
std::string wire_name(int w);

}  // namespace kvseg
