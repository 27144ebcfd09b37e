/*
 * Solves dipole arrays by handing small pieces of them, one or two dipoles at a time, to the
 * ordinary Analyser and putting the answers together. impedance_matrix fills the diagonal from
 * single dipoles and the rest from pairs; analyse_large then solves that matrix for the currents,
 * derives feeds and powers, and has sum_fields build the far field for one long list of directions
 * that it later reads back by offset. Parallel tasks write to their own slots, and the slots are
 * read in index order after the loop, so sums and the reported error do not depend on scheduling.
 */
#include "api/large.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/pool.h"
#include "pattern/selfcheck.h"

namespace korvelin {

namespace {

using Mat = Eigen::Matrix<complex, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// ARRAY's geometry, medium and units with only the dipoles I (and J, when J >= 0).
Array part(const Array& array, int i, int j) {
  // Loads are left out, so a caller that needs them adds them again with the dipole index changed
  // to 0. The array's feeds are replaced by 1 V on index 0, since the old indices mean nothing in
  // the part.
  Array a;
  a.dipoles.push_back(array.dipoles[static_cast<std::size_t>(i)]);
  if (j >= 0) a.dipoles.push_back(array.dipoles[static_cast<std::size_t>(j)]);
  a.units = array.units;
  a.frequency_mhz = array.frequency_mhz;
  a.radius = array.radius;
  a.ground = array.ground;
  a.feeds = {Feed{0, complex(1.0, 0.0)}};
  return a;
}

// Gives both countings, from 1 and from 0: i = 0 reads "dipole 1 [0]".
std::string named(int i) {
  return "dipole " + std::to_string(i + 1) + " [" + std::to_string(i) + "]";
}

}  // namespace

// Runs two parallel passes, singles then pairs, and starts the second only when every single
// dipole was accepted. A failure returns a fresh ImpedanceMatrix with just status and message,
// never a half-filled z.
ImpedanceMatrix impedance_matrix(const Array& array, int threads) {
  ImpedanceMatrix out;
  const int n = static_cast<int>(array.dipoles.size());
  if (n < 1 || n > LARGE_MAX_DIPOLES) {
    out.status = Status::bad_argument;
    out.message = "the array needs 1 to " + std::to_string(LARGE_MAX_DIPOLES) + " dipoles, not " +
                  std::to_string(n);
    return out;
  }
  // Checked here because the single pass picks loads by comparing indices: a load on a dipole
  // outside the array would match nothing and vanish without an error.
  for (const Load& l : array.loads)
    if (l.dipole < 0 || l.dipole >= n) {
      out.status = Status::bad_argument;
      out.message = "a load on dipole index " + std::to_string(l.dipole) + ", outside 0 to " +
                    std::to_string(n - 1);
      return out;
    }
  const int nthr = threads > 0 ? threads : kv::POOLTHREADS();
  out.n = n;
  // At the limit of 10000 dipoles this is 10^8 entries, 1.6 GB at 16 bytes each.
  out.z.assign(static_cast<std::size_t>(n) * n, complex());
  // One slot per dipole, so the tasks can record failures without a lock. The second pass uses the
  // same slots again, which works because they are all still ok when it starts.
  std::vector<Status> st(static_cast<std::size_t>(n), Status::ok);
  std::vector<std::string> why(static_cast<std::size_t>(n));
  Options opt;
  opt.sphere = false;
  opt.threads = 1;
  // First every dipole alone with its loads (its self impedance and the load at the
  // frequency; a dipole the analysis refuses is named here), then row I's pairs with every
  // later dipole. Each item writes only its own entries and their mirrors (the matrix is
  // symmetric).
  auto single = [&](int i) {
    thread_local Analyser an;
    thread_local Result r;
    // The flag this sets belongs to the thread, so the object has to live inside the task, on the
    // thread that calls analyse; outside the lambda it would mark only the calling thread.
    const detail::UnbalancedParts parts;
    Array a = part(array, i, -1);
    for (const Load& l : array.loads)
      if (l.dipole == i) a.loads.push_back(Load{0, l.kind, l.z, l.r, l.l, l.c});
    if (an.analyse(a, opt, r) != Status::ok) {
      st[static_cast<std::size_t>(i)] = r.status;
      why[static_cast<std::size_t>(i)] = named(i) + ": " + r.message;
      return;
    }
    out.z[static_cast<std::size_t>(i) * n + i] = r.z[0];
  };
  kv::PARFOR(n, nthr, single);
  // The scan goes up from 0, so with several refused dipoles the lowest index is reported,
  // whichever thread finished first.
  for (int i = 0; i < n; ++i)
    if (st[static_cast<std::size_t>(i)] != Status::ok) {
      ImpedanceMatrix f;
      f.status = st[static_cast<std::size_t>(i)];
      f.message = why[static_cast<std::size_t>(i)];
      return f;
    }
  auto row = [&](int i) {
    thread_local Analyser an;
    thread_local Result r;
    const detail::UnbalancedParts parts;
    // The last dipole has no later partner, and part() would read past the end of the dipoles for
    // j = n.
    if (i + 1 >= n) return;
    Array p = part(array, i, i + 1);
    for (int j = i + 1; j < n; ++j) {
      // Only the second dipole changes along the row; the first one, the medium and the feed of p
      // stay as part() made them.
      p.dipoles[1] = array.dipoles[static_cast<std::size_t>(j)];
      if (an.analyse(p, opt, r) != Status::ok) {
        st[static_cast<std::size_t>(i)] = r.status;
        why[static_cast<std::size_t>(i)] = named(i) + " and " + named(j) +
                                           " (dipoles 1 and 2 of their pair): " + r.message;
        return;
      }
      // The pair's 2 x 2 matrix is stored row after row, so z[1] is entry (0, 1) and z[2] is entry
      // (1, 0). The pair carries no loads, which is harmless here: loads belong to the diagonal,
      // already filled by the first pass.
      out.z[static_cast<std::size_t>(i) * n + j] = r.z[1];
      out.z[static_cast<std::size_t>(j) * n + i] = r.z[2];
    }
  };
  kv::PARFOR(n, nthr, row);
  for (int i = 0; i < n; ++i)
    if (st[static_cast<std::size_t>(i)] != Status::ok) {
      ImpedanceMatrix f;
      f.status = st[static_cast<std::size_t>(i)];
      f.message = why[static_cast<std::size_t>(i)];
      return f;
    }
  // The frequency as the analyses report it.
  Analyser an;
  const detail::UnbalancedParts parts;
  const Result r0 = an.analyse(part(array, 0, -1), opt);
  out.frequency_mhz = r0.frequency_mhz;
  return out;
}

PortMatrices port_matrices(const Array& array, double z0, int threads) {
  const ImpedanceMatrix z = impedance_matrix(array, threads);
  if (!z.ok()) {
    PortMatrices f;
    f.status = z.status;
    f.message = z.message;
    return f;
  }
  std::vector<int> ports;
  for (const Feed& f : array.feeds) ports.push_back(f.dipole);
  if (ports.empty()) ports.push_back(0);
  PortMatrices pm = port_matrices(z.z, z.n, ports, std::span<const double>(&z0, 1));
  // The port algebra sees a bare matrix and knows no frequency, so it is carried over by hand.
  pm.frequency_mhz = z.frequency_mhz;
  return pm;
}

}  // namespace korvelin

namespace korvelin::detail {

namespace {

using CVec = Eigen::Matrix<complex, Eigen::Dynamic, 1>;
constexpr double PI = 3.14159265358979323846;
constexpr double BALANCE_TOL = 0.01;   // as the fixed-table analysis
constexpr int CHUNK = 32;              // dipoles summed by one task, in order

// Swaps the whole result for an empty one, keeping only the frequency and the model, so that no
// numbers of a half-done or earlier analysis survive a failure. It returns the status so that
// callers can write return failed(...).
Status failed(Result& out, Status s, std::string why) {
  Result empty;
  empty.status = s;
  empty.message = std::move(why);
  empty.frequency_mhz = out.frequency_mhz;
  empty.model = Model::dipole;
  out = std::move(empty);
  return out.status;
}

// The array's field at DIRS for the currents I (per-ampere fields of every dipole alone,
// summed in chunks of CHUNK dipoles), and the model's gain factor: gain = factor |E|^2 / input power.
struct Fields {
  std::vector<complex> eth, eph;
  std::vector<char> below;
  double factor = 0.0;
};

// Works in two stages: the fields per ampere of the distinct shapes, when there are few enough,
// then the weighted sum over all dipoles in chunks. On failure it returns the status and puts the
// text in WHY; OUT is then not to be used.
Status sum_fields(const Array& A, const std::vector<complex>& I, const std::vector<Direction>& dirs,
                  int threads, Fields& out, std::string& why) {
  const int n = static_cast<int>(A.dipoles.size());
  const std::size_t nd = dirs.size();
  const int nthr = threads > 0 ? threads : kv::POOLTHREADS();
  const bool GROUND = A.ground.kind != Ground::Kind::free_space;
  out.below.assign(nd, 0);
  Options opt;
  opt.sphere = false;
  opt.threads = 1;
  opt.directions = dirs;
  // A dipole's field is that of the same dipole at a reference place times the phase of
  // its offset: in free space the offset from the origin, over a ground the horizontal
  // offset from the vertical axis (the ground is the same everywhere along it). So the
  // dipoles of one orientation (and one height over a ground) share one analysis, at the
  // reference place. Arrays of many different dipoles take one analysis per dipole.
  constexpr std::size_t MAX_SHAPES = 64;
  std::vector<Dipole> shapes;
  std::vector<int> shape(static_cast<std::size_t>(n), -1);
  // Stops as soon as a 65th shape turns up. The dipoles not reached keep shape -1, which is never
  // read because SHARED is then false.
  for (int m = 0; m < n && shapes.size() <= MAX_SHAPES; ++m) {
    const Dipole& d = A.dipoles[static_cast<std::size_t>(m)];
    // Over a ground the height stays in the reference, since the image depends on it; in free
    // space it is set to 0 and becomes part of the phase. The comparison below is exact, so nearly
    // equal orientations merely cost one more analysis. A free-space array of 100 parallel dipoles
    // has one shape.
    const Dipole ref{{0.0, 0.0, GROUND ? d.centre.z : 0.0}, d.orientation};
    std::size_t k = 0;
    while (k < shapes.size() &&
           !(shapes[k].centre.z == ref.centre.z && shapes[k].orientation.x == ref.orientation.x &&
             shapes[k].orientation.y == ref.orientation.y &&
             shapes[k].orientation.z == ref.orientation.z))
      ++k;
    if (k == shapes.size()) shapes.push_back(ref);
    shape[static_cast<std::size_t>(m)] = static_cast<int>(k);
  }
  const bool SHARED = shapes.size() <= MAX_SHAPES;
  // The wavenumber in the array's own length unit: the wavelength is taken as 1 when dimensions
  // are in wavelengths, which makes K = 2 pi.
  const double K = 2.0 * PI / (A.units == Units::metres ? CLIGHT / A.frequency_mhz : 1.0);
  std::vector<std::vector<complex>> st_(SHARED ? shapes.size() : 0), sp_(st_.size());
  double GP = 0.0, EE = 0.0;
  if (SHARED) {
    std::vector<Status> st(shapes.size(), Status::ok);
    std::vector<std::string> msg(shapes.size());
    std::vector<double> gp(shapes.size(), 0.0), ee(shapes.size(), 0.0);
    std::vector<char> bl(nd, 0);
    auto one = [&](int u) {
      thread_local Analyser an;
      thread_local Result r;
      const UnbalancedParts parts;
      const std::size_t U = static_cast<std::size_t>(u);
      Array a = part(A, 0, -1);
      a.dipoles[0] = shapes[U];
      if (an.analyse(a, opt, r) != Status::ok) {
        st[U] = r.status;
        // Finds the first dipole of this shape, to name it in the message. The search ends because
        // a shape is stored only when some dipole brings it in.
        int m = 0;
        while (shape[static_cast<std::size_t>(m)] != u) ++m;
        msg[U] = named(m) + ": " + r.message;
        return;
      }
      st_[U].resize(nd);
      sp_[U].resize(nd);
      for (std::size_t d = 0; d < nd; ++d) {
        const DirectionResult& dr = r.directions[d];
        // Dividing by the dipole's own current gives the field per ampere, so any array current
        // can be applied later as a plain factor.
        st_[U][d] = dr.e_theta / r.currents[0];
        sp_[U][d] = dr.e_phi / r.currents[0];
        // Gain times input power is proportional to |E|^2. Summing both sides over all directions
        // and dividing once at the end avoids a division by zero where a single direction is a
        // null.
        gp[U] += dr.gain * r.input_power;
        ee[U] += std::norm(dr.e_theta) + std::norm(dr.e_phi);
        // One shape supplies the horizon flags, so only one task writes them.
        if (u == 0) bl[d] = dr.below_horizon;
      }
    };
    kv::PARFOR(static_cast<int>(shapes.size()), nthr, one);
    for (std::size_t u = 0; u < shapes.size(); ++u) {
      if (st[u] != Status::ok) {
        why = msg[u];
        return st[u];
      }
      GP += gp[u];
      EE += ee[u];
    }
    out.below = bl;
  }
  std::vector<double> ux(nd), uy(nd), uz(nd);
  for (std::size_t d = 0; d < nd; ++d) {
    const double t = dirs[d].theta * PI / 180.0, f = dirs[d].phi * PI / 180.0;
    ux[d] = std::sin(t) * std::cos(f);
    uy[d] = std::sin(t) * std::sin(f);
    uz[d] = std::cos(t);
  }
  // Rounds up, so a short last chunk still gets a task: 70 dipoles make 3 chunks, 0 to 31, 32 to
  // 63 and 64 to 69.
  const int chunks = (n + CHUNK - 1) / CHUNK;
  std::vector<std::vector<complex>> pt(static_cast<std::size_t>(chunks)), pp(pt.size());
  std::vector<double> gp(pt.size(), 0.0), ee(pt.size(), 0.0);
  std::vector<Status> st(pt.size(), Status::ok);
  std::vector<std::string> msg(pt.size());
  auto task = [&](int c) {
    thread_local Analyser an;
    thread_local Result r;
    const detail::UnbalancedParts parts;
    const std::size_t C = static_cast<std::size_t>(c);
    pt[C].assign(nd, complex());
    pp[C].assign(nd, complex());
    Array a = part(A, c * CHUNK, -1);
    for (int m = c * CHUNK; m < std::min(n, (c + 1) * CHUNK); ++m) {
      const Dipole& dm = A.dipoles[static_cast<std::size_t>(m)];
      const complex im = I[static_cast<std::size_t>(m)];
      if (SHARED) {
        const std::size_t U = static_cast<std::size_t>(shape[static_cast<std::size_t>(m)]);
        // Over a ground z is dropped from the phase because the shared analysis was already made
        // at the true height; counting it here would apply it twice.
        const double x = dm.centre.x, y = dm.centre.y, z = GROUND ? 0.0 : dm.centre.z;
        for (std::size_t d = 0; d < nd; ++d) {
          // The phase is K times the projection of the offset on the direction. A dipole half a
          // wavelength along x, seen at theta 90 and phi 0, gets K * 0.5 = pi, so its field enters
          // with the opposite sign.
          const double ph = K * (ux[d] * x + uy[d] * y + uz[d] * z);
          const complex w = im * complex(std::cos(ph), std::sin(ph));
          pt[C][d] += w * st_[U][d];
          pp[C][d] += w * sp_[U][d];
        }
        continue;
      }
      a.dipoles[0] = dm;
      if (an.analyse(a, opt, r) != Status::ok) {
        st[C] = r.status;
        msg[C] = named(m) + ": " + r.message;
        return;
      }
      // Here the dipole was analysed at its real place, so its position is already in the field
      // and only the current has to be rescaled.
      const complex w = im / r.currents[0];
      for (std::size_t d = 0; d < nd; ++d) {
        const DirectionResult& dr = r.directions[d];
        pt[C][d] += w * dr.e_theta;
        pp[C][d] += w * dr.e_phi;
        gp[C] += dr.gain * r.input_power;
        ee[C] += std::norm(dr.e_theta) + std::norm(dr.e_phi);
        if (m == 0) out.below[d] = dr.below_horizon;
      }
    }
  };
  kv::PARFOR(chunks, nthr, task);
  out.eth.assign(nd, complex());
  out.eph.assign(nd, complex());
  for (int c = 0; c < chunks; ++c) {
    const std::size_t C = static_cast<std::size_t>(c);
    if (st[C] != Status::ok) {
      why = msg[C];
      return st[C];
    }
    for (std::size_t d = 0; d < nd; ++d) {
      out.eth[d] += pt[C][d];
      out.eph[d] += pp[C][d];
    }
    // With shared shapes the chunks leave these at zero and the totals come from the first stage;
    // otherwise the first stage added nothing. Either way each analysis counts once.
    GP += gp[C];
    EE += ee[C];
  }
  out.factor = EE > 0.0 ? GP / EE : 0.0;
  return Status::ok;
}

bool finite_c(complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

// The order matters: inputs are checked before the costly matrix, the currents give the powers,
// and the gains need the input power. The final balance compares two independent routes to the
// radiated power, circuit and far field.
Status analyse_large(const Array& A, const Options& O, double F, Result& out) {
  out.frequency_mhz = F;
  out.model = Model::dipole;
  out.status = Status::ok;
  out.message.clear();
  const int n = static_cast<int>(A.dipoles.size());
  if (!(std::isfinite(O.z0) && O.z0 > 0.0))
    return failed(out, Status::bad_argument,
                  "reference impedance " + std::to_string(O.z0) + " ohm: must be positive");
  if (O.threads < 0)
    return failed(out, Status::bad_argument,
                  "threads = " + std::to_string(O.threads) +
                      ": 0 (the pool), 1 (the calling thread) or more");
  for (std::size_t k = 0; k < O.directions.size(); ++k) {
    const Direction& d = O.directions[k];
    if (!(std::isfinite(d.theta) && std::isfinite(d.phi) && std::fabs(d.theta) <= 360.0 &&
          std::fabs(d.phi) <= 360.0))
      return failed(out, Status::bad_argument,
                    "direction " + std::to_string(k + 1) + " [" + std::to_string(k) +
                        "]: angles must be finite and lie between -360 and 360");
  }
  // The generators.
  std::vector<complex> V(static_cast<std::size_t>(n), complex());
  // Dipoles without a generator keep 0 V in V, which means closed terminals; their loads, if any,
  // act through the diagonal of the matrix.
  std::vector<Feed> feeds = A.feeds;
  if (feeds.empty()) feeds.push_back(Feed{0, complex(1.0, 0.0)});
  std::vector<char> fed(static_cast<std::size_t>(n), 0);
  for (const Feed& f : feeds) {
    if (f.dipole < 0 || f.dipole >= n)
      return failed(out, Status::bad_argument,
                    "a feed on dipole index " + std::to_string(f.dipole) + ", outside 0 to " +
                        std::to_string(n - 1));
    if (!finite_c(f.voltage))
      return failed(out, Status::bad_argument, named(f.dipole) + ": a voltage that is not finite");
    // Tests and marks in one step. A second feed would overwrite the voltage in V yet be counted
    // again in the power sums below.
    if (fed[static_cast<std::size_t>(f.dipole)]++)
      return failed(out, Status::bad_argument, named(f.dipole) + ": fed twice");
    V[static_cast<std::size_t>(f.dipole)] = f.voltage;
  }
  // This call also checks the load indices, which is why the load loop below can use l.dipole as
  // an index without a test.
  ImpedanceMatrix Z = impedance_matrix(A, O.threads);
  if (!Z.ok()) return failed(out, Z.status, Z.message);

  // Currents.
  Eigen::Map<const Mat> zm(Z.z.data(), n, n);
  // The factorisation works on its own copy, so Z.z stays intact and can be moved into the result
  // further down.
  Eigen::PartialPivLU<Mat> lu(zm);
  const Mat& f = lu.matrixLU();
  for (Eigen::Index i = 0; i < n; ++i)
    if (f(i, i) == complex(0.0, 0.0) || !finite_c(f(i, i)))
      return failed(out, Status::no_solution, "the impedance matrix is singular");
  const CVec cur = lu.solve(Eigen::Map<const CVec>(V.data(), n));
  out.n = n;
  out.currents.assign(cur.data(), cur.data() + n);
  for (const complex& c : out.currents)
    if (!finite_c(c))
      return failed(out, Status::no_solution, "the currents are not finite numbers");

  // Loads at the frequency (each dipole alone reports its own), feeds and powers.
  out.loads.assign(static_cast<std::size_t>(n), complex());
  out.load_power.assign(static_cast<std::size_t>(n), 0.0);
  if (!A.loads.empty()) {
    Options lo;
    lo.sphere = false;
    lo.threads = 1;
    Analyser an;
    Result r;
    const UnbalancedParts parts;
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    for (const Load& l : A.loads) {
      const std::size_t m = static_cast<std::size_t>(l.dipole);
      // All loads of one dipole go into one analysis, which reports their total, so later loads on
      // the same dipole are skipped.
      if (seen[m]) continue;
      seen[m] = 1;
      Array a = part(A, l.dipole, -1);
      for (const Load& k : A.loads)
        if (k.dipole == l.dipole) a.loads.push_back(Load{0, k.kind, k.z, k.r, k.l, k.c});
      if (an.analyse(a, lo, r) != Status::ok) return failed(out, r.status, named(l.dipole) + ": " + r.message);
      out.loads[m] = r.loads[0];
    }
  }
  out.z = std::move(Z.z);
  out.feeds.clear();
  out.input_power = 0.0;
  complex cv(0.0, 0.0);
  for (const Feed& fd : feeds) {
    FeedResult fr;
    fr.dipole = fr.unknown = fd.dipole;
    fr.sign = 1.0;
    fr.voltage = fd.voltage;
    fr.current = out.currents[static_cast<std::size_t>(fd.dipole)];
    fr.impedance = fr.voltage / fr.current;
    fr.swr = swr(fr.impedance, O.z0);
    // Voltages and currents are peak values, hence the half: 1 V with 0.01 A in phase is 0.005 W.
    fr.power = 0.5 * std::real(fr.voltage * std::conj(fr.current));
    out.input_power += fr.power;
    cv += std::conj(fr.voltage) * fr.current;
    out.feeds.push_back(fr);
  }
  // For a single feed of 1 V this is that feed's impedance: a current of 0.01 A gives 100 ohm.
  out.zinp = complex(1.0, 0.0) / cv;
  out.loss_power = 0.0;
  for (int m = 0; m < n; ++m) {
    const std::size_t M = static_cast<std::size_t>(m);
    out.load_power[M] = 0.5 * std::norm(out.currents[M]) * out.loads[M].real();
    out.loss_power += out.load_power[M];
  }
  // Taken as a difference, without looking at the far field; that is what makes the later
  // comparison with the integrated gains a real test.
  out.radiated_power = out.input_power - out.loss_power;
  // Written as a negated comparison so that NaN fails too. It must come before the divisions by
  // the input power.
  if (!(out.input_power > 0.0) || !std::isfinite(out.input_power))
    return failed(out, Status::no_solution, "the input power is not positive");
  out.efficiency = out.radiated_power / out.input_power;

  // Directions: the listed ones, the sphere and the cuts, then the balance grid.
  const bool GROUND = A.ground.kind != Ground::Kind::free_space;
  out.hemisphere = GROUND;
  // One list serves all uses, in the order listed directions, sphere grid, three cuts, balance
  // grid. S0, C0 and B0 mark where the parts start, so a change to what is pushed here must be
  // matched where the fields are read.
  std::vector<Direction> dirs = O.directions;
  const std::size_t S0 = dirs.size();
  if (O.sphere) {
    for (int i = 0; i < NTHETA; ++i)
      for (int j = 0; j < NPHI; ++j) dirs.push_back({5.0 * i, 5.0 * j});
    for (int k = 0; k < NCUT; ++k) dirs.push_back({90.0, 1.0 * k});
    // Each vertical cut is a full circle: past 180 it comes back up the opposite side. k = 200
    // becomes theta 160 at phi 270.
    for (int k = 0; k < NCUT; ++k) dirs.push_back(k <= 180 ? Direction{1.0 * k, 90.0} : Direction{360.0 - k, 270.0});
    for (int k = 0; k < NCUT; ++k) dirs.push_back(k <= 180 ? Direction{1.0 * k, 0.0} : Direction{360.0 - k, 180.0});
  }
  const std::size_t B0 = dirs.size();
  // The balance grid: the array's diameter about its centroid (over a ground, with images).
  const double LAM = A.units == Units::metres ? CLIGHT / F : 1.0;
  Vec3 c{0, 0, 0};
  for (const Dipole& d : A.dipoles) c = {c.x + d.centre.x, c.y + d.centre.y, c.z + d.centre.z};
  // Over a ground the centre is put on the ground plane, so a radius that reaches the dipoles
  // reaches their mirror images as well.
  c = {c.x / n, c.y / n, GROUND ? 0.0 : c.z / n};
  double rad = 0.0;
  for (const Dipole& d : A.dipoles) {
    const Vec3& u = d.orientation;
    const double h = 0.25 * std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    const double r = std::sqrt((d.centre.x - c.x) * (d.centre.x - c.x) +
                               (d.centre.y - c.y) * (d.centre.y - c.y) +
                               (d.centre.z - c.z) * (d.centre.z - c.z));
    rad = std::max(rad, r + h);
  }
  const double KD = 4.0 * PI * rad / LAM;   // k times the diameter
  // The grid grows with the array's size. For rad of one wavelength KD is 12.57, giving NB =
  // ceil(16.6) = 17 (unless GLMAX is lower) and NP = ceil(29.2) = 30, so 510 directions.
  const int NB = std::min(kv::GLMAX, static_cast<int>(std::ceil(0.5 * KD + 8.0 + std::cbrt(KD))));
  const int NP = static_cast<int>(std::ceil(KD + 12.0 + 2.0 * std::cbrt(KD)));
  std::vector<double> gx(static_cast<std::size_t>(NB)), gw(static_cast<std::size_t>(NB));
  kv::GLRULE(NB, gx.data(), gw.data());
  std::vector<Direction> bal;
  std::vector<double> bw;
  for (int i = 0; i < NB; ++i) {
    // cos(theta) on [-1, 1], or on [0, 1] over a ground.
    const double ct = GROUND ? 0.5 * (gx[static_cast<std::size_t>(i)] + 1.0) : gx[static_cast<std::size_t>(i)];
    // Mapping the nodes from [-1, 1] to [0, 1] halves the interval, so the weights are halved with
    // it. The clamp below keeps acos defined if ct is rounded past 1.
    const double wt = GROUND ? 0.5 * gw[static_cast<std::size_t>(i)] : gw[static_cast<std::size_t>(i)];
    const double th = std::acos(std::clamp(ct, -1.0, 1.0)) * 180.0 / PI;
    for (int j = 0; j < NP; ++j) {
      bal.push_back({th, 360.0 * j / NP});
      bw.push_back(wt * 2.0 * PI / NP);
    }
  }
  const int T = O.threads;
  // The mean gain of a field on the balance grid.
  auto mean = [&](const Fields& x, std::size_t first) {
    // FIRST is where the balance grid starts within the field's directions. The sum is divided by
    // the whole sphere, 4 pi, even over a ground, so the result compares directly with the
    // efficiency.
    double m = 0.0;
    for (std::size_t k = 0; k < bal.size(); ++k)
      m += bw[k] * (std::norm(x.eth[first + k]) + std::norm(x.eph[first + k]));
    return m * x.factor / out.input_power / (4.0 * PI);
  };
  Fields fl;
  std::string why;
  double balance = 0.0;
  if (A.ground.kind == Ground::Kind::real) {
    // The reported fraction over the real ground; the check, as the fixed-table analysis
    // makes it, with the perfect ground's field of the same currents.
    dirs.insert(dirs.end(), bal.begin(), bal.end());
    Status s = sum_fields(A, out.currents, dirs, T, fl, why);
    if (s != Status::ok) return failed(out, s, why);
    out.radiated_fraction = mean(fl, B0);
    Array pg = A;
    pg.ground = Ground{Ground::Kind::perfect, 1.0, 0.0};
    // A separate field with only the balance grid, hence offset 0 in its mean. It serves the check
    // alone; the reported gains come from fl.
    Fields fb;
    s = sum_fields(pg, out.currents, bal, T, fb, why);
    if (s != Status::ok) return failed(out, s, why);
    balance = mean(fb, 0);
  } else {
    dirs.insert(dirs.end(), bal.begin(), bal.end());
    const Status s = sum_fields(A, out.currents, dirs, T, fl, why);
    if (s != Status::ok) return failed(out, s, why);
    out.radiated_fraction = balance = mean(fl, B0);
  }
  const double G = fl.factor / out.input_power;
  auto gain = [&](std::size_t k) { return G * (std::norm(fl.eth[k]) + std::norm(fl.eph[k])); };
  // The result object may be reused between analyses, so its lists are emptied before anything is
  // appended.
  out.directions.clear();
  for (std::size_t k = 0; k < S0; ++k) {
    DirectionResult dr;
    dr.direction = O.directions[k];
    dr.e_theta = fl.eth[k];
    dr.e_phi = fl.eph[k];
    dr.gain_theta = G * std::norm(dr.e_theta);
    dr.gain_phi = G * std::norm(dr.e_phi);
    dr.gain = dr.gain_theta + dr.gain_phi;
    dr.below_horizon = fl.below[k] != 0;
    out.directions.push_back(dr);
  }
  out.has_sphere = O.sphere;
  out.gain.clear();
  out.cuts.clear();
  out.d = out.ddb = out.theta_max = out.phi_max = 0.0;
  out.cut_max = out.cut_theta_max = out.cut_phi_max = 0.0;
  if (O.sphere) {
    out.gain.resize(static_cast<std::size_t>(NTHETA) * NPHI);
    for (int i = 0; i < NTHETA; ++i)
      for (int j = 0; j < NPHI; ++j) {
        const std::size_t k = static_cast<std::size_t>(i) * NPHI + j;
        // Row 18 is theta 90, the horizon; rows beyond it lie under the ground and are given no
        // gain.
        const double g = GROUND && i > 18 ? 0.0 : gain(S0 + k);
        out.gain[k] = g;
        // The strict comparison keeps the first of equal maxima, the one with the smallest theta
        // and then phi.
        if (g > out.d) {
          out.d = g;
          out.theta_max = 5.0 * i;
          out.phi_max = 5.0 * j;
        }
      }
    out.ddb = 10.0 * std::log10(out.d);
    out.cuts.resize(static_cast<std::size_t>(3) * NCUT);
    const std::size_t C0 = S0 + static_cast<std::size_t>(NTHETA) * NPHI;
    for (int cc = 0; cc < 3; ++cc)
      for (int k = 0; k < NCUT; ++k) {
        const std::size_t q = static_cast<std::size_t>(cc) * NCUT + k;
        const Direction& d = dirs[C0 + q];
        const double g = GROUND && d.theta > 90.0 ? 0.0 : gain(C0 + q);
        out.cuts[q] = g;
        if (g > out.cut_max) {
          out.cut_max = g;
          out.cut_theta_max = d.theta;
          out.cut_phi_max = d.phi;
        }
      }
  }
  // Every result finite, then the balance.
  bool fin = std::isfinite(out.radiated_fraction) && std::isfinite(balance);
  // Finiteness is settled before the balance is compared, so that NaN gets its own message and not
  // one about power.
  for (const DirectionResult& dr : out.directions)
    fin = fin && std::isfinite(dr.gain) && finite_c(dr.e_theta) && finite_c(dr.e_phi);
  for (const double g : out.gain) fin = fin && std::isfinite(g);
  for (const double g : out.cuts) fin = fin && std::isfinite(g);
  std::string check;
  if (!fin)
    check = "finiteness check failed: the gains or fields are not all finite numbers";
  else if (!(std::fabs(balance - out.efficiency) <= BALANCE_TOL * out.efficiency)) {
    // The tolerance is relative: with an efficiency of 0.9, a balance from 0.891 to 0.909 passes.
    char b[320];
    std::snprintf(b, sizeof b,
                  "power balance check failed: the far field carries %.4G of the input power "
                  "where %s %.4G (within %.0f %%), so the input resistance and the gains are "
                  "wrong",
                  balance,
                  A.loads.empty() ? "a lossless array radiates"
                                  : "the input power less the loads' loss leaves",
                  out.efficiency, 100.0 * BALANCE_TOL);
    check = b;
  }
  if (!check.empty()) {
    // By default a failed check discards all results. With accept_unchecked the numbers stay in
    // OUT, but the status still says failed_check, so callers must look at it.
    if (!O.accept_unchecked) return failed(out, Status::failed_check, check);
    out.status = Status::failed_check;
    out.message = check;
  }
  return out.status;
}

}  // namespace korvelin::detail
