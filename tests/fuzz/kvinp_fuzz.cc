// Fuzz target: arbitrary bytes as the array description.
//
// The reader must stay inside the text and the tables whatever it is given, and every
// outcome must be one it can explain: a complete read with the counts inside the tables,
// or a failure whose message names the file and the line. The warnings on what it read
// stay inside the text as well, and each names the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/kvinp.h"
#include "input/kvwarn.h"

namespace {

kv::DIPOLES DIP;
kv::DIRECTIONS DIR;
kv::KVTRACE TR;
kv::KVWARNINGS W;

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
  kv::KVREAD(reinterpret_cast<const char*>(DATA), SIZE, DIP, DIR, CON, ECHO, ST, &TR);
  kv::KVWARN(reinterpret_cast<const char*>(DATA), SIZE, DIP, DIR, TR, ST, W);
  CHECK(W.LEN >= 0 && W.LEN < static_cast<int>(sizeof W.TEXT) && W.N <= kv::KVWARNMAX);
  CHECK(std::strlen(W.TEXT) == static_cast<std::size_t>(W.LEN));
  CHECK(W.LEN == 0 || std::strncmp(W.TEXT, "KVINP", 5) == 0);
  CHECK(W.NOTELEN == 0 || (ST.CODE != kv::READSTAT::OK && std::strncmp(W.NOTE, "KVINP:", 6) == 0));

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
