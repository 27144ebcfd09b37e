// NEC-2 card decks: the straight-wire subset, read into a plain description for one of the
// two models of the library, and written back.
//
// Model::SEGMENTS (the default of korvelin-nec): the wires as they are, cut into the segments
// of their GW cards (the centre of every NEC-2 segment carries a basis current), joined
// where they meet, each with its own radius, fed and loaded on any segment.
// Model::DIPOLE: one GW wire is one dipole. The segment count of the card does not enter the
// induced-EMF analysis (each dipole carries one sinusoidal current); it only decides which
// segment is the centre one, where sources and loads must sit.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvnec {

// Speed of light as NEC-2 engines take it, in metres per microsecond: the wavelength in
// metres is C_NEC / f(MHz).
inline constexpr double C_NEC = 299.8;

// The largest deck this program reads, and what it may ask for. Past any of them the deck is
// refused, so that memory and output stay bounded.
inline constexpr std::size_t MAX_DECK_BYTES = std::size_t{1} << 20;   // 1 MiB
inline constexpr int MAX_CARDS = 10000;          // cards (non-blank lines)
inline constexpr int MAX_WIRES = 60;             // GW cards: the dipoles of the analysis
inline constexpr int MAX_SEGMENTS = 8000;        // segment model: GW segments in all (the
                                                 // model solves for at most 8000 unknowns)
inline constexpr long MAX_SEGMENT_LOADS = 80000; // segment model: loads of segments, all LD
                                                 // cards together (each segment of a run one)
inline constexpr int MAX_FREQUENCIES = 100000;   // of the FR card
inline constexpr long MAX_DIRECTIONS = 100000;   // RP points, all RP cards together
inline constexpr long MAX_GAINS = 10000000;      // frequencies x RP points (segment model:
                                                 // and near-field points, all runs together)
inline constexpr int MAX_RUNS = 100;             // runs of a deck (segment model)

// A refused or malformed deck: the message names the file, the line, the card and why.
struct DeckError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The model a deck is read for: what it may hold and how it is analysed.
enum class Model { DIPOLE, SEGMENTS };

struct Wire {
  int tag = 0;
  int segments = 0;
  double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;   // end points, metres
  double radius = 0;                                      // metres
  int line = 0;                                           // line of its GW card
  double conductivity = 0;   // S/m, from LD 5 (segment model; 0: perfectly conducting)
  int conductivity_line = 0; // the LD card that gave it
  // NEC-2's number, among the segments of its tag in the order of the structure, of this
  // wire's first segment. A GW card gives one wire (first_segment 1); an arc, a helix or a
  // tapered wire (GA, GH, GC) one wire per segment, numbered on along the tag; copies of
  // GM, GX and GR with a tag increment of 0 continue the numbers of their tag.
  int first_segment = 1;
};

// A transmission line (TL) or a two-port network (NT) between two segments, as NEC-2
// defines them (segment model): the ports at the centres of the segments.
struct Network {
  enum Kind { TRANSMISSION_LINE, TWO_PORT } kind = TRANSMISSION_LINE;
  int wire1 = 0, segment1 = 0;   // 0-based wire, 1-based segment of that wire (port 1)
  int wire2 = 0, segment2 = 0;   // port 2
  double z0 = 0;                 // TL: characteristic impedance, ohm (> 0)
  bool crossed = false;          // TL: a negative Z0 on the card (the line is crossed)
  double length = 0;             // TL: metres; 0 on the card: the distance between the ports
  std::complex<double> shunt1, shunt2;   // TL: shunt admittances at ports 1 and 2, S
  std::complex<double> y11, y12, y22;    // NT: short-circuit admittances, S
  int line = 0;
};

// An incident plane wave (EX types 1 to 3, segment model): N_THETA x N_PHI directions of
// incidence, theta from THETA in steps of D_THETA, phi from PHI in steps of D_PHI (theta
// inner, as NEC-2 steps them), each one solve; 1 V/m peak.
struct PlaneWaveCard {
  int type = 1;                  // 1 linear, 2 right-hand elliptic, 3 left-hand elliptic
  int n_theta = 1, n_phi = 1;
  double theta = 0, phi = 0, eta = 0, d_theta = 0, d_phi = 0, axial_ratio = 0;   // degrees
  int line = 0;
};

// A near-field request (NE: electric, NH: magnetic; segment model): N1 x N2 x N3 points,
// rectangular (x, y, z from X0, Y0, Z0 in steps DX, DY, DZ, metres) or spherical (r, phi,
// theta in metres and degrees, as NEC-2 orders them); x (or r) varies fastest, then y (phi),
// then z (theta), as NEC-2 steps them.
struct NearFieldCard {
  bool magnetic = false;         // NH
  bool spherical = false;        // I1 = 1
  int n1 = 1, n2 = 1, n3 = 1;
  double c1 = 0, c2 = 0, c3 = 0, d1 = 0, d2 = 0, d3 = 0;
  int line = 0;
  // The points in metres, in the order NEC-2 prints them.
  std::vector<std::array<double, 3>> points() const;
};

// A symbol of an SY card (4nec2's convention): NAME = EXPRESSION, its value as evaluated.
struct Symbol {
  std::string name;
  std::string expression;
  double value = 0;
  int line = 0;
};

// A voltage source (EX type 0, or 5 in the segment model) on the centre segment of a wire,
// or on the base segment of a monopole (a vertical wire standing on the ground plane, GE 1);
// in the segment model on any segment.
struct Source {
  int wire = 0;                  // 0-based index into Deck::wires
  std::complex<double> volts;    // peak volts, as NEC-2 takes them
  int line = 0;
  bool base = false;             // on the segment at the ground plane
  int segment = 0;               // 1-based segment of the wire
};

// A lumped load (LD type 0, 1 or 4) on the centre segment of a wire; in the segment model
// on any one segment (a card over a run of segments gives one Load per segment), and also
// the distributed types 2 and 3, per metre, applied to a segment as NEC-2 applies them: the
// circuit of R, L and C each times the segment's length.
struct Load {
  enum Kind {
    SERIES_RLC = 0,
    PARALLEL_RLC = 1,
    SERIES_PER_METRE = 2,
    PARALLEL_PER_METRE = 3,
    IMPEDANCE = 4
  } kind = SERIES_RLC;
  int wire = 0;                  // 0-based index into Deck::wires
  double r = 0, l = 0, c = 0;    // ohm, henry, farad; IMPEDANCE: r + j l (ohm); types 2
                                 // and 3: per metre
  int line = 0;
  bool base = false;             // on the base segment of a monopole
  int segment = 0;               // 1-based segment of the wire
  double length = 0;             // of that segment, metres (types 2 and 3)
  // The impedance at f (MHz), as NEC-2 evaluates it: in a series circuit a zero L or R is
  // a short and a zero C is left out (a short); in a parallel one a zero value leaves its
  // element out (an open). Types 2 and 3: R, L and C each times LENGTH first.
  std::complex<double> impedance(double f_mhz) const;
};

struct Direction {
  double theta = 0, phi = 0;     // degrees
  bool sphere = false;           // from an RP card of the whole 5-degree sphere
};

// The ground of a deck, from its GN card: none (or GN -1) is free space; GN 1 a perfectly
// conducting plane z = 0; GN 0 and GN 2 a real ground of relative permittivity EPSE and
// conductivity SIG (S/m), which this program analyses with the currents over the perfect
// ground and the Fresnel reflection coefficients in the far field (whichever of NEC-2's two
// finite-ground methods the card names).
struct GroundCard {
  enum Kind { FREE, PERFECT, REAL } kind = FREE;
  int type = -1;                 // I1 of the GN card (-1 without one)
  double eps_r = 1.0, sigma = 0.0;
  int line = 0;                  // line of the GN card (0 without one)
};

struct Deck {
  Model model = Model::DIPOLE;         // the model the deck was read for
  std::vector<std::string> comments;   // text of the CM and CE cards
  std::vector<Wire> wires;
  std::vector<Source> sources;         // dipole model: at most one per wire; segment
                                       // model: at most one per segment
  std::vector<Load> loads;             // several on one wire add up
  std::vector<double> frequencies;     // MHz, in the order NEC-2 steps through them
  std::vector<Direction> directions;   // RP directions: phi outer, theta inner, as NEC-2
  int ge_flag = 0;                     // I1 of the GE card: -1, 0 or 1
  GroundCard ground;
  std::vector<std::string> warnings;   // likely mistakes that do not stop the analysis,
                                       // each "FILE:LINE: CARD card: why"
  // Segment model:
  std::vector<Network> networks;       // TL and NT cards in force for this run
  std::optional<PlaneWaveCard> plane_wave;   // EX 1 to 3 (then sources is empty)
  std::vector<NearFieldCard> near_fields;    // NE and NH cards of this run, in order
  // Cards read but not acted on (KH, WG, CP, PL, EK, PT, PQ, ...), each
  // "FILE:LINE: CARD card ignored: why"; korvelin-nec prints them on standard error.
  std::vector<std::string> notes;
  double z0 = 0;                       // the Z0 card's SWR reference, ohm (0: none)
  std::vector<Symbol> symbols;         // SY cards, in order
  int run = 1;                         // 1-based number of this run in its deck
  int run_line = 0;                    // the card that executes it (XQ, RP, NE, NH, or EN)
  double radius() const { return wires.empty() ? 0.0 : wires.front().radius; }
};

// Reads a deck from TEXT for MODEL; NAME is the file name used in messages. Throws DeckError
// for a card the model cannot represent, a malformed card, or a deck past the limits above.
// Cards are read in fixed columns when every value lies inside one field of the card's
// column layout and no field holds two, else as free-field values separated by blanks, tabs
// or commas (and free-field too when the fixed columns hold no valid values but the free
// fields do: GN  -1). A ' or ! ends a card (4nec2's end-of-card comments). SY cards define
// symbols (nec/symbols.h) for the numeric fields of later cards.
//
// For the segment model: at most MAX_SEGMENTS segments in all; EX 0 and 5 (both a voltage
// source) on any segment, one per segment; LD 0 to 4 on a segment or a run of segments
// (I2 the tag, I3 to I4 the run among that tag's segments; tag 0: absolute segment numbers;
// I3 = I4 = 0: every segment of the tag, or of the structure), loads on one segment adding
// in series; LD 5 (wire conductivity, S/m in F1) over whole wires only. Wires that cross or
// overlap without a junction are refused, naming both; over a ground a wire end on the plane
// needs GE 1 (its current then runs into its image) and no wire may reach below it.
Deck read_deck(std::string_view text, const std::string& name, Model model = Model::DIPOLE);

// Every run of a deck, in order, as NEC-2 executes them: an XQ, RP, NE or NH card runs the
// cards in force at that point (geometry, GN, FR, EX, LD, TL and NT), and consecutive such
// cards with no change between them are one run (their RP directions and near fields
// together). A deck with several runs gives several Decks; read_deck returns the first run
// of a deck with one, and refuses one with several. Refusals are all collected: the
// DeckError's message lists every refused card, one "FILE:LINE: CARD card: why" per line.
// SYMBOLS overrides the values of SY symbols of the deck by name (an unknown name is
// refused).
std::vector<Deck> read_runs(std::string_view text, const std::string& name,
                            Model model = Model::SEGMENTS,
                            const std::map<std::string, double>& symbols = {});

// The deck's SY symbols in order, evaluated (throws DeckError as read_runs does).
std::vector<Symbol> deck_symbols(std::string_view text, const std::string& name);

// The deck's text with the SY cards defining the symbols of VALUES set to those values
// (each card written as "SY NAME=VALUE" with 17 significant digits; the other assignments
// of a card of several, and its end-of-card comment, kept); every other line as it stands.
// Throws DeckError for a name the deck does not define.
std::string set_symbols(std::string_view text, const std::string& name,
                        const std::map<std::string, double>& values);

// The checks of the segment model (called by read_deck): crossings and the ground.
void check_segments(const Deck& deck, const std::string& name);

// Whether wire W stands on the ground plane as a monopole: vertical, one end on z = 0 and
// the other above, in a deck with a ground and GE 1 (NEC-2 then joins its current to its
// image). Its dipole is the wire with its image: twice as long, centred on the plane.
bool is_monopole(const Deck& deck, const Wire& w);

// One dipole of the deck at a frequency, in wavelengths as the analysis takes them:
// centre and the orientation vector U (the dipole runs from centre - U/4 to centre + U/4).
struct Dipole {
  double x, y, z, ux, uy, uz;
};
std::vector<Dipole> dipoles_at(const Deck& deck, double f_mhz);

// Where two wires of a deck meet, found on their axes (in metres).
struct WireContact {
  enum Kind {
    END_TO_END,       // an end of wire A on an end of wire B (within a thousandth of the
                      // shorter segment): one conductor bent or continued
    END_ON_INTERIOR,  // an end of A touches B between its ends (the wire surfaces meet): a
                      // T-junction
    CROSSING,         // the wires cross or overlap between their ends (their axes pass
                      // closer than the sum of the radii), with no end involved
  } kind = END_TO_END;
  int a = 0, b = 0;         // 0-based indices into the wires
  int end_a = 0, end_b = 0; // the end (1 or 2) of A, and of B for END_TO_END; else 0
  double distance = 0;      // between the axes at the contact, metres
  double along_b = 0;       // END_ON_INTERIOR, CROSSING: where on B, metres from its end 1
};

// Every contact between two of WIRES, pair by pair (B before A in the list, A in the order
// of the list); a pair gives at most one contact per end of A or B, END_TO_END before
// END_ON_INTERIOR, and CROSSING only when no end of the pair touches the other wire.
std::vector<WireContact> wire_contacts(const std::vector<Wire>& wires);

// The checks of the array model at every frequency of the deck: wire lengths and radius
// within the thin-wire limits, no two wires joined at an end and no wire end touching
// another wire (a T-junction: the dipole model cannot join wires), and over a ground every
// wire above the plane or a monopole on it, fed and loaded at its base. Throws DeckError
// naming the card. Wires that cross or overlap without an end touching are analysed as
// separate dipoles; WARNINGS (if given) receives a line on each such pair.
void check_model(const Deck& deck, const std::string& name,
                 std::vector<std::string>* warnings = nullptr);

// A KVINP array (lengths in wavelengths) written as a deck at C_NEC MHz, where a
// wavelength is one metre: each dipole a GW wire of SEGMENTS segments (odd), the radius
// 1E-4 wavelength, a source of 1 V on the centre of wire 1, and RP cards for the 5-degree
// sphere and the listed directions.
struct KvArray {
  std::string antenna, design;
  std::vector<Dipole> dipoles;
  std::vector<Direction> directions;
  std::string file;         // the KVINP read (for messages; may be empty)
  std::vector<int> lines;   // the line of each dipole's group in it (may be empty)
};
// Throws DeckError, naming the file and line of the dipole when known, for a dipole without
// length (the two ends of its wire would coincide) and, over a ground, for a dipole not
// wholly above the plane z = 0 (every point higher than the radius).
std::string write_deck(const KvArray& a, int segments);

// The same with another radius (wavelengths) and a source of VOLTS[k] on wire k + 1 for
// every non-zero entry (none given: 1 V on wire 1).
std::string write_deck(const KvArray& a, int segments, double radius,
                       const std::vector<std::complex<double>>& volts);

// The same over a ground: GE 1 and a GN card after the geometry (GN 1 for a perfect
// ground, GN 2 with EPSE and SIG for a real one; FREE writes none).
std::string write_deck(const KvArray& a, int segments, double radius,
                       const std::vector<std::complex<double>>& volts, const GroundCard& ground);

// Reads a KVINP (TEXT, named NAME in messages) with the program's own reader. Throws
// DeckError with its message when the reader refuses it.
KvArray read_kvinp(std::string_view text, const std::string& name);

// A KVINP for a deck at its first frequency: the wires as dipoles in wavelengths, the RP
// directions other than whole-sphere ones (at most 10). Throws DeckError when the deck has
// loads, no source of 1 V on wire 1 alone, or more directions. NOTES receives what the
// KVINP cannot carry and is left out (another radius, further frequencies).
std::string write_kvinp(const Deck& deck, const std::string& name, std::string& notes);

}  // namespace kvnec
