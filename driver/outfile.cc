#include "driver/outfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

void REASON(OUTFILE& F, const char* WHAT, int ERRNO) {
  std::snprintf(F.ERR, sizeof F.ERR, "korvelin: cannot %s %s: %s", WHAT, F.NAME,
                std::strerror(ERRNO));
}

}  // namespace

void OPENOUT(OUTFILE& F, const char* NAME) {
  F.NAME = NAME;
  F.OPEN = false;
  F.ERR[0] = '\0';
  F.D = DEST{DEST::FILEDEST, nullptr, false};
  // An output name that exists but is no regular file (a directory, say) is refused
  // before anything is written, so the failure is named after the file the user knows.
  struct stat ST;
  if (stat(NAME, &ST) == 0 && S_ISDIR(ST.st_mode)) {
    REASON(F, "write", EISDIR);
    return;
  }
  F.DIRECT = false;
  struct stat LST;
  if (lstat(NAME, &LST) == 0 && (S_ISLNK(LST.st_mode) || !S_ISREG(LST.st_mode))) {
    F.DIRECT = true;
    std::FILE* FP = std::fopen(NAME, "wb");
    if (FP == nullptr) {
      REASON(F, "write", errno);
      return;
    }
    F.D.FP = FP;
    F.OPEN = true;
    return;
  }
  std::snprintf(F.TMP, sizeof F.TMP, ".%s.XXXXXX", NAME);
  const int FD = mkstemp(F.TMP);
  if (FD < 0) {
    REASON(F, "write", errno);
    return;
  }
  // mkstemp creates the file private; give it the mode an ordinary new file would get.
  const mode_t MASK = umask(0);
  umask(MASK);
  fchmod(FD, 0666 & ~MASK);
  std::FILE* FP = fdopen(FD, "wb");
  if (FP == nullptr) {
    REASON(F, "write", errno);
    close(FD);
    unlink(F.TMP);
    return;
  }
  F.D.FP = FP;
  F.OPEN = true;
}

bool COMMITOUT(OUTFILE& F) {
  if (!F.OPEN) return false;
  F.OPEN = false;
  std::FILE* FP = F.D.FP;
  F.D.FP = nullptr;
  bool OK = !F.D.FAILED && std::fflush(FP) == 0 && !std::ferror(FP);
  int ERRNO = errno;
  if (std::fclose(FP) != 0 && OK) {
    OK = false;
    ERRNO = errno;
  }
  if (OK && !F.DIRECT && std::rename(F.TMP, F.NAME) != 0) {
    OK = false;
    ERRNO = errno;
  }
  if (!OK) {
    REASON(F, "write", ERRNO != 0 ? ERRNO : EIO);
    if (!F.DIRECT) unlink(F.TMP);
  }
  return OK;
}

void DISCARDOUT(OUTFILE& F) {
  if (!F.OPEN) return;
  F.OPEN = false;
  std::fclose(F.D.FP);
  F.D.FP = nullptr;
  if (!F.DIRECT) unlink(F.TMP);
}

}  // namespace kv
