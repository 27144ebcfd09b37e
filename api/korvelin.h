// KORVELIN C++ API: the analysis of an array of thin-wire dipoles as a library.
//
// An Array describes the dipoles (centre and orientation vector, in wavelengths or in
// metres at a frequency), the generators feeding them, the lumped loads at their centres
// and the wire radius. Analyser::analyse() (or the free function analyse()) returns a
// Result holding values: the impedance matrix, the currents, the driving-point impedance,
// SWR and power of every feed, and the gains and fields at listed directions, optionally
// with the whole 5-degree sphere (directivity, its direction, the 37 x 73 grid) and the
// three main-plane cuts. sweep() repeats the analysis over a list of frequencies.
//
// Failures are never reported by exiting or by exceptions: every Result carries a Status
// and a message (Result::ok()). Only std::bad_alloc can escape, when memory runs out.
//
// Self-checks: every analysis runs the checks of the korvelin program, and a result that
// fails one is never ok (Status::failed_check, the message naming the check):
//   - reach: every node within 400 shortest segments of the origin in each coordinate
//     (farther out single precision no longer holds the segments; move the origin);
//   - finiteness: the matrix, the currents, the gains and the fields are finite numbers;
//   - power balance: the far field's power integrated over the sphere (the upper
//     hemisphere over a ground), divided by the input power, lies within 1 % of the
//     efficiency (1 without loads); otherwise rounding has eaten the input resistance, as
//     for electrically short dipoles or wires a few radii apart. It runs with or without
//     Options::sphere, on a grid fitted to the array's size (see radiated_fraction).
// Two dipoles on one wire have no solution (Status::no_solution), as in the program, and
// directions must lie within -360 .. 360 degrees (Status::bad_argument). A caller that
// wants the values anyway sets Options::accept_unchecked: the Result then keeps them,
// with the status failed_check and the message, and must not be taken for a success.
//
// Re-entrancy: the analysis keeps no global state. Each Analyser owns its work tables;
// analyses on different Analyser objects may run concurrently on different threads (one
// Analyser must not be used by two threads at once). The free functions analyse() and
// sweep() use a fresh Analyser per call (about half a megabyte of tables, cleared, so a
// loop over many small analyses is faster with one Analyser and one Result reused) and
// may be called from any thread. read_kvinp() is serialised internally and may be called
// from any thread too. Options::threads tells how many threads one analysis may use.
//
// Numbers: the engine computes in single precision (the complex impedances, currents and
// fields, the gains); the Result holds those values widened exactly to double. An array
// given exactly as a KVINP file describes it (wavelength units, dipole 1 fed with 1 V, no
// loads, radius 1E-4 wavelength) gives bit for bit the impedances, currents, ZINP, PINP,
// directivity, sphere and cuts that the korvelin program computes and prints.
//
// Accuracy of the dipole model (Model::dipole, the default for an Array): the mutual
// impedances are the closed-form induced-EMF values for a sinusoidal current on each dipole
// (one basis function per dipole, two segments). That assumption is good for thin dipoles
// near half a wavelength long (resonant elements, short Yagis, broadside and end-fire arrays
// of them) and is what limits the accuracy: the current shape cannot adapt to the
// neighbours or the loads. Measured against the segment model and the NEC-2 engine
// (docs/validation.md, parts (c) and (e)): half-wave dipoles 6 to 9 % low in |Z| at radius
// 1E-5 to 1E-4 wavelength, 16 % at 1E-3, 34 % at 4.25E-3; gains within 0.3 dB for arrays of
// few parasitic elements but 0.5 to 1.6 dB low for long Yagis; a 0.9-wavelength dipole 30 %
// off, elements 0.05 wavelength apart 11 %. Result::warnings says when an array lies there;
// Model::segments (below) is the accurate model.
//
// Units: the engine works in wavelengths. Units::metres arrays are converted with the
// wavelength CLIGHT / frequency_mhz = 299.792458 / frequency_mhz metres (values rounded once to single precision).
//
// Indices: dipoles are numbered from 0 in this API (Feed::dipole, Load::dipole, the rows of
// Result::z). Messages name a dipole by its number as the korvelin report does (from 1)
// and give the index in brackets.
#pragma once

#include <array>
#include <complex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin {

using complex = std::complex<double>;

// The speed of light as the wavelength in metres times the frequency in MHz: the one
// constant of every conversion of lengths in metres here and in the Python module (whose
// korvelin.C_MPS is this times 1E6). NEC-2 decks keep the 299.8 that format defines.
inline constexpr double CLIGHT = 299.792458;

// A point or a vector in space.
struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

// Length unit of an Array's coordinates and radius.
enum class Units {
  wavelengths,   // as in KVINP; the analysis is then the same at every frequency
  metres         // needs Array::frequency_mhz
};

// One dipole: its centre (the feed point) and its orientation vector U, in the array's
// units. As in KVINP, the dipole runs straight from centre - U/4 to centre + U/4, so it is
// |U|/2 long: in wavelengths a unit vector is a half-wave dipole.
struct Dipole {
  Vec3 centre;
  Vec3 orientation;

  // A dipole of the given length (in the array's units) along the direction AXIS (any
  // non-zero length): orientation = 2 * length * AXIS / |AXIS|.
  static Dipole along(Vec3 centre, Vec3 axis, double length);
};

// A generator at a dipole's centre: a complex voltage (peak value, volts).
struct Feed {
  int dipole = 0;
  complex voltage{1.0, 0.0};
};

// A lumped load in series at a dipole's centre: either a fixed impedance in ohms, or a
// series R-L-C evaluated at the analysis frequency, Z = R + j(wL - 1/(wC)), w = 2 pi f; a
// capacitance of 0 means no capacitor (a short), an inductance of 0 no inductor. Loads on
// the same dipole add in series. Build one with Load::impedance or Load::series_rlc.
struct Load {
  enum class Kind { impedance, series_rlc };
  int dipole = 0;
  Kind kind = Kind::impedance;
  complex z{0.0, 0.0};   // Kind::impedance, ohms
  double r = 0.0;        // Kind::series_rlc: ohms,
  double l = 0.0;        //   henries,
  double c = 0.0;        //   farads (0: none)

  static Load impedance(int dipole, complex z);
  static Load series_rlc(int dipole, double r, double l, double c);
};

// The medium below the array: free space (no ground, the default), or the plane z = 0,
// perfectly conducting or real. Over a ground every dipole must lie above the plane (every
// point of its wire higher than the wire radius), except a vertical dipole whose centre is
// on the plane: that is a monopole of half its length fed against the plane (its image is
// its lower half), so its driving-point impedance is half the free-space dipole's. Anything
// else is refused (Status::bad_argument) naming the dipole.
//
// The model. A perfect ground is exact by images: each dipole has a mirror image whose
// current runs the same way along z and the opposite way across, and the mutual impedance
// of dipoles i and j is Z(i, j) + Z(i, image of j); the field above the plane is the field
// of the dipoles and their images. A real ground (relative permittivity eps_r,
// conductivity sigma, at the analysis frequency) is taken as the simple codes take it: the
// impedances and currents are those over the perfect ground, and in the far field the
// image field is weighted by the Fresnel reflection coefficients of the plane for
// vertical (theta component) and horizontal (phi component) polarization at each
// elevation. The gains are relative to the input power, so they include the power the
// ground absorbs; Result::radiated_fraction reports what reaches the far field. The model
// is weak where the ground changes the currents: antennas lower than about 0.2 wavelength,
// above all over poor ground, where the true impedance departs from the perfect-ground one
// and the near-field ground loss is not counted; no surface wave. Low down it fails: the
// perfect image drives the input resistance towards zero while the real ground's weaker
// reflection leaves the far field standing, so the gains come out too high (a horizontal
// half-wave dipole 0.05 wavelength over average ground: 10 dB; at 0.1 wavelength: 4 dB)
// and radiated_fraction comes near 1 or above it over a lossy ground, the sign to look for.
struct Ground {
  enum class Kind {
    free_space,   // no ground
    perfect,      // perfectly conducting plane z = 0
    real          // plane z = 0 of relative permittivity eps_r and conductivity sigma
  };
  Kind kind = Kind::free_space;
  double eps_r = 1.0;    // Kind::real: relative permittivity (>= 1)
  double sigma = 0.0;    // Kind::real: conductivity, S/m (>= 0); needs Array::frequency_mhz
};

// The array to analyse.
struct Array {
  std::vector<Dipole> dipoles;   // 1 to 10000 (above 60: api/large.h, detail::analyse_large)
  Units units = Units::wavelengths;
  // Frequency in MHz. Needed for Units::metres and for R-L-C loads. For a wavelength array
  // in sweep(), the frequency at which its dimensions are wavelengths.
  double frequency_mhz = 0.0;
  double radius = 1.0E-4;        // wire radius, in the array's units
  // Generators; empty: 1 V on dipole 0 (every other dipole closed), as KVINP. A dipole
  // appears at most once. Dipoles without a feed are closed at the centre (or loaded).
  std::vector<Feed> feeds;
  std::vector<Load> loads;
  Ground ground;
};

// The two models of the library.
//   dipole    one sinusoidal current per dipole, closed-form induced-EMF impedances in single
//             precision: the batch program's model, bit for bit; for Arrays only.
//   segments  every wire cut into segments carrying piecewise-sinusoidal basis currents
//             (two segments per basis, also across junctions), Galerkin testing, double
//             precision: any length and thickness within the thin-wire limits, joined wires,
//             feeds and loads anywhere. docs/segment-model.md derives it; docs/validation.md
//             compares both models with the NEC-2 engine and with measurements.
enum class Model { dipole, segments };

// A straight wire of a WireStructure, between its end points a and b (the structure's
// units). radius 0 takes WireStructure::radius; segments 0 cuts it into pieces of about
// Options::segment_length (at least two). conductivity 0 takes WireStructure::conductivity
// (S/m). segment_centres (with a segment count) puts the nodes at the centres of SEGMENTS
// equal pieces, as a NEC-2 deck's segments have them: every such centre then carries a basis,
// at position (k - 0.5) / segments for piece k, and feeds and loads must sit at those centres.
struct Wire {
  Vec3 a, b;
  double radius = 0.0;
  int segments = 0;
  double conductivity = 0.0;
  bool segment_centres = false;
};

// A voltage generator or a lumped load on a wire at POSITION, the fraction of its length from
// a (0 and 1 are its ends: a feed at the base of a wire standing on a ground plane, or where
// two wires meet). The segmentation puts a basis centre there. A feed's voltage drives
// current along the wire from a to b.
struct WireFeed {
  int wire = 0;
  double position = 0.5;
  complex voltage{1.0, 0.0};
};

struct WireLoad {
  enum class Kind { impedance, series_rlc, parallel_rlc };
  int wire = 0;
  double position = 0.5;
  Kind kind = Kind::impedance;
  complex z{0.0, 0.0};     // Kind::impedance, ohms
  double r = 0.0, l = 0.0, c = 0.0;   // ohms, henries, farads; series: a zero C is a short,
                                      // parallel: a zero value leaves its element out
};

// A structure of straight wires for Model::segments. Wire ends that coincide (within a
// thousandth of a segment) are joined; an end on another wire's interior joins that wire
// there; wires that cross or touch elsewhere are refused, naming both. Over a ground, a wire
// end on the plane z = 0 is joined to its image (a monopole, a wire run to ground).
// A two-port network between two points of a WireStructure, as NEC-2's TL and NT cards
// define them. Each port is a gap at a basis centre of a wire (the segmentation puts one at
// POSITION): the port voltage is the gap's, the port current the wire's current there,
// flowing from a to b. A feed at a port drives the network and the wire in parallel; its
// FeedResult::current is then the current the generator delivers (the wire's plus the
// network's), as NEC-2 reports it. Ports of several networks on one basis share its voltage.
// Result::loss_power includes what the networks dissipate (their shunt conductances), and
// Result::z is left empty: the wires' matrix alone would give port matrices without them.
struct WireNetwork {
  enum class Kind {
    transmission_line,   // lossless line of z0, length, velocity_factor
    admittance           // short-circuit admittance matrix y11, y12 (= y21), y22
  };
  Kind kind = Kind::transmission_line;
  int wire1 = 0;
  double position1 = 0.5;
  int wire2 = 0;
  double position2 = 0.5;
  double z0 = 50.0;                // ohms (> 0)
  double length = 0.0;             // the structure's units; 0: the distance between the ports
  double velocity_factor = 1.0;    // (0, 1]
  bool crossed = false;            // conductors swapped at port 2 (NEC-2's negative Z0)
  complex shunt1{0.0, 0.0}, shunt2{0.0, 0.0};   // admittances across the line's ends, S
  complex y11{0.0, 0.0}, y12{0.0, 0.0}, y22{0.0, 0.0};   // Kind::admittance, S
};

// An incident plane wave (NEC-2's EX types 1 to 3) exciting the structure instead of feeds.
// It arrives from the direction (theta, phi) (it travels towards -r of that direction);
// eta is the angle from the theta unit vector to its electric field (or the ellipse's major
// axis), in the sense NEC-2's EX card defines (degrees); amplitude is the peak field in V per
// unit of the structure's length (V/m in metres). Elliptic waves have the major axis at eta
// and axial_ratio minor over major (right: right-hand rotation, NEC-2's EX 2; left: EX 3).
struct PlaneWave {
  enum class Polarisation { linear, right, left };
  double theta = 0.0, phi = 0.0, eta = 0.0;   // degrees
  Polarisation polarisation = Polarisation::linear;
  double axial_ratio = 0.0;
  double amplitude = 1.0;
};

struct WireStructure {
  std::vector<Wire> wires;
  Units units = Units::wavelengths;
  double frequency_mhz = 0.0;     // needed for metres, R-L-C loads, conductivity, real ground
  double radius = 1.0E-4;         // default wire radius, in the structure's units
  std::vector<WireFeed> feeds;    // empty: 1 V at the centre of wire 0
  std::vector<WireLoad> loads;
  // Conductivity of the wires, S/m (the skin-effect resistance and internal inductance per
  // unit length, (1 + j) sqrt(w mu0 / (2 sigma)) / (2 pi radius)); 0: perfectly conducting.
  double conductivity = 0.0;
  Ground ground;
  std::vector<WireNetwork> networks;
  // With a plane wave the structure has no feeds (feeds must be empty): Result::feeds is
  // empty, the currents are those the wave induces, and the gains of Result (directions,
  // sphere, cuts) hold the bistatic scattering cross-section over the wavelength squared,
  // sigma / lambda^2 = 4 pi |r E_scattered|^2 / (lambda^2 |E_incident|^2), split in its
  // theta and phi parts as the gains are (|E_incident|^2 is amplitude^2 (1 + axial_ratio^2)
  // for an elliptic wave). Result::input_power is then the power the wave gives up to the
  // structure (0.5 Re sum conj(I) V over the bases), and the power balance is the optical
  // theorem: radiated_fraction, the scattered power over it, must equal the efficiency
  // within 1 %. Over a ground the wave arrives from above the horizon and the reflected wave
  // is that of a perfect plane (the currents are those over a perfect plane).
  std::optional<PlaneWave> plane_wave;
};

// A direction: polar angle theta from +z and azimuth phi from +x, degrees.
struct Direction {
  double theta = 0.0, phi = 0.0;
};

// What to compute besides the matrix, the currents and the feeds.
struct Options {
  bool sphere = true;                 // the 37 x 73 sphere, D and its direction, the cuts
  std::vector<Direction> directions;  // gains and fields at these directions
  double z0 = 50.0;                   // reference impedance of the SWR, ohms (> 0)
  // Threads one analysis may use for its matrix fill and pattern samplings, from the
  // process-wide pool that korvelin uses (sized by the processors this process may run on,
  // or by the environment variable KORVELIN_THREADS): 0, the pool for arrays of 12 dipoles
  // or more; 1, only the calling thread (right for a caller that runs many analyses at once
  // on threads of its own); N, up to N. Every value gives the same results bit for bit.
  int threads = 0;
  // Model of an Array's analysis (a WireStructure is always analysed by segments).
  Model model = Model::dipole;
  // Model::segments: the length of automatic segments, wavelengths (docs/validation.md
  // shows the convergence), and the segments per dipole of an Array (0: automatic; an odd
  // count puts the NEC-2 segment centres on basis centres, an even one a node at the centre).
  double segment_length = 0.05;
  int segments_per_dipole = 0;
  // Model::segments: keep the impedance matrix in Result::z (16 n^2 bytes).
  bool keep_matrix = true;
  // A result that fails a self-check keeps its values (status failed_check, not ok);
  // otherwise it is emptied like every other failure.
  bool accept_unchecked = false;
  // Model::segments: points at which to compute the near field, in the structure's units.
  std::vector<Vec3> near_field_points{};
};

enum class Status {
  ok = 0,
  bad_argument,   // an Array or Options value out of range (count, index, non-finite, ...)
  unsupported,    // a valid request this version does not analyse
  thin_wire,      // a dipole breaks the thin-wire limits of the kernel
  no_solution,    // the matrix is singular, or the input power is not positive
  failed_check    // a self-check failed (the message names it): the result is not to be
                  // trusted; its values are kept only with Options::accept_unchecked
};

// Name of a status ("ok", "bad_argument", ...).
const char* status_name(Status s);

// A fed dipole.
struct FeedResult {
  int dipole = 0;       // the dipole (a WireStructure's feeds: the wire)
  complex voltage;      // as given (rounded to single precision, as the engine uses it)
  complex current;      // the dipole's centre current, A
  complex impedance;    // driving-point impedance voltage / current, ohms
  double swr = 0.0;     // against Options::z0
  double power = 0.0;   // input power 0.5 Re(V conj(I)), W
  // The unknown the feed drives (its row of Result::z and entry of Result::currents: the
  // dipole with Model::dipole, a basis current with Model::segments), and the sign of that
  // unknown's current along the fed wire: current == sign * currents[unknown]. A port
  // matrix over the feeds is the inverse of the feeds' block of the inverse of z, each
  // entry times the two signs.
  int unknown = 0;
  double sign = 1.0;
};

// Gains and field at a listed direction.
struct DirectionResult {
  Direction direction;
  double gain = 0.0;                  // gain_theta + gain_phi (linear, see Result::gain)
  double gain_theta = 0.0, gain_phi = 0.0;
  // Far field components r E_theta, r E_phi with the factor exp(-j k r)/r left out, r in
  // wavelengths (volts for the feed voltages given).
  complex e_theta, e_phi;
  bool below_horizon = false;         // over a ground: below the plane (no field there)
};

inline constexpr int NTHETA = 37;    // sphere grid: theta = 0, 5, ..., 180
inline constexpr int NPHI = 73;      //              phi = 0, 5, ..., 360
inline constexpr int NCUT = 361;     // cut points, 1 degree apart

// The near field at a point (Model::segments, Options::near_field_points): the total field
// of the structure's currents (with their images over a ground; over a real ground those
// of a perfect one); with a plane wave the scattered field alone, as NEC-2 gives it (add
// the incident wave for the total). E in V and H in A per unit of the structure's length
// (V/m and A/m in metres), peak complex amplitudes.
struct NearField {
  Vec3 point;
  complex ex, ey, ez;
  complex hx, hy, hz;
};

// The current along one segment of the segment model: at its two ends and its centre,
// flowing from start to end (A), positions in the structure's units.
struct SegmentCurrent {
  int wire = 0;
  Vec3 start, centre, end;
  complex i_start, i_centre, i_end;
};

struct Result {
  Status status = Status::ok;
  std::string message;   // empty when ok; else what failed, naming the dipole if one did
  // Model::dipole: where the array lies outside the region in which the dipole model agrees
  // with the segment model (gain within 0.5 dB, impedance within 10 %, docs/validation.md
  // part (e)), one sentence per reason, each naming the segment model as the one to use.
  // The result is still ok: the warnings say how far to trust it.
  std::vector<std::string> warnings;
  bool ok() const { return status == Status::ok; }

  double frequency_mhz = 0.0;   // of the analysis (0 for a wavelength array without one)
  Model model = Model::dipole;
  // The unknowns: with Model::dipole the dipoles; with Model::segments the basis currents
  // (z, currents, loads and load_power are then per basis; an Array's FeedResult::dipole
  // still names the dipole).
  int n = 0;

  // Impedance matrix, n x n row after row (z[i * n + j]), ohms, with the loads on its
  // diagonal as the system was solved.
  std::vector<complex> z;
  std::vector<complex> currents;   // centre current of every dipole, A
  std::vector<complex> loads;      // load impedance of every dipole at the frequency, ohms
  std::vector<double> load_power;  // power dissipated in every dipole's load, W
  std::vector<FeedResult> feeds;   // one per feed, in the order given

  complex zinp;                 // 1 / sum(conj(V) I): the report's ZINP (1 V on one dipole:
                                // that dipole's impedance)
  double input_power = 0.0;     // total input power of the generators, W (the report's PINP)
  double loss_power = 0.0;      // sum of load_power, W
  double radiated_power = 0.0;  // input_power - loss_power, W
  double efficiency = 0.0;      // radiated_power / input_power

  // Gains are power gains against an isotropic radiator fed with the same total input
  // power, linear; without loads they are the directive gains.
  std::vector<DirectionResult> directions;   // one per Options::directions entry

  // Over a ground only the upper half-space radiates: the grid rows theta > 90, the cut
  // points and the directions below the horizon are zero.
  bool hemisphere = false;

  // The gains integrated over the sphere (the upper hemisphere over a ground) and divided
  // by 4 pi: the radiated power over the input power, the figure of the power balance. It
  // equals the efficiency without a ground or over a perfect one; over a real ground it
  // is lower by the ground loss. Always computed, with or without the sphere: in free
  // space with the sphere on the 5-degree grid by the Clenshaw-Curtis rule in cos(theta)
  // where that grid resolves the pattern (arrays up to about 3 wavelengths across, within
  // about 1E-5); otherwise, and over a ground, on a grid fitted to the array's size
  // (Gauss-Legendre in cos(theta), about k a + 3 + (k a)^(1/3) nodes for an array of
  // radius a, and 2 k rho sin(theta) + 4 + 2 (2 k rho sin(theta))^(1/3) azimuths per row,
  // rho its distance from the vertical axis; within about 1E-4). Over a real ground of
  // permittivity near 1 the reflection coefficients make the figure less accurate.
  double radiated_fraction = 0.0;

  // With Options::sphere only (else empty / zero):
  bool has_sphere = false;
  std::vector<double> gain;     // 37 x 73, gain[i * NPHI + j] at theta = 5 i, phi = 5 j
  double d = 0.0;               // largest gain of the grid (the report's D)
  double ddb = 0.0;             // 10 log10 d
  double theta_max = 0.0, phi_max = 0.0;   // its direction (first in scan order), degrees
  // Cuts, 3 x 361, cuts[c * NCUT + k]: c = 0 the xy plane (theta 90, phi = k); c = 1 the
  // yz plane (k = 0..180: phi 90, theta = k; k = 180..360: phi 270, theta = 360 - k);
  // c = 2 the xz plane (the same with phi 0 and 180). Gains as above.
  std::vector<double> cuts;
  double cut_max = 0.0;         // largest gain along the cuts
  double cut_theta_max = 0.0, cut_phi_max = 0.0;   // where (first in the order of the
                                                   // sweeps: xy, yz, xz)

  // Model::segments: the current on every segment, wire after wire from a to b.
  std::vector<SegmentCurrent> segment_currents;
  // Model::segments: reciprocal condition estimate of the impedance matrix.
  double rcond = 0.0;
  // Model::segments: one per Options::near_field_points entry.
  std::vector<NearField> near_fields;

  complex zij(int i, int j) const { return z[static_cast<std::size_t>(i) * n + j]; }
  double gain_at(int i, int j) const { return gain[static_cast<std::size_t>(i) * NPHI + j]; }
  double cut(int c, int k) const { return cuts[static_cast<std::size_t>(c) * NCUT + k]; }
};

// The work tables of analyses; reusing one Analyser (and one Result) avoids allocating
// anything per analysis once the Result's vectors have grown.
class Analyser {
 public:
  Analyser();
  ~Analyser();
  Analyser(Analyser&&) noexcept;
  Analyser& operator=(Analyser&&) noexcept;
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  Result analyse(const Array& array, const Options& options = {});
  // The same into OUT, reusing its storage; returns OUT.status.
  Status analyse(const Array& array, const Options& options, Result& out);
  // The analysis at every frequency (MHz) of FREQUENCIES, in order: a metres array as it
  // is, a wavelength array scaled from its frequency_mhz (which must be set).
  std::vector<Result> sweep(const Array& array, std::span<const double> frequencies_mhz,
                            const Options& options = {});

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

Result analyse(const Array& array, const Options& options = {});
std::vector<Result> sweep(const Array& array, std::span<const double> frequencies_mhz,
                          const Options& options = {});

// Arcs and helices cut into straight wires of one segment each, as NEC-2 cuts them (its GA
// and GH cards); consecutive wires share their ends and are joined. arc: centre at the
// origin in the xz plane, RADIUS, from angle A1 to A2 (degrees from +x towards +z), SEGMENTS
// wires. helix: along +z from z = 0 to LENGTH, TURN_SPACING per turn, radius growing linearly
// from R_START to R_END, starting on +x, SEGMENTS wires.
std::vector<Wire> arc(int segments, double radius, double a1_deg, double a2_deg,
                      double wire_radius);
std::vector<Wire> helix(int segments, double turn_spacing, double length, double r_start,
                        double r_end, double wire_radius);

// The segment model's analysis of a wire structure; the sweep as Analyser::sweep.
Result analyse(const WireStructure& structure, const Options& options = {});
std::vector<Result> sweep(const WireStructure& structure, std::span<const double> frequencies_mhz,
                          const Options& options = {});

// Many designs at once: the analysis of every array, result K for ARRAYS[K], on up to
// THREADS threads of its own (0: as many as the process-wide pool has, see
// Options::threads), each with its own Analyser and each analysis on its thread only.
// The results are those of analyse() one after the other, bit for bit.
std::vector<Result> analyse_all(std::span<const Array> arrays, const Options& options = {},
                                int threads = 0);

// Standing-wave ratio of an impedance Z against Z0 (infinity when |reflection| >= 1).
double swr(complex z, double z0);

// An array description file (KVINP).
struct Kvinp {
  Status status = Status::ok;
  std::string message;          // on failure: the file, the line and what was expected
  bool ok() const { return status == Status::ok; }
  std::string antenna;          // the name (6 characters, trailing blanks removed)
  std::string design;           // the design text (trailing blanks removed)
  Array array;                  // wavelength units, dipole 0 fed with 1 V, radius 1E-4
  std::vector<Direction> directions;   // the isolated directions
};

// Reads a KVINP file as the korvelin program does (Status::bad_argument on failure, the
// message naming the file): a regular file of at most 1 MiB only; a directory, a pipe, a
// device or a larger file is refused before anything is read.
Kvinp read_kvinp(const std::string& path);

}  // namespace korvelin
