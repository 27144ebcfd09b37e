// The geometry section of a NEC-2 deck: the cards from CE to GE that build the structure
// (GW, GA, GH, GC, GM, GX, GR, GS), applied one by one to a list of straight wires.
#pragma once

#include <string>
#include <vector>

#include "nec/deck.h"

namespace kvnec {

// One geometry card, its values as NEC-2 numbers them (I1..I4, F1..F7).
struct GeometryCard {
  std::string name;   // two upper-case letters
  int line = 0;
  int i[4] = {0, 0, 0, 0};
  double f[7] = {0, 0, 0, 0, 0, 0, 0};
};

// Builds the wires of a deck from its geometry cards, in order, as NEC-2 builds its
// segments:
//   GW  a straight wire of I2 segments (one Wire); with radius 0 its segments are tapered
//       by the GC card that must follow (one Wire per segment: F1 the ratio of each
//       segment's length to the one before, F2 and F3 the radii of the first and last
//       segment, each radius the one before times a constant ratio);
//   GA  an arc of I2 segments in the x-z plane about the origin: radius F1, from F2 to F3
//       degrees (measured from x towards z), wire radius F4;
//   GH  a helix along z from z = 0, I2 segments: turn spacing F1, axial length |F2| (F2 < 0
//       a left-handed helix), radii F3 (x) and F4 (y) at z = 0, F5 and F6 at the far end
//       (F4 = 0 is F3 when F5 = F3; else F6 = 0 is F5), wire radius F7;
//       GA and GH give one Wire per segment, consecutive ones sharing their ends;
//   GM  rotates about x, y and z by F1, F2, F3 degrees, then translates by F4, F5, F6, the
//       wires from the first one of tag ITS = F7 (0: all) to the end; I2 = NRPT > 0 leaves
//       them and adds NRPT copies, each one moved from the one before, with the tags
//       incremented by I1 each time (0: the wires move in place);
//   GX  reflects the structure in the plane z = 0, then y = 0, then x = 0, where the digits
//       of I2 (hundreds x, tens y, units z) are not 0; the copy of each reflection carries
//       tags incremented by I1, then 2 I1, then 4 I1;
//   GR  rotates copies about z: I2 copies in all, each 360/I2 degrees on from the one
//       before, tags incremented by I1 from the one before;
//   GS  scales coordinates and radii by F1.
// Tags of 0 stay 0 under every increment. Throws DeckError, naming FILE, the line and the
// card, for a malformed card or a structure past the limits of MODEL (MAX_SEGMENTS
// segments in all for the segment model, MAX_WIRES wires for the dipole model), checked
// before anything is added. The dipole model takes straight wires only: it refuses GA, GH
// and GC (and a GW of radius 0).
class GeometryBuilder {
 public:
  GeometryBuilder(const std::string& file, Model model);
  // Whether NAME is a card this builder takes.
  static bool takes(const std::string& name);
  void add(const GeometryCard& c);
  // At the GE card of line LINE: the wires, with Wire::first_segment numbered along each
  // tag. Throws DeckError for a structure without wires or a card left incomplete.
  std::vector<Wire> finish(int line);

  void split_crossings();

 private:
  // Refuses card C unless NEW_WIRES more wires of NEW_SEGMENTS segments fit in the model.
  void room(const GeometryCard& c, long long new_wires, long long new_segments) const;
  // Refuses card C if a wire from index FROM on has coordinates that are not finite, no
  // length or no radius.
  void check_wires(const GeometryCard& c, std::size_t from) const;
  void wire(const GeometryCard& c);
  void taper(const GeometryCard& c);
  void arc(const GeometryCard& c);
  void helix(const GeometryCard& c);
  void move(const GeometryCard& c);
  void reflect(const GeometryCard& c);
  void rotate(const GeometryCard& c);

  std::string file_;
  Model model_;
  std::vector<Wire> wires_;
  long segments_ = 0;
  bool tapered_ = false;   // the last wire is a GW of radius 0 waiting for its GC card
  Wire taper_;             // that wire
};

}  // namespace kvnec
