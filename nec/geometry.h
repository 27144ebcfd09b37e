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

// Builds the wires of a deck from its geometry cards, in order. Throws DeckError, naming
// FILE, the line and the card, for a malformed card or a structure past the limits of
// MODEL (MAX_SEGMENTS segments in all for the segment model, MAX_WIRES wires for the
// dipole model).
class GeometryBuilder {
 public:
  GeometryBuilder(const std::string& file, Model model);
  // Whether NAME is a card this builder takes.
  static bool takes(const std::string& name);
  void add(const GeometryCard& c);
  // At the GE card of line LINE: the wires, with Wire::first_segment numbered along each
  // tag. Throws DeckError for a structure without wires or a card left incomplete.
  std::vector<Wire> finish(int line);

 private:
  std::string file_;
  Model model_;
  std::vector<Wire> wires_;
  long segments_ = 0;
};

}  // namespace kvnec
