// The segment model's analyses in the API: the structure in wavelengths, its feeds and loads
// on basis currents, the solution, and the results in the layout of the dipole model's.
#include "api/wires.h"

#include <algorithm>
#include <map>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "core/pool.h"
#include "segments/model.h"

namespace korvelin {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double MU0 = 4.0E-7 * PI;
constexpr double EPS0 = 8.8541878128E-12;
constexpr double MAXANGLE = 1.0E4;   // degrees: a direction beyond this is a mistake

std::string format(const char* F, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* F, ...) {
  char BUF[400];
  va_list AP;
  va_start(AP, F);
  std::vsnprintf(BUF, sizeof BUF, F, AP);
  va_end(AP);
  return BUF;
}

bool finite(double x) { return std::isfinite(x); }
bool finite(const complex& x) { return std::isfinite(x.real()) && std::isfinite(x.imag()); }
bool finite(const Vec3& v) { return finite(v.x) && finite(v.y) && finite(v.z); }

Status fail(Result& out, Status s, std::string msg) {
  const double f = out.frequency_mhz;
  const Model m = out.model;
  out = Result{};
  out.frequency_mhz = f;
  out.model = m;
  out.status = s;
  out.message = std::move(msg);
  return s;
}

Status status_of(const kvseg::Error& e) {
  switch (e.kind) {
    case kvseg::Error::ARGUMENT:
    case kvseg::Error::GEOMETRY:
      return Status::bad_argument;
    case kvseg::Error::THIN_WIRE:
      return Status::thin_wire;
    case kvseg::Error::SIZE:
      return Status::unsupported;
    case kvseg::Error::NO_SOLUTION:
      return Status::no_solution;
    case kvseg::Error::CHECK:
      return Status::failed_check;
  }
  return Status::no_solution;
}

complex load_z(const WireLoad& L, double F) {
  if (L.kind == WireLoad::Kind::impedance) return L.z;
  const double w = 2.0 * PI * F * 1.0E6;
  if (L.kind == WireLoad::Kind::series_rlc) {
    double x = w * L.l;
    if (L.c != 0.0) x -= 1.0 / (w * L.c);
    return {L.r, x};
  }
  complex y = 0.0;
  if (L.r != 0.0) y += 1.0 / L.r;
  if (L.l != 0.0) y += complex(0.0, -1.0 / (w * L.l));
  if (L.c != 0.0) y += complex(0.0, w * L.c);
  if (y == complex(0.0, 0.0)) return complex(std::numeric_limits<double>::infinity(), 0.0);
  return 1.0 / y;
}

Vec3 to_vec(const kvseg::V3& v, double lam) { return {v.x * lam, v.y * lam, v.z * lam}; }

}  // namespace

namespace detail {

Status analyse_wires(const WireStructure& W, const Options& O, double F, double LAM, Result& out,
                     bool from_array) {
  out.status = Status::ok;
  out.message.clear();
  out.warnings.clear();
  out.frequency_mhz = F;
  out.model = Model::segments;
  const int NW = static_cast<int>(W.wires.size());
  auto wname = [&](int w) {
    return from_array ? format("dipole %d [%d]", w + 1, w) : format("wire %d [%d]", w + 1, w);
  };
  auto rename = [&](std::string msg) {
    // The segment model names wires; an Array's wires are its dipoles.
    if (!from_array) return msg;
    for (std::size_t p; (p = msg.find("wire ")) != std::string::npos;) msg.replace(p, 5, "dipole ");
    return msg;
  };

  if (NW < 1) return fail(out, Status::bad_argument, "no wires");
  if (!(finite(LAM) && LAM > 0.0))
    return fail(out, Status::bad_argument, format("frequency %g MHz: a positive frequency is needed", F));
  if (!(finite(O.z0) && O.z0 > 0.0))
    return fail(out, Status::bad_argument, format("reference impedance %g ohm: must be positive", O.z0));
  if (O.threads < 0)
    return fail(out, Status::bad_argument,
                format("threads = %d: 0 (the pool), 1 (the calling thread) or more", O.threads));
  if (!(finite(O.segment_length) && O.segment_length > 0.0 && O.segment_length <= kvseg::MAX_SEGMENT))
    return fail(out, Status::bad_argument,
                format("segment_length %g wavelength: from 0 to %g", O.segment_length, kvseg::MAX_SEGMENT));
  for (const Direction& D : O.directions)
    if (!finite(D.theta) || !finite(D.phi) || std::fabs(D.theta) > MAXANGLE || std::fabs(D.phi) > MAXANGLE)
      return fail(out, Status::bad_argument,
                  format("a direction (%g, %g) degrees: angles must be finite and within +-%g",
                         D.theta, D.phi, MAXANGLE));
  if (!(finite(W.radius) && W.radius > 0.0))
    return fail(out, Status::bad_argument, format("wire radius %g: must be positive", W.radius));
  const bool GROUND = W.ground.kind != Ground::Kind::free_space;
  if (W.ground.kind == Ground::Kind::real) {
    if (!(finite(W.ground.eps_r) && W.ground.eps_r >= 1.0 && finite(W.ground.sigma) &&
          W.ground.sigma >= 0.0))
      return fail(out, Status::bad_argument,
                  format("real ground eps_r %g, sigma %g S/m: eps_r must be at least 1 and sigma "
                         "not negative", W.ground.eps_r, W.ground.sigma));
    if (!(F > 0.0)) return fail(out, Status::bad_argument, "a real ground needs the frequency (frequency_mhz)");
  }
  if (!(finite(W.conductivity) && W.conductivity >= 0.0))
    return fail(out, Status::bad_argument,
                format("conductivity %g S/m: must be positive, or 0 for perfect wires", W.conductivity));
  if (W.conductivity > 0.0 && !(F > 0.0))
    return fail(out, Status::bad_argument, "wire conductivity needs the frequency (frequency_mhz)");

  // The wires in wavelengths, with nodes where feeds and loads sit.
  std::vector<kvseg::WireInput> inputs(static_cast<std::size_t>(NW));
  for (int w = 0; w < NW; ++w) {
    const Wire& X = W.wires[static_cast<std::size_t>(w)];
    if (!finite(X.a) || !finite(X.b) || !finite(X.radius))
      return fail(out, Status::bad_argument, wname(w) + ": a coordinate that is not finite");
    if (X.radius < 0.0) return fail(out, Status::bad_argument, wname(w) + ": a negative radius");
    if (!(finite(X.conductivity) && X.conductivity >= 0.0))
      return fail(out, Status::bad_argument,
                  wname(w) + format(": conductivity %g S/m: must be positive, or 0 for the "
                                    "structure's", X.conductivity));
    if (X.conductivity > 0.0 && !(F > 0.0))
      return fail(out, Status::bad_argument, "wire conductivity needs the frequency (frequency_mhz)");
    if (X.segment_centres && X.segments < 1)
      return fail(out, Status::bad_argument, wname(w) + ": segment centres need a segment count");
    kvseg::WireInput& S = inputs[static_cast<std::size_t>(w)];
    S.a = {X.a.x / LAM, X.a.y / LAM, X.a.z / LAM};
    S.b = {X.b.x / LAM, X.b.y / LAM, X.b.z / LAM};
    S.radius = (X.radius > 0.0 ? X.radius : W.radius) / LAM;
    S.segments = X.segments;
  }
  std::vector<WireFeed> feeds = W.feeds;
  if (feeds.empty() && !W.plane_wave) feeds.push_back(WireFeed{0, 0.5, complex(1.0, 0.0)});
  auto place = [&](int wire, double u, const char* what) -> std::string {
    if (wire < 0 || wire >= NW) return format("a %s on wire index %d; there are %d wires", what, wire, NW);
    if (!(finite(u) && u >= 0.0 && u <= 1.0))
      return wname(wire) + format(": a %s at position %g: from 0 to 1 (a fraction of its length)", what, u);
    if (u > 0.0 && u < 1.0) {
      kvseg::WireInput& S = inputs[static_cast<std::size_t>(wire)];
      if (S.segments > 0 && S.segments % 2 == 1 && u == 0.5 && from_array) return {};
      if (W.wires[static_cast<std::size_t>(wire)].segment_centres) return {};
      S.nodes.push_back(u);
    }
    return {};
  };
  for (const WireFeed& FD : feeds) {
    if (!finite(FD.voltage)) return fail(out, Status::bad_argument, "a feed voltage that is not finite");
    const std::string e = place(FD.wire, FD.position, "feed");
    if (!e.empty()) return fail(out, Status::bad_argument, e);
  }
  for (const WireLoad& L : W.loads) {
    const std::string e = place(L.wire, L.position, "load");
    if (!e.empty()) return fail(out, Status::bad_argument, e);
    if (L.kind == WireLoad::Kind::impedance) {
      if (!finite(L.z)) return fail(out, Status::bad_argument, wname(L.wire) + ": a load that is not finite");
    } else {
      if (!(finite(L.r) && finite(L.l) && finite(L.c) && L.r >= 0.0 && L.l >= 0.0 && L.c >= 0.0))
        return fail(out, Status::bad_argument,
                    wname(L.wire) + ": R, L and C of a load must be finite and not negative");
      if (!(F > 0.0))
        return fail(out, Status::bad_argument, wname(L.wire) + ": an R-L-C load needs the frequency (frequency_mhz)");
    }
  }
  const bool WAVE = W.plane_wave.has_value();
  if (WAVE) {
    const PlaneWave& PW = *W.plane_wave;
    if (!W.feeds.empty())
      return fail(out, Status::bad_argument, "a plane wave with feeds: the wave is the structure's only excitation");
    if (!(finite(PW.theta) && finite(PW.phi) && finite(PW.eta) && std::fabs(PW.theta) <= MAXANGLE &&
          std::fabs(PW.phi) <= MAXANGLE && std::fabs(PW.eta) <= MAXANGLE))
      return fail(out, Status::bad_argument,
                  format("a plane wave from (%g, %g) degrees at eta %g: angles must be finite and within +-%g",
                         PW.theta, PW.phi, PW.eta, MAXANGLE));
    if (!(finite(PW.amplitude) && PW.amplitude > 0.0))
      return fail(out, Status::bad_argument, format("a plane wave of amplitude %g: must be positive", PW.amplitude));
    if (PW.polarisation != PlaneWave::Polarisation::linear &&
        !(finite(PW.axial_ratio) && PW.axial_ratio >= 0.0 && PW.axial_ratio <= 1.0))
      return fail(out, Status::bad_argument,
                  format("a plane wave of axial ratio %g: from 0 to 1 (minor over major axis)", PW.axial_ratio));
    double t = std::fmod(PW.theta, 360.0);
    if (t < 0.0) t += 360.0;
    if (GROUND && t > 90.0 && t < 270.0)
      return fail(out, Status::bad_argument,
                  format("a plane wave from theta %g degrees: over a ground it must arrive from above "
                         "the horizon (theta from 0 to 90)", PW.theta));
  }
  for (const Vec3& X : O.near_field_points)
    if (!finite(X)) return fail(out, Status::bad_argument, "a near-field point that is not finite");
  for (std::size_t k = 0; k < W.networks.size(); ++k) {
    const WireNetwork& N = W.networks[k];
    const std::string nn = format("network %zu [%zu]", k + 1, k);
    for (int end = 0; end < 2; ++end) {
      const std::string e = place(end == 0 ? N.wire1 : N.wire2, end == 0 ? N.position1 : N.position2,
                                  end == 0 ? "network's first port" : "network's second port");
      if (!e.empty()) return fail(out, Status::bad_argument, nn + ": " + e);
    }
    if (N.kind == WireNetwork::Kind::transmission_line) {
      if (!(finite(N.z0) && N.z0 > 0.0))
        return fail(out, Status::bad_argument, nn + format(": a line of z0 %g ohm: must be positive", N.z0));
      if (!(finite(N.velocity_factor) && N.velocity_factor > 0.0 && N.velocity_factor <= 1.0))
        return fail(out, Status::bad_argument,
                    nn + format(": velocity factor %g: from 0 (excluded) to 1", N.velocity_factor));
      if (!(finite(N.length) && N.length >= 0.0))
        return fail(out, Status::bad_argument,
                    nn + format(": a line of length %g: must be positive, or 0 for the distance "
                                "between the ports", N.length));
      if (!finite(N.shunt1) || !finite(N.shunt2))
        return fail(out, Status::bad_argument, nn + ": a shunt admittance that is not finite");
    } else if (!finite(N.y11) || !finite(N.y12) || !finite(N.y22)) {
      return fail(out, Status::bad_argument, nn + ": an admittance that is not finite");
    }
  }
  // An Array's dipoles of an odd segment count carry NEC-2's segment centres.
  for (int w = 0; w < NW; ++w) {
    kvseg::WireInput& S = inputs[static_cast<std::size_t>(w)];
    std::sort(S.nodes.begin(), S.nodes.end());
    S.nodes.erase(std::unique(S.nodes.begin(), S.nodes.end()), S.nodes.end());
    if (W.wires[static_cast<std::size_t>(w)].segment_centres ||
        (from_array && S.segments > 0 && S.segments % 2 == 1)) {
      S.nec_centres = true;
      S.nodes.clear();
    }
  }

  kvseg::Problem P;
  try {
    P.st = kvseg::build(inputs, GROUND, O.segment_length);
  } catch (const kvseg::Error& e) {
    return fail(out, status_of(e), rename(e.what()));
  }
  P.ground = W.ground.kind == Ground::Kind::free_space
                 ? kvseg::Problem::FREE
                 : (W.ground.kind == Ground::Kind::perfect ? kvseg::Problem::PERFECT : kvseg::Problem::REAL);
  if (W.ground.kind == Ground::Kind::real)
    P.eps_c = complex(W.ground.eps_r, -W.ground.sigma / (2.0 * PI * F * 1.0E6 * EPS0));
  P.threads = O.threads;
  // The workers start while the rest of the problem is set up (the fill's first loop would
  // otherwise wait for them).
  kv::POOLSTART(kv::LOOPTHREADS(P.threads, static_cast<int>(P.st.segs.size()), kvseg::POOL_SEGMENTS));
  // The wires' matrix alone does not describe a structure with networks (its port algebra
  // would leave them out): with networks none is kept.
  P.keep_matrix = O.keep_matrix && W.networks.empty();
  const int NB = static_cast<int>(P.st.bases.size());

  out.feeds.clear();
  std::vector<double> feed_sign;
  std::vector<int> port_of_feed;   // per feed: its port, or -1
  try {
    for (const WireFeed& FD : feeds) {
      double sg = 1.0;
      const int b = kvseg::basis_at(P.st, FD.wire, FD.position, sg, "a feed");
      for (const kvseg::Problem::Lumped& L : P.feeds)
        if (L.basis == b) return fail(out, Status::bad_argument, wname(FD.wire) + ": fed twice at one point");
      P.feeds.push_back({b, sg * FD.voltage});
      feed_sign.push_back(sg);
      out.feeds.push_back(FeedResult{FD.wire, FD.voltage, {}, {}, 0.0, 0.0});
    }
    out.loads.assign(static_cast<std::size_t>(NB), complex(0.0, 0.0));
    for (const WireLoad& L : W.loads) {
      double sg = 1.0;
      const int b = kvseg::basis_at(P.st, L.wire, L.position, sg, "a load");
      const complex z = load_z(L, F);
      if (!finite(z))
        return fail(out, Status::bad_argument, wname(L.wire) + ": a load that is an open circuit (every element left out)");
      out.loads[static_cast<std::size_t>(b)] += z;
    }
    // The networks' ports, each basis once, and the sum of their admittance matrices.
    std::vector<std::array<int, 2>> net_port(W.networks.size());
    for (std::size_t k = 0; k < W.networks.size(); ++k) {
      const WireNetwork& N = W.networks[k];
      const std::string nn = format("network %zu [%zu]", k + 1, k);
      for (int end = 0; end < 2; ++end) {
        double sg = 1.0;
        const int b = kvseg::basis_at(P.st, end == 0 ? N.wire1 : N.wire2, end == 0 ? N.position1 : N.position2,
                                      sg, nn + (end == 0 ? ": the first port" : ": the second port"));
        int p = 0;
        while (p < static_cast<int>(P.ports.size()) && P.ports[static_cast<std::size_t>(p)].basis != b) ++p;
        if (p == static_cast<int>(P.ports.size())) P.ports.push_back({b, sg});
        net_port[k][static_cast<std::size_t>(end)] = p;
      }
      if (net_port[k][0] == net_port[k][1])
        return fail(out, Status::bad_argument, nn + ": both ports on one basis (the same point of a wire)");
    }
    const int NP = static_cast<int>(P.ports.size());
    P.yports.assign(static_cast<std::size_t>(NP) * NP, complex(0.0, 0.0));
    for (std::size_t k = 0; k < W.networks.size(); ++k) {
      const WireNetwork& N = W.networks[k];
      complex y11 = N.y11, y12 = N.y12, y22 = N.y22;
      if (N.kind == WireNetwork::Kind::transmission_line) {
        // A lossless line: y11 = y22 = -j cot(bl) / z0, y12 = j / (z0 sin(bl)) for currents
        // into its ends; crossed conductors at one end reverse y12.
        double len = N.length / LAM;   // wavelengths
        if (N.length == 0.0) {
          const kvseg::V3 a = P.st.nodes[static_cast<std::size_t>(
              P.st.bases[static_cast<std::size_t>(P.ports[static_cast<std::size_t>(net_port[k][0])].basis)].node)];
          const kvseg::V3 b = P.st.nodes[static_cast<std::size_t>(
              P.st.bases[static_cast<std::size_t>(P.ports[static_cast<std::size_t>(net_port[k][1])].basis)].node)];
          len = kvseg::norm(a - b);
        }
        const double bl = 2.0 * PI * len / N.velocity_factor;
        if (!(bl < 1.0E6))
          return fail(out, Status::bad_argument,
                      format("network %zu [%zu]: a line of %.3g wavelengths: at most %.3g",
                             k + 1, k, len / N.velocity_factor, 1.0E6 / (2.0 * PI)));
        if (!(std::fabs(std::sin(bl)) > 1e-12))
          return fail(out, Status::bad_argument,
                      format("network %zu [%zu]: a line of no length, or of whole half wavelengths, "
                             "joins its ports directly (its admittance is infinite)", k + 1, k));
        y11 = y22 = complex(0.0, -std::cos(bl) / (std::sin(bl) * N.z0));
        y12 = complex(0.0, 1.0 / (std::sin(bl) * N.z0));
        if (N.crossed) y12 = -y12;
        y11 += N.shunt1;
        y22 += N.shunt2;
      }
      const std::size_t p = static_cast<std::size_t>(net_port[k][0]), q = static_cast<std::size_t>(net_port[k][1]);
      const std::size_t np = static_cast<std::size_t>(NP);
      P.yports[p * np + p] += y11;
      P.yports[q * np + q] += y22;
      P.yports[p * np + q] += y12;
      P.yports[q * np + p] += y12;
    }
    // A feed at a port drives the networks there in parallel with the wire.
    port_of_feed.assign(P.feeds.size(), -1);
    for (std::size_t k = 0; k < P.feeds.size(); ++k)
      for (int p = 0; p < NP; ++p)
        if (P.ports[static_cast<std::size_t>(p)].basis == P.feeds[k].basis) {
          port_of_feed[k] = p;
          P.port_feeds.push_back({p, feeds[k].voltage});
        }
    if (!P.port_feeds.empty()) {
      std::vector<kvseg::Problem::Lumped> rest;
      for (std::size_t k = 0; k < P.feeds.size(); ++k)
        if (port_of_feed[k] < 0) rest.push_back(P.feeds[k]);
      P.feeds = rest;
    }
  } catch (const kvseg::Error& e) {
    return fail(out, status_of(e), rename(e.what()));
  }
  for (int b = 0; b < NB; ++b)
    if (out.loads[static_cast<std::size_t>(b)] != complex(0.0, 0.0))
      P.loads.push_back({b, out.loads[static_cast<std::size_t>(b)]});
  // The conductivity of every segment: its wire's, else the structure's.
  bool lossy = W.conductivity > 0.0;
  for (const Wire& X : W.wires) lossy = lossy || X.conductivity > 0.0;
  if (lossy) {
    const double w = 2.0 * PI * F * 1.0E6, lam_m = CLIGHT / F;
    P.zpul.assign(P.st.segs.size(), complex(0.0, 0.0));
    for (std::size_t s = 0; s < P.st.segs.size(); ++s) {
      const double sw = W.wires[static_cast<std::size_t>(P.st.seg_wire[s])].conductivity;
      const double sigma = sw > 0.0 ? sw : W.conductivity;
      if (!(sigma > 0.0)) continue;
      const double rs = std::sqrt(w * MU0 / (2.0 * sigma));
      const double a_m = P.st.segs[s].radius * lam_m;
      P.zpul[s] = complex(rs, rs) / (2.0 * PI * a_m) * lam_m;
    }
  }

  // A plane wave's right-hand side, for a field of AMPLITUDE per unit length: AMPLITUDE LAM
  // volts per wavelength. Over either ground the currents are those over a perfect plane,
  // and so is the reflected wave that excites them.
  double EW = 0.0;   // the wave's amplitude, V per wavelength
  if (WAVE) {
    const PlaneWave& PW = *W.plane_wave;
    EW = PW.amplitude * LAM;
    const double DEG = PI / 180.0;
    const int hand = PW.polarisation == PlaneWave::Polarisation::linear
                         ? 0
                         : (PW.polarisation == PlaneWave::Polarisation::right ? 1 : -1);
    P.rhs = kvseg::plane_wave_rhs(P, PW.theta * DEG, PW.phi * DEG, PW.eta * DEG, PW.axial_ratio, hand,
                                  complex(-1.0, 0.0), complex(-1.0, 0.0));
    for (complex& v : P.rhs) v *= EW;
  }

  kvseg::Solution S;
  double prad = 0.0;
  try {
    S = kvseg::solve(P);
    if (!WAVE && (!(S.input_power > 0.0) || !std::isfinite(S.input_power)))
      return fail(out, Status::no_solution,
                  format("the input power is not positive (%g W): the feeds deliver no power", S.input_power));
    prad = kvseg::radiated_power(P, S);
  } catch (const kvseg::Error& e) {
    return fail(out, status_of(e), rename(e.what()));
  }

  out.n = NB;
  out.rcond = S.rcond;
  out.z = std::move(S.z);
  out.currents = S.current;
  out.load_power.assign(static_cast<std::size_t>(NB), 0.0);
  for (const kvseg::Problem::Lumped& L : P.loads)
    out.load_power[static_cast<std::size_t>(L.basis)] =
        0.5 * std::norm(S.current[static_cast<std::size_t>(L.basis)]) * L.value.real();
  complex csum = 0.0;
  for (std::size_t k = 0, plain = 0, fedport = 0; k < out.feeds.size(); ++k) {
    FeedResult& FR = out.feeds[k];
    complex I;
    if (port_of_feed.empty() || port_of_feed[k] < 0) {
      const int b = P.feeds[plain++].basis;
      I = feed_sign[k] * S.current[static_cast<std::size_t>(b)];
      FR.unknown = b;
    } else {
      // The generator's current: the wire's and the networks' at the port.
      I = S.port_feed_current[fedport++];
      FR.unknown = P.ports[static_cast<std::size_t>(port_of_feed[k])].basis;
    }
    FR.current = I;
    FR.sign = feed_sign[k];
    FR.impedance = FR.voltage / I;
    FR.swr = swr(FR.impedance, O.z0);
    FR.power = 0.5 * (FR.voltage * std::conj(I)).real();
    csum += std::conj(FR.voltage) * I;
  }
  out.zinp = out.feeds.empty() ? complex(0.0, 0.0) : 1.0 / csum;
  out.input_power = S.input_power;
  out.loss_power = S.loss_power;
  out.radiated_power = S.input_power - S.loss_power;
  out.efficiency = out.radiated_power / out.input_power;
  out.radiated_fraction = prad / S.input_power;
  if (WAVE && !(S.input_power > 1e-9 * EW * EW / (2.0 * kvseg::ETA))) {
    // The wave gives up nothing measurable: no fractions of it.
    out.efficiency = out.radiated_fraction = 0.0;
  }
  // The power balance: what the far field carries against what the feeds deliver less the
  // losses (over a real ground the ground's loss is not in the balance). With a plane wave
  // the same balance is the optical theorem: the power the wave gives up to the structure,
  // 0.5 Re sum conj(I) V, is what the structure scatters plus what it absorbs; it is not
  // checked when the wave gives up nothing measurable (a field across every wire).
  // Checked at the end, so that Options::accept_unchecked can keep the values.
  std::string unchecked;
  // The wave's power per square wavelength: its field has the amplitude on the major axis
  // and the axial ratio times it on the minor one.
  const double AR = WAVE && W.plane_wave->polarisation != PlaneWave::Polarisation::linear
                        ? W.plane_wave->axial_ratio : 0.0;
  const double PWAVE = EW * EW * (1.0 + AR * AR) / (2.0 * kvseg::ETA);
  const bool balance = W.ground.kind != Ground::Kind::real &&
                       (!WAVE || (std::isfinite(S.input_power) && S.input_power > 1e-9 * PWAVE));
  if (balance &&
      !(std::fabs(out.radiated_fraction - out.efficiency) <= 0.01 * std::max(out.efficiency, 1e-300)))
    unchecked = WAVE ? format("power balance check failed: the structure scatters %.6g of the power "
                              "it takes from the plane wave where the wave less the losses give "
                              "%.6g", out.radiated_fraction, out.efficiency)
                     : format("power balance check failed: the far field carries %.6g of the input power "
                       "where the feeds less the losses give %.6g (segments much shorter than the "
                       "wire radius, or wires very close together)",
                       out.radiated_fraction, out.efficiency);
  if (!unchecked.empty() && !O.accept_unchecked) return fail(out, Status::failed_check, unchecked);

  // Segments of a few radii: the thin-wire kernel's results keep moving as they get shorter.
  for (std::size_t s = 0; s < P.st.segs.size(); ++s) {
    const kvseg::Segment& g = P.st.segs[s];
    if (g.len < 4.0 * g.radius) {
      out.warnings.push_back(rename(kvseg::wire_name(P.st.seg_wire[s])) +
                             format(": segments of %.3g wavelength, fewer than four radii (%.3g): "
                                    "the thin-wire kernel's results keep moving as segments get "
                                    "shorter there; compare designs at one segmentation",
                                    g.len, g.radius));
      break;
    }
  }

  for (const std::string& w : P.st.warnings) out.warnings.push_back(rename(w));

  // Junctions of different radii: the reduced kernel takes the test segment's radius, which
  // is exact along one wire but only approximate across a step of radius (docs/validation.md
  // part (e) measures it against NEC-2).
  {
    const std::size_t nn = P.st.nodes.size();
    std::vector<int> thin(nn, -1), thick(nn, -1);
    for (std::size_t s = 0; s < P.st.segs.size(); ++s)
      for (const int k : {P.st.seg_n1[s], P.st.seg_n2[s]}) {
        const std::size_t K = static_cast<std::size_t>(k);
        const double a = P.st.segs[s].radius;
        if (thin[K] < 0 || a < P.st.segs[static_cast<std::size_t>(thin[K])].radius) thin[K] = static_cast<int>(s);
        if (thick[K] < 0 || a > P.st.segs[static_cast<std::size_t>(thick[K])].radius) thick[K] = static_cast<int>(s);
      }
    for (std::size_t k = 0; k < nn; ++k) {
      if (thin[k] < 0) continue;
      const kvseg::Segment &a = P.st.segs[static_cast<std::size_t>(thin[k])],
                           &b = P.st.segs[static_cast<std::size_t>(thick[k])];
      if (!(b.radius > 1.1 * a.radius)) continue;
      out.warnings.push_back(
          rename(kvseg::wire_name(P.st.seg_wire[static_cast<std::size_t>(thin[k])])) + " and " +
          rename(kvseg::wire_name(P.st.seg_wire[static_cast<std::size_t>(thick[k])])) +
          format(" meet with radii %.3g and %.3g wavelength: across a step of radius the "
                 "segment model's impedance is approximate (for a 2:1 step about 10 %% from "
                 "NEC-2 with segments of 12 radii, much more with segments of a few radii); "
                 "keep the segments there long against the larger radius",
                 a.radius, b.radius));
      break;
    }
  }

  // Near fields, in the structure's units: E in V and H in A per unit length.
  out.near_fields.clear();
  if (!O.near_field_points.empty()) {
    const int NF = static_cast<int>(O.near_field_points.size());
    std::vector<kvseg::V3> pts;
    for (const Vec3& X : O.near_field_points) pts.push_back({X.x / LAM, X.y / LAM, X.z / LAM});
    std::vector<complex> e(static_cast<std::size_t>(3 * NF)), h(static_cast<std::size_t>(3 * NF));
    kvseg::near_fields(P, S, NF, pts.data(), e.data(), h.data());
    for (int k = 0; k < NF; ++k) {
      NearField X;
      X.point = O.near_field_points[static_cast<std::size_t>(k)];
      const complex* E = &e[static_cast<std::size_t>(3 * k)];
      const complex* H = &h[static_cast<std::size_t>(3 * k)];
      X.ex = E[0] / LAM;
      X.ey = E[1] / LAM;
      X.ez = E[2] / LAM;
      X.hx = H[0] / LAM;
      X.hy = H[1] / LAM;
      X.hz = H[2] / LAM;
      if (!(finite(X.ex) && finite(X.ey) && finite(X.ez) && finite(X.hx) && finite(X.hy) && finite(X.hz)))
        return fail(out, Status::failed_check,
                    format("the near field at (%g, %g, %g) is not finite: the point lies on a wire's axis",
                           X.point.x, X.point.y, X.point.z));
      out.near_fields.push_back(X);
    }
  }

  // Segment currents.
  out.segment_currents.clear();
  const kvseg::Structure& st = P.st;
  for (std::size_t s = 0; s < st.segs.size(); ++s) {
    const kvseg::Segment& g = st.segs[s];
    SegmentCurrent C;
    C.wire = st.seg_wire[s];
    C.start = to_vec(g.p1, LAM);
    C.end = to_vec(g.p2, LAM);
    C.centre = to_vec(0.5 * (g.p1 + g.p2), LAM);
    C.i_start = S.c1[s];
    C.i_end = S.c2[s];
    C.i_centre = (S.c1[s] + S.c2[s]) / (2.0 * std::cos(0.5 * kvseg::K0 * g.len));
    out.segment_currents.push_back(C);
  }

  // Fields: the listed directions, then the sphere and the cuts.
  // With a plane wave the gains are sigma / lambda^2 = 4 pi |r E|^2 / |E_wave|^2.
  const double PIN = WAVE ? PWAVE : S.input_power;
  auto eval = [&](std::vector<double>& th, std::vector<double>& ph, std::vector<complex>& eth,
                  std::vector<complex>& eph) {
    const int N = static_cast<int>(th.size());
    eth.resize(th.size());
    eph.resize(th.size());
    // On the pool (P.threads), in blocks of directions; the geometry's terms once.
    kvseg::far_fields(P, S, N, th.data(), ph.data(), eth.data(), eph.data());
  };
  const double DEG = PI / 180.0;
  auto below = [&](double theta) {
    if (!GROUND) return false;
    double t = std::fmod(theta, 360.0);
    if (t < 0.0) t += 360.0;
    return t > 90.0 && t < 270.0;
  };
  out.hemisphere = GROUND;
  // The listed directions, then the sphere and the cuts, each distinct direction evaluated
  // once (a deck's RP cards often ask for the sphere's own grid and cuts again).
  std::vector<double> th, ph;
  for (const Direction& D : O.directions) {
    th.push_back(D.theta * DEG);
    ph.push_back(D.phi * DEG);
  }
  const std::size_t ND = th.size();
  if (O.sphere) {
    for (int i = 0; i < NTHETA; ++i)
      for (int j = 0; j < NPHI; ++j) {
        th.push_back(5.0 * i * DEG);
        ph.push_back(5.0 * j * DEG);
      }
    // Cuts: the xy plane, then the yz and xz planes as the dipole model sweeps them.
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < NCUT; ++k) {
        double t, p;
        if (c == 0) {
          t = 90.0;
          p = k;
        } else {
          const double p0 = c == 1 ? 90.0 : 0.0;
          if (k <= 180) {
            t = k;
            p = p0;
          } else {
            t = 360.0 - k;
            p = p0 + 180.0;
          }
        }
        th.push_back(t * DEG);
        ph.push_back(p * DEG);
      }
  }
  std::vector<double> uth, uph;
  std::vector<std::size_t> at(th.size());
  {
    std::map<std::pair<double, double>, std::size_t> seen;
    for (std::size_t k = 0; k < th.size(); ++k) {
      const auto [it, fresh] = seen.try_emplace({th[k], ph[k]}, uth.size());
      if (fresh) {
        uth.push_back(th[k]);
        uph.push_back(ph[k]);
      }
      at[k] = it->second;
    }
  }
  std::vector<complex> ua, ub;
  eval(uth, uph, ua, ub);
  std::vector<complex> a(th.size()), b(th.size());
  for (std::size_t k = 0; k < th.size(); ++k) {
    a[k] = ua[at[k]];
    b[k] = ub[at[k]];
  }
  out.directions.resize(ND);
  for (std::size_t k = 0; k < ND; ++k) {
    DirectionResult& DR = out.directions[k];
    DR.direction = O.directions[k];
    DR.below_horizon = below(DR.direction.theta);
    if (DR.below_horizon) a[k] = b[k] = 0.0;
    DR.e_theta = a[k];
    DR.e_phi = b[k];
    DR.gain_theta = kvseg::gain_of(a[k], 0.0, PIN);
    DR.gain_phi = kvseg::gain_of(0.0, b[k], PIN);
    DR.gain = DR.gain_theta + DR.gain_phi;
  }
  out.has_sphere = O.sphere;
  out.gain.clear();
  out.cuts.clear();
  out.d = out.ddb = out.theta_max = out.phi_max = 0.0;
  out.cut_max = out.cut_theta_max = out.cut_phi_max = 0.0;
  if (!unchecked.empty()) {
    out.status = Status::failed_check;
    out.message = unchecked;
  }
  if (!O.sphere) return out.status;
  out.gain.resize(static_cast<std::size_t>(NTHETA) * NPHI);
  for (int i = 0; i < NTHETA; ++i)
    for (int j = 0; j < NPHI; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * NPHI + j;
      const double g =
          GROUND && i > 18 ? 0.0 : kvseg::gain_of(a[ND + k], b[ND + k], PIN);
      out.gain[k] = g;
      if (g > out.d) {
        out.d = g;
        out.theta_max = 5.0 * i;
        out.phi_max = 5.0 * j;
      }
    }
  out.ddb = 10.0 * std::log10(out.d);
  out.cuts.resize(static_cast<std::size_t>(3) * NCUT);
  const std::size_t base = ND + static_cast<std::size_t>(NTHETA) * NPHI;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < NCUT; ++k) {
      const std::size_t q = static_cast<std::size_t>(c) * NCUT + k;
      const double t = th[base + q] / DEG;
      const double g = below(t) ? 0.0 : kvseg::gain_of(a[base + q], b[base + q], PIN);
      out.cuts[q] = g;
      if (g > out.cut_max) {
        out.cut_max = g;
        out.cut_theta_max = t;
        out.cut_phi_max = std::fmod(ph[base + q] / DEG, 360.0);
      }
    }
  return out.status;
}

Status analyse_array_segments(const Array& A, const Options& O, double F, double LAM, Result& out) {
  const int N = static_cast<int>(A.dipoles.size());
  out.frequency_mhz = F;
  out.model = Model::segments;
  if (N < 1) return fail(out, Status::bad_argument, "no dipoles");
  if (O.segments_per_dipole < 0 || O.segments_per_dipole == 1)
    return fail(out, Status::bad_argument,
                format("segments_per_dipole %d: 0 (automatic) or from 2 up", O.segments_per_dipole));
  WireStructure W;
  W.units = A.units;
  W.frequency_mhz = A.frequency_mhz;
  W.radius = A.radius;
  W.ground = A.ground;
  const bool GROUND = A.ground.kind != Ground::Kind::free_space;
  std::vector<bool> mono(static_cast<std::size_t>(N), false);
  for (int i = 0; i < N; ++i) {
    const Dipole& D = A.dipoles[static_cast<std::size_t>(i)];
    if (!finite(D.centre) || !finite(D.orientation))
      return fail(out, Status::bad_argument, format("dipole %d [%d]: a coordinate that is not finite", i + 1, i));
    const Vec3 h{D.orientation.x / 4.0, D.orientation.y / 4.0, D.orientation.z / 4.0};
    Wire w;
    w.a = {D.centre.x - h.x, D.centre.y - h.y, D.centre.z - h.z};
    w.b = {D.centre.x + h.x, D.centre.y + h.y, D.centre.z + h.z};
    w.segments = O.segments_per_dipole;
    // A vertical dipole centred on the ground plane: a monopole of its upper half.
    const double len = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    if (GROUND && len > 0.0 && D.centre.z == 0.0 && std::fabs(h.z) > 0.0 &&
        std::hypot(h.x, h.y) <= 1e-6 * len) {
      mono[static_cast<std::size_t>(i)] = true;
      w.a = D.centre;
      w.b = {D.centre.x, D.centre.y, std::fabs(h.z)};
      if (w.segments > 0) w.segments = std::max(1, w.segments / 2);
    }
    W.wires.push_back(w);
  }
  auto pos = [&](int d) { return d >= 0 && d < N && mono[static_cast<std::size_t>(d)] ? 0.0 : 0.5; };
  for (const Feed& FD : A.feeds) W.feeds.push_back(WireFeed{FD.dipole, pos(FD.dipole), FD.voltage});
  if (A.feeds.empty()) W.feeds.push_back(WireFeed{0, pos(0), complex(1.0, 0.0)});
  for (const Load& L : A.loads) {
    WireLoad X;
    X.wire = L.dipole;
    X.position = pos(L.dipole);
    X.kind = L.kind == Load::Kind::impedance ? WireLoad::Kind::impedance : WireLoad::Kind::series_rlc;
    X.z = L.z;
    X.r = L.r;
    X.l = L.l;
    X.c = L.c;
    W.loads.push_back(X);
  }
  // A monopole's feed: the voltage across its base drives current up the wire.
  return analyse_wires(W, O, F, LAM, out, true);
}

}  // namespace detail

std::vector<Wire> arc(int segments, double radius, double a1, double a2, double wire_radius) {
  std::vector<Wire> out;
  if (segments < 1) return out;
  const double d = (a2 - a1) / segments;
  for (int k = 0; k < segments; ++k) {
    const double t0 = (a1 + k * d) * PI / 180.0, t1 = (a1 + (k + 1) * d) * PI / 180.0;
    Wire w;
    w.a = {radius * std::cos(t0), 0.0, radius * std::sin(t0)};
    w.b = {radius * std::cos(t1), 0.0, radius * std::sin(t1)};
    w.radius = wire_radius;
    w.segments = 1;
    out.push_back(w);
  }
  return out;
}

std::vector<Wire> helix(int segments, double turn_spacing, double length, double r_start,
                        double r_end, double wire_radius) {
  std::vector<Wire> out;
  if (segments < 1 || !(turn_spacing > 0.0)) return out;
  auto at = [&](int k) {
    const double z = length * k / segments;
    const double r = r_start + (r_end - r_start) * k / segments;
    const double a = 2.0 * PI * z / turn_spacing;
    return Vec3{r * std::cos(a), r * std::sin(a), z};
  };
  for (int k = 0; k < segments; ++k) {
    Wire w;
    w.a = at(k);
    w.b = at(k + 1);
    w.radius = wire_radius;
    w.segments = 1;
    out.push_back(w);
  }
  return out;
}

Result analyse(const WireStructure& W, const Options& O) {
  Result out;
  double F = W.frequency_mhz, LAM = 1.0;
  if (W.units == Units::metres) {
    if (!(finite(F) && F > 0.0)) {
      out.model = Model::segments;
      fail(out, Status::bad_argument,
           format("frequency %g MHz: a structure in metres needs a positive frequency", F));
      return out;
    }
    LAM = CLIGHT / F;
  } else if (F != 0.0 && !(finite(F) && F > 0.0)) {
    out.model = Model::segments;
    fail(out, Status::bad_argument, format("frequency %g MHz: must be positive, or 0 when not known", F));
    return out;
  }
  detail::analyse_wires(W, O, F, LAM, out, false);
  return out;
}

std::vector<Result> sweep(const WireStructure& W, std::span<const double> freqs, const Options& O) {
  std::vector<Result> out(freqs.size());
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    const double F = freqs[k];
    Result& R = out[k];
    R.frequency_mhz = F;
    R.model = Model::segments;
    if (!(finite(F) && F > 0.0)) {
      fail(R, Status::bad_argument, format("frequency %g MHz: must be positive", F));
      continue;
    }
    if (W.units == Units::wavelengths && !(finite(W.frequency_mhz) && W.frequency_mhz > 0.0)) {
      fail(R, Status::bad_argument,
           "a sweep of a structure in wavelengths needs the frequency of its dimensions (frequency_mhz)");
      continue;
    }
    const double LAM = W.units == Units::metres ? CLIGHT / F : W.frequency_mhz / F;
    detail::analyse_wires(W, O, F, LAM, R, false);
  }
  return out;
}

}  // namespace korvelin
