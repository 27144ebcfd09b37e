// Fuzz target: the whole computation in memory on whatever the reader accepts.
//
// The bytes are read as an array description; when the reader accepts them, the analysis
// runs from the title block to the pattern files with every destination discarding its
// lines, so no file is touched. The run must end on one of its own paths without a
// sanitizer report, without a hang and without writing past a table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "driver/run.h"
#include "driver/patfiles.h"
#include "pattern/sampling.h"
#include "input/kvinp.h"

namespace {

kv::RUN R;   // the run-wide tables are large: static, as in the program

void CHECK(bool OK) {
  if (!OK) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* DATA, std::size_t SIZE) {
  R = kv::RUN{};
  kv::DEST CON{kv::DEST::WINDOW, nullptr, false};
  kv::DEST ECHO{kv::DEST::WINDOW, nullptr, false};
  kv::DEST KV{kv::DEST::FILEDEST, nullptr, false};
  kv::READSTAT ST{};
  kv::KVREAD(reinterpret_cast<const char*>(DATA), SIZE, R.DIP, R.DIR, CON, ECHO, ST);
  if (ST.CODE != kv::READSTAT::OK) return 0;

  const kv::RUNEND END = kv::ANALYSE(R, CON, KV);
  CHECK(END == kv::RUN_OK || END == kv::RUN_SORT || END == kv::RUN_SGANT ||
        END == kv::RUN_SOLVE);
  if (END != kv::RUN_OK) {
    kv::CLOSING(CON, KV);
    return 0;
  }
  kv::DEST E3{kv::DEST::FILEDEST, nullptr, false};
  kv::DEST E2{kv::DEST::FILEDEST, nullptr, false};
  kv::WRITE3D(R, E3);
  kv::WRITE2D(R, E2);
  kv::CLOSING(CON, KV);
  return 0;
}
