// Cutting wires into segments and finding the basis currents: ends that meet are joined,
// an end on another wire's interior splits that wire, and wires that cross or overlap
// elsewhere are refused.
#include "segments/structure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace kvseg {

// Gives the one-based number with the index in brackets, so that w = 0 reads "wire 1 [0]";
// messages that speak of a wire index refer to the bracketed one.
std::string wire_name(int w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "wire %d [%d]", w + 1, w);
  return buf;
}

namespace {

// The arguments are doubles, so counts passed here are converted and every format must use %g, not
// %d. Text beyond 299 characters is cut off.
std::string fmt(const char* f, double a, double b = 0.0, double c = 0.0) {
  char buf[300];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

bool finite(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Distance from the point P to the segment p1 p2.
double ptdist(const V3& p1, const V3& p2, const V3& P) {
  const V3 d = p2 - p1;
  // The projection is clamped to 0..1, so a point beyond an end is measured to that end. The
  // division needs p1 and p2 to differ; build refuses segments of zero length before it calls
  // this.
  const double t = std::clamp(dot(P - p1, d) / dot(d, d), 0.0, 1.0);
  return norm(P - (p1 + t * d));
}

// Disjoint groups of wire end points. The root of a group is its lowest index, and build relies on
// a root being itself an end point: it takes the position of the group's node from it.
struct UF {
  std::vector<int> p;
  explicit UF(int n) : p(n) { std::iota(p.begin(), p.end(), 0); }
  // Each step makes x point to its grandparent, which shortens the path for later calls without
  // changing the root.
  int find(int x) {
    while (p[x] != x) x = p[x] = p[p[x]];
    return x;
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    // Hanging the higher root under the lower keeps the lowest index as root, whatever the order
    // of the joins.
    if (a != b) p[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

// Below this sine of the angle between two segments they run side by side.
constexpr double SIDE_BY_SIDE = 0.2;

// Works in an order that later steps depend on: check the input, group the ends, find the tees,
// cut the wires, number the nodes, snap them to the ground, make the segments, test for overlaps,
// then build the bases and their index by segment end. Lengths are in wavelengths. Input that
// cannot be modelled throws; doubtful contacts are left as warnings in the result.
Structure build(const std::vector<WireInput>& W, bool ground, double target) {
  const int NW = static_cast<int>(W.size());
  if (NW < 1) throw Error(Error::ARGUMENT, "no wires");
  if (!(std::isfinite(target) && target > 0.0 && target <= MAX_SEGMENT))
    throw Error(Error::ARGUMENT, fmt("target segment length %g wavelength: from 0 to %g", target,
                                     MAX_SEGMENT));
  // Length of each wire, and its nominal segment length, which sets the scale for the position
  // tolerances below.
  std::vector<double> L(NW), step(NW);
  for (int w = 0; w < NW; ++w) {
    const WireInput& S = W[w];
    if (!finite(S.a) || !finite(S.b) || !std::isfinite(S.radius))
      throw Error(Error::ARGUMENT, wire_name(w) + ": a coordinate or radius that is not finite");
    L[w] = norm(S.b - S.a);
    if (!(L[w] > 0.0)) throw Error(Error::GEOMETRY, wire_name(w) + " has length zero");
    if (!(S.radius >= MIN_RADIUS))
      throw Error(Error::THIN_WIRE,
                  wire_name(w) + fmt(": radius %g wavelength: the thin-wire kernel takes at least %g",
                                     S.radius, MIN_RADIUS));
    if (S.radius > MAX_RADIUS)
      throw Error(Error::THIN_WIRE,
                  wire_name(w) + fmt(": radius %g wavelength: the thin-wire kernel takes at most %g",
                                     S.radius, MAX_RADIUS));
    if (S.segments < 0 || S.segments > MAX_UNKNOWNS)
      throw Error(Error::ARGUMENT, wire_name(w) + fmt(": %g segments: from 1 to %g (0: automatic)",
                                                      S.segments, MAX_UNKNOWNS));
    // Centres are computed from the segment count, and explicit nodes are not read in that mode,
    // so the combination is refused rather than ignored.
    if (S.nec_centres && (S.segments < 1 || !S.nodes.empty()))
      throw Error(Error::ARGUMENT, wire_name(w) + ": NEC-2 segment centres need a segment count");
    for (double u : S.nodes)
      if (!(u > 0.0 && u < 1.0))
        throw Error(Error::ARGUMENT, wire_name(w) + fmt(": a node at fraction %g of its length: "
                                                        "must lie strictly between 0 and 1", u));
    // With automatic segmentation the step is at most half the wire, which gives two segments or
    // more: for a target of 0.1, a wire of 0.3 keeps 0.1 while a wire of 0.1 gets 0.05.
    step[w] = S.segments > 0 ? L[w] / S.segments : std::min(target, 0.5 * L[w]);
  }
  // Two points count as one within a thousandth of the finer step of the two wires: steps of 0.1
  // and 0.05 give 5e-5.
  auto tol = [&](int i, int j) { return 1e-3 * std::min(step[i], step[j]); };

  // Ends that meet: end e of wire w is point 2 w + e.
  auto endpt = [&](int p) { return p % 2 == 0 ? W[p / 2].a : W[p / 2].b; };
  UF uf(2 * NW);
  for (int p = 0; p < 2 * NW; ++p)
    for (int q = p + 1; q < 2 * NW; ++q)
      if (p / 2 != q / 2 && norm(endpt(p) - endpt(q)) <= tol(p / 2, q / 2)) uf.join(p, q);
  // The loop above skips the two ends of one wire, but joining is transitive: a very short wire
  // can have both ends drawn into one group through the end of another wire. Such a wire would
  // start and finish at the same node.
  for (int w = 0; w < NW; ++w)
    if (uf.find(2 * w) == uf.find(2 * w + 1))
      throw Error(Error::GEOMETRY, wire_name(w) + " has both ends at one point");

  // Ends on another wire's interior: the wire gets a node there, joined to the end.
  struct Tee {
    int wire;
    // Fraction of the wire's length, strictly inside the wire.
    double u;
    int end;   // the end point that lies there
  };
  std::vector<Tee> tees;
  for (int p = 0; p < 2 * NW; ++p) {
    const V3 P = endpt(p);
    for (int v = 0; v < NW; ++v) {
      if (v == p / 2) continue;
      const V3 d = W[v].b - W[v].a;
      // Projection of the end onto the wire as a fraction of its length: on a wire from 0 to 2, a
      // point at 0.5 gives 0.5 * 2 / 4 = 0.25.
      const double u = dot(P - W[v].a, d) / (L[v] * L[v]);
      const double t = tol(p / 2, v);
      // An end whose projection falls beyond the wire or within the tolerance of its ends is no
      // tee; meeting ends were grouped above.
      if (u * L[v] <= t || (1.0 - u) * L[v] <= t) continue;
      if (norm(P - (W[v].a + u * d)) <= t) tees.push_back({v, u, p});
    }
  }

  // Node positions along every wire.
  Structure S;
  S.ground = ground;
  // For each wire, the node fractions from 0 to 1 and the node numbers, index for index; segment k
  // of a wire runs from entry k to entry k + 1.
  std::vector<std::vector<double>> pos(NW);
  std::vector<std::vector<int>> node(NW);
  for (int w = 0; w < NW; ++w) {
    std::vector<double> req;
    if (W[w].nec_centres) {
      // Four segments give nodes at 0.125, 0.375, 0.625 and 0.875, so the wire is cut into five
      // pieces, the two outer ones half as long as the rest.
      for (int k = 0; k < W[w].segments; ++k) req.push_back((k + 0.5) / W[w].segments);
    } else {
      req = W[w].nodes;
    }
    for (const Tee& T : tees)
      if (T.wire == w) req.push_back(T.u);
    // The merging below compares each fraction with the last cut kept, so it needs them in
    // ascending order.
    std::sort(req.begin(), req.end());
    std::vector<double> cut{0.0};
    for (double u : req)
      if ((u - cut.back()) * L[w] > 1e-3 * step[w]) cut.push_back(u);
    // A last cut that almost touches the far end gives way to the end itself. The size test keeps
    // the cut at 0.
    if ((1.0 - cut.back()) * L[w] <= 1e-3 * step[w] && cut.size() > 1) cut.pop_back();
    cut.push_back(1.0);
    std::vector<double>& P = pos[w];
    P.push_back(0.0);
    for (std::size_t k = 0; k + 1 < cut.size(); ++k) {
      const double len = (cut[k + 1] - cut[k]) * L[w];
      // Every stretch between cuts is divided by itself, so the total may differ from the
      // requested count. A stretch of 0.26 with a step of 0.1 gets 3 segments, a very short one
      // still gets 1. Between NEC-2 centres nothing is subdivided.
      int n = W[w].nec_centres ? 1 : std::max(1, static_cast<int>(std::lround(len / step[w])));
      // Two segments give an automatic wire a node in the middle, without which an isolated wire
      // would carry no basis.
      if (W[w].segments == 0 && cut.size() == 2) n = std::max(n, 2);
      for (int i = 1; i <= n; ++i) P.push_back(cut[k] + (cut[k + 1] - cut[k]) * i / n);
    }
    // Removes rounding in the last fraction, so that the wire finishes exactly at 1.
    P.back() = 1.0;
  }

  // Node numbers: the ends by their groups, the tee points joined to their ends' groups.
  std::vector<int> group_node(2 * NW, -1);
  // The node of a group is created on first request, at the position of the root end. All ends in
  // the group then share one number and identical coordinates, even if the input differed within
  // the tolerance.
  auto node_of_group = [&](int p) {
    const int g = uf.find(p);
    if (group_node[g] < 0) {
      group_node[g] = static_cast<int>(S.nodes.size());
      S.nodes.push_back(endpt(g));
    }
    return group_node[g];
  };
  // All wire ends are numbered before any interior node, so a tee below finds the node of its end
  // already made.
  for (int w = 0; w < NW; ++w) {
    node[w].assign(pos[w].size(), -1);
    node[w].front() = node_of_group(2 * w);
    node[w].back() = node_of_group(2 * w + 1);
  }
  for (int w = 0; w < NW; ++w) {
    for (std::size_t k = 1; k + 1 < pos[w].size(); ++k) {
      int id = -1;
      // The tolerance equals the one used in merging, so a tee whose cut was absorbed by a
      // slightly lower one is still matched. The wire then passes through the node of the end, not
      // through the exact projection.
      for (const Tee& T : tees)
        if (T.wire == w && std::fabs(T.u - pos[w][k]) * L[w] <= 1e-3 * step[w]) id = node_of_group(T.end);
      if (id < 0) {
        id = static_cast<int>(S.nodes.size());
        S.nodes.push_back(W[w].a + pos[w][k] * (W[w].b - W[w].a));
      }
      node[w][k] = id;
    }
  }

  // Ground: nodes on the plane are joined to their images.
  const int NN = static_cast<int>(S.nodes.size());
  // Sized once all nodes exist; no node is added after this point.
  S.on_ground.assign(NN, false);
  if (ground) {
    for (int w = 0; w < NW; ++w) {
      // Only wire ends are tested for contact with the plane. Setting z to exactly 0 must come
      // before the segments are made, since they take their coordinates from the nodes.
      for (int id : {node[w].front(), node[w].back()}) {
        if (std::fabs(S.nodes[id].z) <= 1e-3 * step[w]) {
          S.on_ground[id] = true;
          S.nodes[id].z = 0.0;
        }
      }
      const double zmin = std::min(W[w].a.z, W[w].b.z);
      if (zmin < -1e-3 * step[w])
        throw Error(Error::GEOMETRY, wire_name(w) + fmt(": reaches below the ground plane "
                                                        "(z = %g wavelength)", zmin));
      // Refused when even the higher end is no further above the plane than the radius: with
      // radius 0.001, ends at heights 0 and 0.0008 are refused.
      if (std::max(W[w].a.z, W[w].b.z) <= W[w].radius)
        throw Error(Error::GEOMETRY, wire_name(w) + ": lies on the ground plane");
    }
  }

  // Segments.
  for (int w = 0; w < NW; ++w) {
    // The segments of a wire are stored contiguously, in order from its first end to its second;
    // basis_at relies on this.
    S.wire_first_seg.push_back(static_cast<int>(S.segs.size()));
    S.wire_nseg.push_back(static_cast<int>(pos[w].size()) - 1);
    for (std::size_t k = 0; k + 1 < pos[w].size(); ++k) {
      const int n1 = node[w][k], n2 = node[w][k + 1];
      const Segment g = make_segment(S.nodes[n1], S.nodes[n2], W[w].radius);
      if (!(g.len > 0.0))
        throw Error(Error::GEOMETRY, wire_name(w) + ": two of its nodes coincide");
      if (g.len > MAX_SEGMENT)
        throw Error(Error::ARGUMENT,
                    wire_name(w) + fmt(": a segment of %g wavelength; at most %g (give more segments)",
                                       g.len, MAX_SEGMENT));
      if (g.len < 0.5 * W[w].radius)
        throw Error(Error::THIN_WIRE,
                    wire_name(w) + fmt(": a segment of %g wavelength, shorter than half the wire "
                                       "radius %g (give fewer segments)",
                                       g.len, W[w].radius));
      S.segs.push_back(g);
      S.seg_wire.push_back(w);
      S.seg_n1.push_back(n1);
      S.seg_n2.push_back(n2);
    }
  }
  const int NS = static_cast<int>(S.segs.size());

  // Wires that cross or overlap away from their junctions.
  int crossings = 0;
  for (int i = 0; i < NW; ++i) {
    for (int j = i + 1; j < NW; ++j) {
      bool crossing = false;
      double s, t;
      const double gap = closest(W[i].a, W[i].b, W[j].a, W[j].b, s, t);
      const double touch = W[i].radius + W[j].radius;
      // Whole wires are compared first, so the segment pairs are examined only for wires that come
      // within the sum of their radii.
      if (gap > touch) continue;
      // Joined wires meet at a node: they overlap only if they also run side by side. Near
      // the junction itself the surfaces of wires meeting at an angle overlap within a few
      // radii: segments that both lie that close to a shared node are not counted.
      bool joined = false;
      // A node can be listed more than once here, which does no harm as the list is only searched.
      std::vector<int> shared;
      for (int a = S.wire_first_seg[i]; a < S.wire_first_seg[i] + S.wire_nseg[i]; ++a)
        for (int b = S.wire_first_seg[j]; b < S.wire_first_seg[j] + S.wire_nseg[j]; ++b)
          for (int na : {S.seg_n1[a], S.seg_n2[a]})
            if (na == S.seg_n1[b] || na == S.seg_n2[b]) shared.push_back(na);
      // With two radii of 0.001, touch is 0.002 and both segments must come within 0.008 of the
      // same shared node to be excused.
      auto near_junction = [&](const Segment& A, const Segment& B) {
        for (int n : shared) {
          const V3 P = S.nodes[static_cast<std::size_t>(n)];
          if (ptdist(A.p1, A.p2, P) <= 4.0 * touch && ptdist(B.p1, B.p2, P) <= 4.0 * touch)
            return true;
        }
        return false;
      };
      for (int a = S.wire_first_seg[i]; a < S.wire_first_seg[i] + S.wire_nseg[i]; ++a)
        for (int b = S.wire_first_seg[j]; b < S.wire_first_seg[j] + S.wire_nseg[j]; ++b) {
          const bool share = S.seg_n1[a] == S.seg_n1[b] || S.seg_n1[a] == S.seg_n2[b] ||
                             S.seg_n2[a] == S.seg_n1[b] || S.seg_n2[a] == S.seg_n2[b];
          // Pairs with a common node touch by design; the loop over nodes further down tests them
          // for folding back.
          if (share) {
            joined = true;
            continue;
          }
          double sa, sb;
          const Segment &A = S.segs[a], &B = S.segs[b];
          if (closest(A.p1, A.p2, B.p1, B.p2, sa, sb) <= touch && !near_junction(A, B)) {
            // Segments that run side by side within their radii leave the matrix without a
            // solution; wires that cross at an angle, or whose ends nearly touch, are
            // analysed as they are, unjoined, as NEC-2 analyses them.
            if (norm(cross(A.t, B.t)) < SIDE_BY_SIDE && A.len * B.len > 0.0) {
              // Length of the stretch of A that B covers, measured along A, for B running the same
              // way; over2 is the same for B reversed. If A is 1 long and B spans 0.6 to 1.6, over
              // is 1 - 0.6 = 0.4 and over2 is 0.6 - 1.6 = -1, so the larger one counts. Overlap up
              // to the sum of the radii passes as ends that nearly touch.
              const double over = std::min(dot(B.p2 - A.p1, A.t), A.len) -
                                  std::max(dot(B.p1 - A.p1, A.t), 0.0);
              const double over2 = std::min(dot(B.p1 - A.p1, A.t), A.len) -
                                   std::max(dot(B.p2 - A.p1, A.t), 0.0);
              if (std::max(over, over2) > touch)
                throw Error(Error::GEOMETRY,
                            wire_name(i) + " and " + wire_name(j) +
                                " overlap side by side without a junction (the segment model "
                                "joins wires only where an end meets a wire)");
            }
            crossing = true;
          }
        }
      // The wires are within touching distance yet have no common node, so they are reported even
      // if no segment pair was flagged.
      if (!joined) crossing = true;
      // At most five warnings are written. The counter is shared with the test at the nodes below,
      // so both kinds together stay within five.
      if (crossing && crossings++ < 5)
        S.warnings.push_back(wire_name(i) + " and " + wire_name(j) +
                             " cross or touch without a junction: analysed unjoined, as NEC-2 "
                             "analyses them (join them with an end on the other wire if they "
                             "are connected)");
    }
  }
  // The segment ends at each node. Filling in segment order fixes which end comes first, and the
  // bases below use that first end as their reference.
  std::vector<std::vector<Piece>> at(NN);
  for (int s = 0; s < NS; ++s) {
    at[S.seg_n1[s]].push_back({s, 0, 1.0});
    at[S.seg_n2[s]].push_back({s, 1, 1.0});
  }
  // Adjacent segments folded back onto each other.
  for (int n = 0; n < NN; ++n) {
    const std::vector<Piece>& E = at[n];
    for (std::size_t a = 0; a < E.size(); ++a)
      for (std::size_t b = a + 1; b < E.size(); ++b) {
        const Segment &A = S.segs[E[a].seg], &B = S.segs[E[b].seg];
        // Both directions are turned to point away from the common node, so a positive dot product
        // means that the segments leave it on the same side.
        const V3 da = E[a].end == 0 ? A.t : -1.0 * A.t, db = E[b].end == 0 ? B.t : -1.0 * B.t;
        const double l = std::min(A.len, B.len);
        // The sine times the shorter length is how far the tip of the shorter segment stands off
        // the other's axis. With radii of 0.002 and a length of 0.01, a sine of 0.3 gives 0.003,
        // below 0.004, and brings a warning; a sine of 0.1 throws.
        if (dot(da, db) > 0.0 && norm(cross(da, db)) * l < A.radius + B.radius) {
          // Folded back onto each other: no solution. At a wider angle the surfaces only
          // overlap near the node, as thick wires meeting at an angle do.
          if (norm(cross(da, db)) < SIDE_BY_SIDE)
            throw Error(Error::GEOMETRY, wire_name(S.seg_wire[E[a].seg]) + " and " +
                                             wire_name(S.seg_wire[E[b].seg]) +
                                             " overlap where they meet");
          if (crossings++ < 5)
            S.warnings.push_back(wire_name(S.seg_wire[E[a].seg]) + " and " +
                                 wire_name(S.seg_wire[E[b].seg]) +
                                 " meet at an angle their radii overlap: the kernel takes them "
                                 "as thin wires there");
        }
      }
  }

  // Bases: at every node, the segment ends there (in wire order); M ends carry M - 1 bases,
  // or M on the ground plane (each end joined to its image).
  for (int n = 0; n < NN; ++n) {
    const std::vector<Piece>& E = at[n];
    const int M = static_cast<int>(E.size());
    // Each end on the plane has a basis of its own, because its current continues into the image
    // and need not balance with the other ends. The coefficient makes positive current flow from
    // the node into the segment.
    if (S.on_ground[n]) {
      for (int k = 0; k < M; ++k) {
        Basis b;
        b.node = n;
        b.npieces = 1;
        b.p[0] = {E[k].seg, E[k].end, E[k].end == 0 ? 1.0 : -1.0};
        S.bases.push_back(b);
      }
      continue;
    }
    // Each basis carries current in through the first end and out through end k, so the currents
    // at the node balance whatever the amplitudes. A coefficient is +1 where the flow follows the
    // segment's own direction and -1 where it opposes it. Three ends give two bases, both using
    // the first end; a free end gives none, which keeps its current at zero.
    for (int k = 1; k < M; ++k) {
      Basis b;
      b.node = n;
      b.npieces = 2;
      b.p[0] = {E[0].seg, E[0].end, E[0].end == 1 ? 1.0 : -1.0};
      b.p[1] = {E[k].seg, E[k].end, E[k].end == 0 ? 1.0 : -1.0};
      S.bases.push_back(b);
    }
  }
  const int NB = static_cast<int>(S.bases.size());
  if (NB == 0) throw Error(Error::GEOMETRY, "no current can flow: no two segments meet anywhere");
  if (NB > MAX_UNKNOWNS)
    throw Error(Error::SIZE, fmt("%g unknowns; at most %g (about 16 bytes times the square of the "
                                 "count of memory)",
                                 NB, MAX_UNKNOWNS));
  // The bases turned round: for each segment end, numbered 2 * segment + end, the bases that carry
  // current there and their coefficients.
  std::vector<std::vector<std::pair<int, double>>> mem(2 * NS);
  for (int b = 0; b < NB; ++b)
    for (int k = 0; k < S.bases[b].npieces; ++k) {
      const Piece& p = S.bases[b].p[k];
      mem[2 * p.seg + p.end].push_back({b, p.coef});
    }
  // The lists are flattened into two parallel arrays. Those of end e run from member_begin[e] up
  // to but not including member_begin[e + 1], and the leading 0 makes this hold for the first end
  // too.
  S.member_begin.push_back(0);
  for (const auto& m : mem) {
    for (const auto& [b, c] : m) {
      S.member_basis.push_back(b);
      S.member_coef.push_back(c);
    }
    S.member_begin.push_back(static_cast<int>(S.member_basis.size()));
  }
  return S;
}

// Finds the basis whose amplitude gives the current at fraction u of a wire. The caller's sign is
// written on success only, and what names the item being placed in the error messages.
int basis_at(const Structure& S, int wire, double u, double& sign, const std::string& what) {
  if (wire < 0 || wire >= static_cast<int>(S.wire_nseg.size()))
    throw Error(Error::ARGUMENT, what + fmt(" on wire index %g; there are %g wires", wire,
                                            static_cast<double>(S.wire_nseg.size())));
  if (!(u >= 0.0 && u <= 1.0))
    throw Error(Error::ARGUMENT, what + " on " + wire_name(wire) +
                                     fmt(" at fraction %g: from 0 to 1", u));
  const int first = S.wire_first_seg[wire], n = S.wire_nseg[wire];
  const V3 a = S.segs[first].p1, b = S.segs[first + n - 1].p2;
  const V3 P = a + u * (b - a);
  // The node of the wire nearest to P.
  int best = -1, end = 0;
  double dbest = 1e300;
  // A wire of n segments has n + 1 nodes: the start of each segment, then the far end of the last
  // one.
  for (int k = 0; k <= n; ++k) {
    const int s = k < n ? first + k : first + n - 1;
    const V3 q = k < n ? S.segs[s].p1 : S.segs[s].p2;
    const double d = norm(q - P);
    if (d < dbest) {
      dbest = d;
      best = s;
      end = k < n ? 0 : 1;
    }
  }
  const double len = S.segs[best].len;
  // The point is not moved to the nearest node; it has to be at one, apart from rounding. Fraction
  // 0.5 works on a wire of four equal segments but is refused on one of three, whose nodes lie at
  // 1/3 and 2/3.
  if (dbest > 1e-6 * len + 1e-12)
    throw Error(Error::ARGUMENT, what + " on " + wire_name(wire) + fmt(" at fraction %g has no node", u));
  // Same numbering of segment ends as in build.
  const int e = 2 * best + end;
  const int count = S.member_begin[e + 1] - S.member_begin[e];
  if (count == 0)
    throw Error(Error::GEOMETRY, what + " on " + wire_name(wire) + " at a free end, where no current flows");
  // A node inside the wire carries one basis, shared by the two ends there.
  int found = -1;
  for (int m = S.member_begin[e]; m < S.member_begin[e + 1]; ++m) {
    const Basis& B = S.bases[S.member_basis[m]];
    bool other_wire = false;
    for (int k = 0; k < B.npieces; ++k)
      if (S.seg_wire[B.p[k].seg] != wire) other_wire = true;
    // A lone basis is taken even if it reaches onto another wire, since it alone sets the current
    // at this segment end. Among several, one is accepted if all its pieces lie on this wire.
    if (count == 1 || !other_wire) {
      found = m;
      break;
    }
  }
  if (found < 0)
    throw Error(Error::GEOMETRY, what + " on " + wire_name(wire) +
                                     " at a junction of three wires or more, where the current "
                                     "splits: put it on one of the wires, off the junction");
  // Relates the amplitude to the wire's own direction: +1 if positive current of the basis runs
  // from the wire's first end towards its second, -1 if it runs the other way.
  sign = S.member_coef[found];
  return S.member_basis[found];
}

}  // namespace kvseg
