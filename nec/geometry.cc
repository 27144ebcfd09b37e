#include "nec/geometry.h"

#include <map>
#include <sstream>

namespace kvnec {

namespace {

[[noreturn]] void refuse(const std::string& file, int line, const std::string& card,
                         const std::string& why) {
  std::ostringstream m;
  m << file << ":" << line << ": " << card << " card: " << why;
  throw DeckError(m.str());
}

}  // namespace

GeometryBuilder::GeometryBuilder(const std::string& file, Model model)
    : file_(file), model_(model) {}

bool GeometryBuilder::takes(const std::string& name) { return name == "GW" || name == "GS"; }

void GeometryBuilder::add(const GeometryCard& c) {
  const std::string& cn = c.name;
  const int line = c.line;
  const bool SEG = model_ == Model::SEGMENTS;
  if (cn == "GW") {
    Wire w;
    w.tag = c.i[0];
    w.segments = c.i[1];
    w.x1 = c.f[0]; w.y1 = c.f[1]; w.z1 = c.f[2];
    w.x2 = c.f[3]; w.y2 = c.f[4]; w.z2 = c.f[5];
    w.radius = c.f[6];
    w.line = line;
    if (w.segments < 1 || w.segments > 10000)
      refuse(file_, line, cn, "the segment count I2 must be from 1 to 10000");
    if (w.radius == 0.0)
      refuse(file_, line, cn, "a radius of 0 asks for a tapered wire (GC), which is not supported");
    if (w.radius < 0.0) refuse(file_, line, cn, "the radius F7 must be positive");
    if (w.x1 == w.x2 && w.y1 == w.y2 && w.z1 == w.z2)
      refuse(file_, line, cn, "the wire has no length (both ends coincide)");
    if (SEG && segments_ + w.segments > MAX_SEGMENTS)
      refuse(file_, line, cn,
             "more than " + std::to_string(MAX_SEGMENTS) +
                 " segments in all; the segment model takes at most " +
                 std::to_string(MAX_SEGMENTS) + " unknowns");
    if (!SEG && wires_.size() >= static_cast<std::size_t>(MAX_WIRES))
      refuse(file_, line, cn,
             "more than " + std::to_string(MAX_WIRES) + " wires; the analysis takes at most " +
                 std::to_string(MAX_WIRES) + " dipoles");
    segments_ += w.segments;
    wires_.push_back(w);
    return;
  }
  if (cn == "GS") {
    const double k = c.f[0];
    if (!(k > 0.0)) refuse(file_, line, cn, "the scale factor F1 must be positive");
    for (Wire& w : wires_) {
      w.x1 *= k; w.y1 *= k; w.z1 *= k; w.x2 *= k; w.y2 *= k; w.z2 *= k;
      w.radius *= k;
    }
    return;
  }
  refuse(file_, line, cn, "not a geometry card");
}

std::vector<Wire> GeometryBuilder::finish(int line) {
  if (wires_.empty()) refuse(file_, line, "GE", "the deck has no GW wire");
  std::map<int, int> next;   // tag -> the number of its next segment
  for (Wire& w : wires_) {
    int& n = next.try_emplace(w.tag, 1).first->second;
    w.first_segment = n;
    n += w.segments;
  }
  return wires_;
}

}  // namespace kvnec
