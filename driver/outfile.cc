#include "driver/outfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr int LINKMAX = 40;   // symbolic links followed before giving up, as the system does

void REASON(OUTFILE& F, int ERRNO) {
  std::snprintf(F.ERR, sizeof F.ERR, "korvelin: cannot write %s: %s", F.NAME,
                std::strerror(ERRNO != 0 ? ERRNO : EIO));
}

// Length of the directory part of PATH, its last '/' included (0: the working directory).
std::size_t DIRLEN(const char* PATH) {
  const char* SLASH = std::strrchr(PATH, '/');
  return SLASH == nullptr ? 0 : static_cast<std::size_t>(SLASH - PATH) + 1;
}

// Follows the symbolic links from NAME to the file they lead to, which need not exist yet.
// False with errno set when a link cannot be read, the links loop or a path is too long.
bool RESOLVE(const char* NAME, char (&PATH)[PATHMAX]) {
  if (std::snprintf(PATH, PATHMAX, "%s", NAME) >= PATHMAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (int HOP = 0;; ++HOP) {
    struct stat ST;
    if (lstat(PATH, &ST) != 0 || !S_ISLNK(ST.st_mode)) return true;
    if (HOP == LINKMAX) {
      errno = ELOOP;
      return false;
    }
    char LINK[PATHMAX];
    const ssize_t N = readlink(PATH, LINK, sizeof LINK - 1);
    if (N < 0) return false;
    LINK[N] = '\0';
    // A relative link leads from the directory the link is in.
    const std::size_t KEEP = LINK[0] == '/' ? 0 : DIRLEN(PATH);
    if (KEEP + static_cast<std::size_t>(N) >= PATHMAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(PATH + KEEP, LINK, static_cast<std::size_t>(N) + 1);
  }
}

}  // namespace

void OPENOUT(OUTFILE& F, const char* NAME) {
  F.NAME = NAME;
  F.OPEN = false;
  F.TEMP = false;
  F.DIRECT = false;
  F.ERR[0] = '\0';
  F.TMP[0] = '\0';
  F.D = DEST{DEST::FILEDEST, nullptr, false};
  if (!RESOLVE(NAME, F.PATH)) {
    REASON(F, errno);
    return;
  }
  // An output name that leads to a directory is refused before anything is written, so
  // the failure is named after the file the user knows.
  struct stat ST;
  const bool EXISTS = stat(F.PATH, &ST) == 0;
  if (EXISTS && S_ISDIR(ST.st_mode)) {
    REASON(F, EISDIR);
    return;
  }
  if (EXISTS && !S_ISREG(ST.st_mode)) {
    F.DIRECT = true;
    std::FILE* FP = std::fopen(F.PATH, "wb");
    if (FP == nullptr) {
      REASON(F, errno);
      return;
    }
    F.D.FP = FP;
    F.OPEN = true;
    return;
  }
  const std::size_t DL = DIRLEN(F.PATH);
  if (std::snprintf(F.TMP, sizeof F.TMP, "%.*s.%s.XXXXXX", static_cast<int>(DL), F.PATH,
                    F.PATH + DL) >= static_cast<int>(sizeof F.TMP)) {
    F.TMP[0] = '\0';
    REASON(F, ENAMETOOLONG);
    return;
  }
  const int FD = mkstemp(F.TMP);
  if (FD < 0) {
    REASON(F, errno);
    F.TMP[0] = '\0';
    return;
  }
  F.TEMP = true;
  // mkstemp creates the file private; give it the mode of the file it replaces, or the
  // mode an ordinary new file would get.
  mode_t MODE;
  if (EXISTS) {
    MODE = ST.st_mode & 07777;
  } else {
    const mode_t MASK = umask(0);
    umask(MASK);
    MODE = 0666 & ~MASK;
  }
  fchmod(FD, MODE);
  std::FILE* FP = fdopen(FD, "wb");
  if (FP == nullptr) {
    REASON(F, errno);
    close(FD);
    DISCARDOUT(F);
    return;
  }
  F.D.FP = FP;
  F.OPEN = true;
}

bool CLOSEOUT(OUTFILE& F) {
  if (!F.OPEN) {
    if (F.ERR[0] == '\0') REASON(F, EBADF);
    DISCARDOUT(F);
    return false;
  }
  F.OPEN = false;
  std::FILE* FP = F.D.FP;
  F.D.FP = nullptr;
  int ERRNO = F.D.FAILED ? F.D.ERRNO : 0;
  bool OK = !F.D.FAILED;
  if (OK && (std::fflush(FP) != 0 || std::ferror(FP))) {
    OK = false;
    ERRNO = errno;
  }
  // On the disk before it takes the name: a crash after the rename must not leave an
  // empty file where the old one was. A device has nothing to sync.
  if (OK && !F.DIRECT && fsync(fileno(FP)) != 0) {
    OK = false;
    ERRNO = errno;
  }
  if (std::fclose(FP) != 0 && OK) {
    OK = false;
    ERRNO = errno;
  }
  if (!OK) {
    REASON(F, ERRNO);
    DISCARDOUT(F);
  }
  return OK;
}

bool PLACEOUT(OUTFILE& F) {
  if (F.OPEN) return COMMITOUT(F);
  if (!F.TEMP) return F.DIRECT && F.ERR[0] == '\0';
  if (std::rename(F.TMP, F.PATH) != 0) {
    REASON(F, errno);
    DISCARDOUT(F);
    return false;
  }
  F.TEMP = false;
  return true;
}

bool COMMITOUT(OUTFILE& F) { return CLOSEOUT(F) && PLACEOUT(F); }

void DISCARDOUT(OUTFILE& F) {
  if (F.OPEN) {
    F.OPEN = false;
    std::fclose(F.D.FP);
    F.D.FP = nullptr;
  }
  if (F.TEMP) {
    F.TEMP = false;
    unlink(F.TMP);
  }
}

}  // namespace kv
