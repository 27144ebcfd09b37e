// Fuzz target: the NEC-2 deck reader on arbitrary bytes. It must either return a deck or
// throw DeckError; anything else (a crash, a hang, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nec/deck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const kvnec::Deck d = kvnec::read_deck(text, "fuzz.nec");
    for (double f : d.frequencies) (void)kvnec::dipoles_at(d, f);
  } catch (const kvnec::DeckError&) {
  }
  try {
    const kvnec::Deck d = kvnec::read_deck(text, "fuzz.nec", kvnec::Model::SEGMENTS);
    for (const kvnec::Load& l : d.loads) (void)l.impedance(d.frequencies.front());
  } catch (const kvnec::DeckError&) {
  }
  try {
    for (const kvnec::Deck& d : kvnec::read_runs(text, "fuzz.nec"))
      for (const kvnec::NearFieldCard& n : d.near_fields) (void)n.points();
    const std::vector<kvnec::Symbol> s = kvnec::deck_symbols(text, "fuzz.nec");
    if (!s.empty()) (void)kvnec::set_symbols(text, "fuzz.nec", {{s.front().name, 0.5}});
  } catch (const kvnec::DeckError&) {
  }
  return 0;
}
