#include "console/stdstreams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

bool GUARDSTD() {
  bool OUTOPEN = true;
  for (int FD = 0; FD <= 2; ++FD) {
    if (fcntl(FD, F_GETFD) >= 0 || errno != EBADF) continue;
    if (FD == 1) OUTOPEN = false;
    // open gives the lowest free number, which is FD since those below it are open now.
    const int NUL = open("/dev/null", FD == 0 ? O_RDONLY : O_WRONLY);
    if (NUL >= 0 && NUL != FD) {
      dup2(NUL, FD);
      close(NUL);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return OUTOPEN;
}

}  // namespace kv
