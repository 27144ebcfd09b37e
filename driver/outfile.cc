#include "driver/outfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr int LINKMAX = 40;   // symbolic links followed before giving up, as the system does

// The names of a run, in the bit order of the commit marker's number.
constexpr const char* RUNNAMES[] = {"KVOUT", "E3DOUT", "E2DOUT"};
constexpr int NRUNNAMES = 3;
constexpr char MARKER[] = ".korvelin-commit-";   // followed by the digit 1 .. 7

int LOCKFD = -1;   // the working directory, locked for the rest of the process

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

// The names beside PATH: ".BASE" + SUFFIX in the directory of PATH.
bool BESIDE(const char* PATH, const char* SUFFIX, char (&OUT)[PATHMAX]) {
  const std::size_t DL = DIRLEN(PATH);
  return std::snprintf(OUT, PATHMAX, "%.*s.%s%s", static_cast<int>(DL), PATH, PATH + DL,
                       SUFFIX) < PATHMAX;
}

// NAME resolved, with its temporary and backup names. False when the path is unusable.
bool NAMESOF(const char* NAME, char (&PATH)[PATHMAX], char (&TMP)[PATHMAX],
             char (&BAK)[PATHMAX]) {
  return RESOLVE(NAME, PATH) && BESIDE(PATH, ".new", TMP) && BESIDE(PATH, ".old", BAK);
}

bool EXISTS(const char* PATH) {
  struct stat ST;
  return lstat(PATH, &ST) == 0;
}

// Removes PATH; a name that is not there is no failure.
bool REMOVE(const char* PATH) { return unlink(PATH) == 0 || errno == ENOENT; }

// Flushes the directory of PATH, so that the names made or removed in it are on the disk.
void SYNCDIR(const char* PATH) {
  char DIR[PATHMAX];
  const std::size_t DL = DIRLEN(PATH);
  std::snprintf(DIR, sizeof DIR, "%.*s", static_cast<int>(DL == 0 ? 1 : DL), DL == 0 ? "." : PATH);
  const int FD = open(DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FD < 0) return;
  fsync(FD);
  close(FD);
}

// A copy of FROM under the new name TO, on the disk: the backup where a hard link cannot
// be made (a file system without them).
bool COPYFILE(const char* FROM, const char* TO) {
  const int IN = open(FROM, O_RDONLY | O_CLOEXEC);
  if (IN < 0) return false;
  const int OUT = open(TO, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool OK = OUT >= 0;
  static char BUF[1 << 16];
  while (OK) {
    const ssize_t N = read(IN, BUF, sizeof BUF);
    if (N == 0) break;
    if (N < 0) {
      OK = errno == EINTR;
      continue;
    }
    for (ssize_t DONE = 0; OK && DONE < N;) {
      const ssize_t W = write(OUT, BUF + DONE, static_cast<std::size_t>(N - DONE));
      if (W < 0 && errno == EINTR) continue;
      OK = W > 0;
      DONE += W;
    }
  }
  const int ERRNO = errno;
  if (OK) OK = fsync(OUT) == 0;
  if (OUT >= 0 && close(OUT) != 0) OK = false;
  close(IN);
  if (!OK && OUT >= 0) unlink(TO);
  errno = ERRNO;
  return OK;
}

// The test seam of the commit, documented in docs/bad-input.md: KORVELIN_COMMIT_TEST set to
// "stop:K" kills the process after step K of the commit, "fail:K" makes its K-th rename
// fail. Read once per commit; a run without it does nothing else.
struct SEAM {
  int STOP = -1;
  int FAIL = -1;
};

SEAM READSEAM() {
  SEAM S;
  const char* T = std::getenv("KORVELIN_COMMIT_TEST");
  if (T == nullptr) return S;
  if (std::strncmp(T, "stop:", 5) == 0) S.STOP = std::atoi(T + 5);
  if (std::strncmp(T, "fail:", 5) == 0) S.FAIL = std::atoi(T + 5);
  return S;
}

void STEP(const SEAM& S, int K) {
  if (S.STOP == K) raise(SIGKILL);
}

// Puts the old files of the run's names back after some of the renames of a commit: a
// name whose temporary file is still there was not replaced (its backup only goes); one
// replaced takes its backup back, or goes when it had none. False when that failed.
bool UNDO(char (*PATH)[PATHMAX], char (*TMP)[PATHMAX], char (*BAK)[PATHMAX], int N) {
  bool OK = true;
  for (int I = 0; I < N; ++I) {
    if (EXISTS(TMP[I])) {
      OK = REMOVE(TMP[I]) && REMOVE(BAK[I]) && OK;
    } else if (EXISTS(BAK[I])) {
      OK = rename(BAK[I], PATH[I]) == 0 && OK;
    } else {
      OK = REMOVE(PATH[I]) && OK;
    }
  }
  return OK;
}

// Files of older versions of the program, killed while writing: .KVOUT.XXXXXX and the
// like in the working directory.
void REMOVEOLDTEMPS() {
  DIR* D = opendir(".");
  if (D == nullptr) return;
  while (const dirent* E = readdir(D)) {
    for (const char* NAME : RUNNAMES) {
      const std::size_t L = std::strlen(NAME);
      const char* N = E->d_name;
      if (N[0] != '.' || std::strncmp(N + 1, NAME, L) != 0 || N[L + 1] != '.' ||
          std::strlen(N + L + 2) != 6) {
        continue;
      }
      bool RANDOM = true;
      for (const char* C = N + L + 2; *C != '\0'; ++C) {
        RANDOM = RANDOM && ((*C >= '0' && *C <= '9') || (*C >= 'A' && *C <= 'Z') ||
                            (*C >= 'a' && *C <= 'z'));
      }
      if (RANDOM) unlinkat(dirfd(D), N, 0);
    }
  }
  closedir(D);
}

}  // namespace

bool STARTOUTPUTS(const char*& ERR) {
  static char MSG[PATHMAX + 200];
  ERR = nullptr;
  if (LOCKFD < 0) {
    // A directory that cannot be opened for reading runs without the lock.
    LOCKFD = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (LOCKFD >= 0 && flock(LOCKFD, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  char PATH[NRUNNAMES][PATHMAX], TMP[NRUNNAMES][PATHMAX], BAK[NRUNNAMES][PATHMAX];
  bool NAMED[NRUNNAMES];
  for (int I = 0; I < NRUNNAMES; ++I) NAMED[I] = NAMESOF(RUNNAMES[I], PATH[I], TMP[I], BAK[I]);

  // An interrupted commit: complete it, or undo it where a rename fails again.
  for (int M = 1; M < 1 << NRUNNAMES; ++M) {
    char MARK[sizeof MARKER + 1];
    std::snprintf(MARK, sizeof MARK, "%s%d", MARKER, M);
    if (!EXISTS(MARK)) continue;
    // The names that take part, in the order of the commit's renames.
    int IN[NRUNNAMES], N = 0;
    for (int I = 0; I < NRUNNAMES; ++I) {
      if ((M >> I & 1) != 0 && NAMED[I]) IN[N++] = I;
    }
    char CP[NRUNNAMES][PATHMAX], CT[NRUNNAMES][PATHMAX], CB[NRUNNAMES][PATHMAX];
    for (int K = 0; K < N; ++K) {
      std::memcpy(CP[K], PATH[IN[K]], PATHMAX);
      std::memcpy(CT[K], TMP[IN[K]], PATHMAX);
      std::memcpy(CB[K], BAK[IN[K]], PATHMAX);
    }
    int FAILED = -1, ERRNO = 0;
    for (int K = 0; K < N && FAILED < 0; ++K) {
      if (EXISTS(CT[K]) && rename(CT[K], CP[K]) != 0) {
        FAILED = IN[K];
        ERRNO = errno;
      }
    }
    if (FAILED >= 0 && !UNDO(CP, CT, CB, N)) {
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: an interrupted run left %s half replaced; it can be neither "
                    "completed nor undone: %s",
                    RUNNAMES[FAILED], std::strerror(ERRNO != 0 ? ERRNO : EIO));
      ERR = MSG;
      return false;
    }
    for (int K = 0; K < N; ++K) SYNCDIR(CP[K]);
    for (int K = 0; K < N; ++K) REMOVE(CB[K]);
    unlink(MARK);
  }
  // What killed runs left before their commit.
  for (int I = 0; I < NRUNNAMES; ++I) {
    if (!NAMED[I]) continue;
    REMOVE(TMP[I]);
    REMOVE(BAK[I]);
  }
  REMOVEOLDTEMPS();
  return true;
}

void OPENOUT(OUTFILE& F, const char* NAME) {
  F.NAME = NAME;
  F.OPEN = false;
  F.TEMP = false;
  F.DIRECT = false;
  F.ERR[0] = '\0';
  F.TMP[0] = '\0';
  F.BAK[0] = '\0';
  F.D = DEST{DEST::FILEDEST, nullptr, false};
  if (!RESOLVE(NAME, F.PATH)) {
    REASON(F, errno);
    return;
  }
  // An output name that leads to a directory is refused before anything is written, so
  // the failure is named after the file the user knows.
  struct stat ST;
  const bool EXISTED = stat(F.PATH, &ST) == 0;
  if (EXISTED && S_ISDIR(ST.st_mode)) {
    REASON(F, EISDIR);
    return;
  }
  if (EXISTED && !S_ISREG(ST.st_mode)) {
    // Without O_NONBLOCK the open of a pipe waits for a reader, for ever if none comes.
    F.DIRECT = true;
    const int FD = open(F.PATH, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FD < 0) {
      if (errno == ENXIO) {
        std::snprintf(F.ERR, sizeof F.ERR, "korvelin: cannot write %s: a pipe without a reader",
                      F.NAME);
      } else {
        REASON(F, errno);
      }
      return;
    }
    // A reader is there: from now on the pipe is written as any stream, waiting when full.
    fcntl(FD, F_SETFL, fcntl(FD, F_GETFL) & ~O_NONBLOCK);
    std::FILE* FP = fdopen(FD, "wb");
    if (FP == nullptr) {
      REASON(F, errno);
      close(FD);
      return;
    }
    F.D.FP = FP;
    F.OPEN = true;
    return;
  }
  if (!BESIDE(F.PATH, ".new", F.TMP) || !BESIDE(F.PATH, ".old", F.BAK)) {
    F.TMP[0] = '\0';
    REASON(F, ENAMETOOLONG);
    return;
  }
  // A name left by an earlier run is replaced, never followed.
  unlink(F.TMP);
  const int FD = open(F.TMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FD < 0) {
    REASON(F, errno);
    F.TMP[0] = '\0';
    return;
  }
  F.TEMP = true;
  // Give the file the mode of the file it replaces, or the mode an ordinary new file gets.
  mode_t MODE;
  if (EXISTED) {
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
  std::setvbuf(FP, F.BUF, _IOFBF, sizeof F.BUF);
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

bool COMMITOUT(OUTFILE* const* FILES, int N, const char*& ERR) {
  ERR = nullptr;
  const SEAM S = READSEAM();
  // The files that take part: those written to a temporary file.
  OUTFILE* E[NRUNNAMES];
  int NE = 0, MASK = 0;
  for (int I = 0; I < N; ++I) {
    OUTFILE& F = *FILES[I];
    if (F.OPEN) CLOSEOUT(F);
    if (!F.TEMP) {
      if (F.DIRECT && F.ERR[0] == '\0') continue;
      if (F.ERR[0] == '\0') REASON(F, EBADF);
      ERR = F.ERR;
    } else if (NE < NRUNNAMES) {
      for (int B = 0; B < NRUNNAMES; ++B) {
        if (std::strcmp(F.NAME, RUNNAMES[B]) == 0) MASK |= 1 << B;
      }
      E[NE++] = &F;
    }
  }
  if (ERR != nullptr || NE == 0) return ERR == nullptr;
  STEP(S, 0);

  // 1. A second name for every old file, so that a failed rename can be undone.
  for (int I = 0; I < NE; ++I) {
    OUTFILE& F = *E[I];
    REMOVE(F.BAK);
    if (EXISTS(F.PATH) && link(F.PATH, F.BAK) != 0 && !COPYFILE(F.PATH, F.BAK)) {
      REASON(F, errno);
      ERR = F.ERR;
      for (int J = 0; J < I; ++J) REMOVE(E[J]->BAK);
      return false;
    }
  }
  STEP(S, 1);

  // 2. The marker: from here on the commit is completed, by the next run if need be.
  char MARK[sizeof MARKER + 1];
  std::snprintf(MARK, sizeof MARK, "%s%d", MARKER, MASK);
  const int MFD = open(MARK, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (MFD < 0 || close(MFD) != 0) {
    REASON(*E[0], errno);
    ERR = E[0]->ERR;
    for (int I = 0; I < NE; ++I) REMOVE(E[I]->BAK);
    return false;
  }
  SYNCDIR(MARK);
  for (int I = 0; I < NE; ++I) {
    if (DIRLEN(E[I]->PATH) != 0) SYNCDIR(E[I]->PATH);
  }
  STEP(S, 2);

  // 3. The renames.
  for (int I = 0; I < NE; ++I) {
    OUTFILE& F = *E[I];
    int ERRNO = 0;
    if (S.FAIL == I + 1) {
      ERRNO = EIO;
    } else if (rename(F.TMP, F.PATH) != 0) {
      ERRNO = errno;
    }
    if (ERRNO != 0) {
      REASON(F, ERRNO);
      ERR = F.ERR;
      // A name that had no old file has no backup either: UNDO removes its new file.
      static char P[NRUNNAMES][PATHMAX], T[NRUNNAMES][PATHMAX], B[NRUNNAMES][PATHMAX];
      for (int J = 0; J < NE; ++J) {
        std::memcpy(P[J], E[J]->PATH, PATHMAX);
        std::memcpy(T[J], E[J]->TMP, PATHMAX);
        std::memcpy(B[J], E[J]->BAK, PATHMAX);
      }
      // Where the undo fails, the marker stays and the next run finishes the commit.
      if (UNDO(P, T, B, NE)) {
        for (int J = 0; J < NE; ++J) SYNCDIR(E[J]->PATH);
        unlink(MARK);
      }
      for (int J = 0; J < NE; ++J) E[J]->TEMP = EXISTS(E[J]->TMP);
      return false;
    }
    F.TEMP = false;
    STEP(S, 3 + I);
  }

  // 4. The new names on the disk, then the backups and the marker go.
  SYNCDIR(MARK);
  for (int I = 0; I < NE; ++I) {
    if (DIRLEN(E[I]->PATH) != 0) SYNCDIR(E[I]->PATH);
  }
  STEP(S, 6);
  for (int I = 0; I < NE; ++I) REMOVE(E[I]->BAK);
  STEP(S, 7);
  unlink(MARK);
  return true;
}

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
