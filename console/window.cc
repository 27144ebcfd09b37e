// The console and the echo window as text streams: standard output and standard error.
#include "console/window.h"

#include <cerrno>
#include <cstdio>

namespace kv {

namespace {
// Output buffer of the echo window: the whole echo of a run fits in it, so the echo
// costs no system call per line.
char ECHOSPACE[ECHOBUF];
bool ECHOBUFFERED = false;
// The console of a 60-dipole run is some 200 kB: written in pieces of this size rather
// than of the system's 4 kB, it costs a few system calls instead of fifty.
constexpr int CONBUF = 1 << 16;
char CONSPACE[CONBUF];
bool CONBUFFERED = false;
}  // namespace

void OPENCON(DEST& CON) {
  if (!CONBUFFERED) {
    std::setvbuf(stdout, CONSPACE, _IOFBF, CONBUF);
    CONBUFFERED = true;
  }
  CON = DEST{DEST::WINDOW, stdout, false};
}

void OPENECHO(DEST& ECHO) {
  // The buffer can be given to a stream only once, before its first output.
  if (!ECHOBUFFERED) {
    std::setvbuf(stderr, ECHOSPACE, _IOFBF, ECHOBUF);
    ECHOBUFFERED = true;
  }
  ECHO = DEST{DEST::WINDOW, stderr, false};
}

void FLUSHWIN(DEST& W) {
  if (W.FP != nullptr && std::fflush(W.FP) != 0) {
    if (!W.FAILED) W.ERRNO = errno;
    W.FAILED = true;
  }
}

}  // namespace kv
