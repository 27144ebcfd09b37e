// Fuzz target: arbitrary bytes as the array description.
//
// The reader must stay inside the text and the tables whatever it is given, and every
// outcome must be one it can explain: a complete read with the counts inside the tables,
// or a failure whose message names the file and the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/kvinp.h"

namespace {

kv::DIPOLES DIP;
kv::DIRECTIONS DIR;

void CHECK(bool OK) {
  if (!OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* DATA, std::size_t SIZE) {
  DIP = kv::DIPOLES{};
  DIR = kv::DIRECTIONS{};
  kv::DEST CON{kv::DEST::WINDOW, nullptr, false};
  kv::DEST ECHO{kv::DEST::WINDOW, nullptr, false};
  kv::READSTAT ST{};
  kv::KVREAD(reinterpret_cast<const char*>(DATA), SIZE, DIP, DIR, CON, ECHO, ST);

  CHECK(ST.MSGLEN >= 0 && ST.MSGLEN < static_cast<int>(sizeof ST.MSG));
  CHECK(std::strlen(ST.MSG) == static_cast<std::size_t>(ST.MSGLEN));
  if (ST.CODE == kv::READSTAT::OK) {
    CHECK(ST.MSGLEN == 0 && ST.LINE == 0);
    CHECK(DIP.NOD <= kv::MAXDIP);
    CHECK(DIR.NDIR <= kv::MAXDIR);
  } else {
    CHECK(ST.LINE >= 1);
    CHECK(std::strncmp(ST.MSG, "KVINP:", 6) == 0);
  }
  return 0;
}
