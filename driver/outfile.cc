#include "driver/outfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
// The order of a commit's renames, as indices of RUNNAMES: the pattern files first, so that
// a report with its closing line stands only beside the pattern files of its own run. The
// next run completes an interrupted commit in the same order.
constexpr int COMMITORDER[NRUNNAMES] = {1, 2, 0};
constexpr char MARKER[] = ".korvelin-commit-";   // followed by the digit 1 .. 7
constexpr char LOCKNAME[] = ".korvelin-lock";
constexpr long POLLNS = 50000000;   // a waiting run tries the lock again every 50 ms

int WD = -1;          // the working directory (O_PATH), for the marker and the lock file
int LOCKFD = -1;      // the lock file, locked for the rest of the run
int DIRLOCKFD = -1;   // the working directory opened for reading, locked as well

char MSG[2 * PATHMAX + 400];   // the message of a failure outside one file

void REASON(OUTFILE& F, int ERRNO) {
  std::snprintf(F.ERR, sizeof F.ERR, "korvelin: cannot write %s: %s", F.NAME,
                std::strerror(ERRNO != 0 ? ERRNO : EIO));
}

// Length of the directory part of PATH, its last '/' included (0: the working directory).
std::size_t DIRLEN(const char* PATH) {
  const char* SLASH = std::strrchr(PATH, '/');
  return SLASH == nullptr ? 0 : static_cast<std::size_t>(SLASH - PATH) + 1;
}

// The last component of PATH: the name within its directory.
const char* BASE(const char* PATH) { return PATH + DIRLEN(PATH); }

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

// A descriptor of the directory of PATH, for the calls relative to it (-1 with errno).
int OPENDIROF(const char* PATH) {
  char DIR[PATHMAX];
  const std::size_t DL = DIRLEN(PATH);
  std::snprintf(DIR, sizeof DIR, "%.*s", static_cast<int>(DL == 0 ? 1 : DL), DL == 0 ? "." : PATH);
  return open(DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void CLOSEPLACE(PLACE& P) {
  if (P.DIR >= 0) close(P.DIR);
  P.DIR = -1;
}

// NAME resolved, with its temporary and backup names and its directory. False (errno set)
// when the path is unusable.
bool PLACEOF(const char* NAME, PLACE& P) {
  P.DIR = -1;
  P.TMP[0] = P.BAK[0] = '\0';
  if (!RESOLVE(NAME, P.PATH)) return false;
  if (!BESIDE(P.PATH, ".new", P.TMP) || !BESIDE(P.PATH, ".old", P.BAK)) {
    P.TMP[0] = P.BAK[0] = '\0';
    errno = ENAMETOOLONG;
    return false;
  }
  P.DIR = OPENDIROF(P.PATH);
  return P.DIR >= 0;
}

bool EXISTSAT(int DIR, const char* PATH) {
  struct stat ST;
  return fstatat(DIR, BASE(PATH), &ST, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the name PATH (never what it leads to); a name that is not there is no failure.
bool REMOVEAT(int DIR, const char* PATH) {
  return unlinkat(DIR, BASE(PATH), 0) == 0 || errno == ENOENT;
}

// Frees the name PATH of the run's own (a temporary file, a second name, a marker, the
// lock file) for a new file: whatever stands there is removed as a name, a link or a pipe
// without being followed or opened, an empty directory too. A directory that is not empty
// may hold a user's files and is left alone: the message (in MSG) names it and says what it
// is in the way of (WHAT). Null when the name is free.
const char* CLEARAT(int DIR, const char* PATH, const char* WHAT) {
  struct stat ST;
  int ERRNO = 0;
  if (fstatat(DIR, BASE(PATH), &ST, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return nullptr;
    ERRNO = errno;
  } else if (S_ISDIR(ST.st_mode)) {
    if (unlinkat(DIR, BASE(PATH), AT_REMOVEDIR) == 0) return nullptr;
    if (errno == ENOTEMPTY || errno == EEXIST) {
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: %s (%s) is a directory that is not empty; it was left as it "
                    "is: remove or rename it, then run again",
                    PATH, WHAT);
      return MSG;
    }
    ERRNO = errno;
  } else if (unlinkat(DIR, BASE(PATH), 0) == 0 || errno == ENOENT) {
    return nullptr;
  } else {
    ERRNO = errno;
  }
  std::snprintf(MSG, sizeof MSG, "korvelin: cannot remove %s, left where %s belongs: %s", PATH,
                WHAT, std::strerror(ERRNO));
  return MSG;
}

// Flushes the directory of PATH, so that the names made or removed in it are on the disk.
// A directory that cannot be opened for reading cannot be flushed: its names reach the
// disk when the system writes them.
void SYNCDIR(const char* PATH) {
  char DIR[PATHMAX];
  const std::size_t DL = DIRLEN(PATH);
  std::snprintf(DIR, sizeof DIR, "%.*s", static_cast<int>(DL == 0 ? 1 : DL), DL == 0 ? "." : PATH);
  const int FD = open(DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FD < 0) return;
  fsync(FD);
  close(FD);
}

// Waits until the closed temporary file of F is on the disk, then closes its descriptor:
// 0 when it is, else the error. A file without one counts as done.
int SYNCWAIT(OUTFILE& F) {
  if (!F.SYNCING) return 0;
  F.SYNCING = false;
  int ERRNO = fsync(F.SYNCFD) == 0 ? 0 : errno;
  if (close(F.SYNCFD) != 0 && ERRNO == 0) ERRNO = errno;
  return ERRNO;
}

// Forgets the flush of F's temporary file (a discarded or reused file).
void NOSYNC(OUTFILE& F) {
  if (F.SYNCING) close(F.SYNCFD);
  F.SYNCING = false;
}

// A copy of FROM under the new name TO (both in DIR), on the disk: the backup where a hard
// link cannot be made (a file system without them).
bool COPYFILE(int DIR, const char* FROM, const char* TO) {
  const int IN = openat(DIR, BASE(FROM), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (IN < 0) return false;
  const int OUT =
      openat(DIR, BASE(TO), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  if (!OK && OUT >= 0) unlinkat(DIR, BASE(TO), 0);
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

// The end of a successful commit, between COMMITOUT and ENDCOMMIT: the second names still
// to go (their directories and names) and the marker that goes after them.
int PENDINGDIR[NRUNNAMES];
char PENDINGBAK[NRUNNAMES][PATHMAX];
int NPENDING = 0;
char PENDINGMARK[sizeof MARKER + 1] = "";
SEAM PENDINGSEAM;

// Puts the old files of the run's names back after some of the renames of a commit: a
// name whose temporary file is still there was not replaced (its backup only goes); one
// replaced takes its backup back, or goes when it had none. False when that failed, with
// the first name that could not be put back (its index in P) and the reason.
bool UNDO(PLACE* const* P, int N, int& FAILED, int& ERRNO) {
  FAILED = -1;
  ERRNO = 0;
  for (int I = 0; I < N; ++I) {
    const PLACE& Q = *P[I];
    bool OK;
    if (EXISTSAT(Q.DIR, Q.TMP)) {
      OK = REMOVEAT(Q.DIR, Q.TMP) && REMOVEAT(Q.DIR, Q.BAK);
    } else if (EXISTSAT(Q.DIR, Q.BAK)) {
      OK = renameat(Q.DIR, BASE(Q.BAK), Q.DIR, BASE(Q.PATH)) == 0;
    } else {
      OK = REMOVEAT(Q.DIR, Q.PATH);
    }
    if (!OK && FAILED < 0) {
      FAILED = I;
      ERRNO = errno;
    }
  }
  return FAILED < 0;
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

double NOW() {
  timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<double>(T.tv_sec) + 1E-9 * static_cast<double>(T.tv_nsec);
}

// The holder of a lock file marks it with a record lock of its first byte as well (a
// shared one, which a file open for reading can take): the system then tells a waiting run
// the holder's process number. Writing the number into the file would give the file a
// block of data, and freeing that block when the lock file goes at the end of the run
// costs the run most of a millisecond on a journalling file system.
bool MARKHOLDER(int FD) {
  struct flock L {};
  L.l_type = F_RDLCK;
  L.l_whence = SEEK_SET;
  L.l_start = 0;
  L.l_len = 1;
  return fcntl(FD, F_SETLK, &L) == 0;
}

// The process that holds the lock file FD, 0 when it cannot be told: the one with the
// record lock, else the number an earlier version of the program wrote into the file.
long HOLDER(int FD) {
  if (FD < 0) return 0;
  struct flock L {};
  L.l_type = F_WRLCK;
  L.l_whence = SEEK_SET;
  L.l_start = 0;
  L.l_len = 1;
  if (fcntl(FD, F_GETLK, &L) == 0 && L.l_type != F_UNLCK && L.l_pid > 0) return L.l_pid;
  char TEXT[24] = {};
  if (FD < 0 || pread(FD, TEXT, sizeof TEXT - 1, 0) <= 0) return 0;
  char* END = nullptr;
  const long PID = std::strtol(TEXT, &END, 10);
  return PID > 0 && END != TEXT && *END == '\n' ? PID : 0;
}

// Who holds the lock, for the messages: "the korvelin run of process 123" and the like.
void HOLDERTEXT(int FD, bool LOCKFILE, char (&OUT)[200]) {
  const long PID = LOCKFILE ? HOLDER(FD) : 0;
  if (PID > 0) {
    std::snprintf(OUT, sizeof OUT, "the korvelin run of process %ld", PID);
  } else if (LOCKFILE) {
    std::snprintf(OUT, sizeof OUT, "another korvelin run");
  } else {
    std::snprintf(OUT, sizeof OUT, "another program (korvelin-plot reading the run files, or "
                                   "an earlier korvelin)");
  }
}

// Takes the exclusive lock of FD, waiting as long as WAIT allows from START (for ever when
// negative). A run that has to wait says so on standard error at once. 0 when taken,
// EWOULDBLOCK when the time ran out (the message in MSG), or the error of flock.
int WAITLOCK(int FD, bool LOCKFILE, double WAIT, double START) {
  for (bool TOLD = false;;) {
    if (flock(FD, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    char WHO[200];
    const double WAITED = NOW() - START;
    if (WAIT >= 0 && WAITED >= WAIT) {
      HOLDERTEXT(FD, LOCKFILE, WHO);
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: %s still holds the lock of this directory after %.3g s (--wait "
                    "%g); nothing was read or written",
                    WHO, WAITED, WAIT);
      return EWOULDBLOCK;
    }
    if (!TOLD) {
      TOLD = true;
      HOLDERTEXT(FD, LOCKFILE, WHO);
      char LIMIT[80] = "";
      if (WAIT >= 0) std::snprintf(LIMIT, sizeof LIMIT, ", at most %g s (--wait)", WAIT);
      std::fprintf(stderr,
                   "korvelin: waiting for %s, which holds the lock of this directory (%s)%s\n",
                   WHO, LOCKFILE ? LOCKNAME : "the directory itself", LIMIT);
      std::fflush(stderr);
    }
    timespec T{0, POLLNS};
    if (WAIT >= 0) {
      const double LEFT = WAIT - WAITED;
      if (LEFT < 1E-9 * POLLNS) T.tv_nsec = static_cast<long>(LEFT * 1E9) + 1;
    }
    nanosleep(&T, nullptr);
  }
}

// The lock of the working directory: the lock file, which a run in a directory it may
// write can always make (also in one it cannot list), and the directory itself where it
// can be opened for reading, for korvelin-plot and earlier versions of the program. The
// lock file goes when the run ends; a run that waited on a lock file that went meanwhile
// takes the new one, so that at any time one run holds the file under that name.
bool LOCKRUN(double WAIT, const char*& ERR) {
  const double START = NOW();
  int OPENERR = 0;
  for (int TRY = 0; TRY < 100 && LOCKFD < 0; ++TRY) {
    int FD = openat(WD, LOCKNAME, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0644);
    // The lock file of another user, which this one may read but not write.
    if (FD < 0 && errno == EACCES) {
      FD = openat(WD, LOCKNAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (FD < 0 && errno == ENOENT) errno = EACCES;   // none there, and none may be made
    }
    struct stat ST;
    if (FD >= 0 && (fstat(FD, &ST) != 0 || !S_ISREG(ST.st_mode))) {
      close(FD);
      FD = -1;
      errno = EISDIR;   // not a regular file: cleared below
    }
    if (FD < 0) {
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EWOULDBLOCK) {
        // A link, a directory, a pipe or a socket at the name: not a lock file of a run.
        ERR = CLEARAT(WD, LOCKNAME, "the run's lock file");
        if (ERR != nullptr) return false;
        continue;
      }
      OPENERR = errno;
      break;
    }
    const int WHY = WAITLOCK(FD, true, WAIT, START);
    if (WHY == EWOULDBLOCK) {
      close(FD);
      ERR = MSG;
      return false;
    }
    struct stat NAMED;
    if (WHY != 0 || fstatat(WD, LOCKNAME, &NAMED, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(FD, &ST) != 0 || NAMED.st_dev != ST.st_dev || NAMED.st_ino != ST.st_ino) {
      close(FD);   // the file went or was replaced while this run waited: try again
      if (WHY != 0) {
        OPENERR = WHY;
        break;
      }
      continue;
    }
    LOCKFD = FD;
    // A number left in the file by an earlier version goes (it would name a run that has
    // ended where the record lock cannot be taken); then the record lock names this run.
    if (ST.st_size != 0) (void)ftruncate(FD, 0);
    (void)MARKHOLDER(FD);
  }
  DIRLOCKFD = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIRLOCKFD >= 0) {
    const int WHY = WAITLOCK(DIRLOCKFD, false, WAIT, START);
    if (WHY == EWOULDBLOCK) {
      ERR = MSG;
      return false;
    }
    if (WHY != 0) {
      close(DIRLOCKFD);
      DIRLOCKFD = -1;
    }
  }
  if (LOCKFD < 0 && DIRLOCKFD < 0) {
    std::snprintf(MSG, sizeof MSG,
                  "korvelin: cannot lock the run directory against other runs: the lock file "
                  "%s cannot be made (%s) and the directory cannot be opened (%s); nothing "
                  "was read or written",
                  LOCKNAME, std::strerror(OPENERR != 0 ? OPENERR : EIO), std::strerror(errno));
    ERR = MSG;
    return false;
  }
  return true;
}

// Where one of the four names of a run leads.
struct WHERE {
  const char* NAME;
  bool OK;         // the name could be followed to a directory
  bool EXISTS;     // a file is there
  bool SPECIAL;    // a device or pipe: written in place, any number of names may share it
  dev_t DDEV;      // the directory the name leads into
  ino_t DINO;
  dev_t DEV;       // the file, when it exists
  ino_t INO;
  char PATH[PATHMAX];
};

bool SAMEDIR(const WHERE& A, const WHERE& B) { return A.DDEV == B.DDEV && A.DINO == B.DINO; }

// Refuses a run whose names lead to one file: two outputs, or an output and KVINP, given
// one file by a symbolic link, a hard link or a path would have one written over the
// other, or the input replaced by a report; a name that leads to a temporary file, a
// second name, a marker or the lock file of the run would have that file removed. Nothing
// is written before this check. Null when every name has a file of its own.
const char* CHECKALIASES() {
  static WHERE W[4];
  const char* NAMES[] = {"KVINP", "KVOUT", "E3DOUT", "E2DOUT"};
  for (int I = 0; I < 4; ++I) {
    WHERE& X = W[I];
    X = WHERE{};
    X.NAME = NAMES[I];
    if (!RESOLVE(X.NAME, X.PATH)) continue;
    const int DIR = OPENDIROF(X.PATH);
    struct stat ST;
    if (DIR < 0 || fstat(DIR, &ST) != 0) {
      if (DIR >= 0) close(DIR);
      continue;
    }
    X.OK = true;
    X.DDEV = ST.st_dev;
    X.DINO = ST.st_ino;
    if (fstatat(DIR, BASE(X.PATH), &ST, AT_SYMLINK_NOFOLLOW) == 0) {
      X.EXISTS = true;
      X.DEV = ST.st_dev;
      X.INO = ST.st_ino;
      X.SPECIAL = !S_ISREG(ST.st_mode) && !S_ISDIR(ST.st_mode) && !S_ISLNK(ST.st_mode);
    }
    close(DIR);
  }
  for (int I = 0; I < 4; ++I) {
    for (int J = I + 1; J < 4; ++J) {
      const WHERE &A = W[I], &B = W[J];
      if (!A.OK || !B.OK || A.SPECIAL || B.SPECIAL) continue;
      const bool SAMENAME = SAMEDIR(A, B) && std::strcmp(BASE(A.PATH), BASE(B.PATH)) == 0;
      const bool SAMEFILE = A.EXISTS && B.EXISTS && A.DEV == B.DEV && A.INO == B.INO;
      if (!SAMENAME && !SAMEFILE) continue;
      char HOW[PATHMAX + 40];
      if (std::strcmp(B.PATH, B.NAME) != 0) {
        std::snprintf(HOW, sizeof HOW, "%s leads to %s", B.NAME, B.PATH);
      } else if (std::strcmp(A.PATH, A.NAME) != 0) {
        std::snprintf(HOW, sizeof HOW, "%s leads to %s", A.NAME, A.PATH);
      } else {
        std::snprintf(HOW, sizeof HOW, "hard links");
      }
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: %s and %s are one file (%s): a run would write the one over "
                    "the other; give KVINP, KVOUT, E3DOUT and E2DOUT a file each. No file was "
                    "touched",
                    A.NAME, B.NAME, HOW);
      return MSG;
    }
  }
  // The names of the commit's own: each output's temporary file and second name beside
  // the file it leads to, the markers and the lock file in the working directory.
  WHERE HERE{};
  struct stat ST;
  if (fstat(WD, &ST) == 0) {
    HERE.DDEV = ST.st_dev;
    HERE.DINO = ST.st_ino;
  }
  for (int J = 0; J < 4; ++J) {
    const WHERE& B = W[J];
    if (!B.OK || B.SPECIAL) continue;
    const char* OWN = BASE(B.PATH);
    if (SAMEDIR(B, HERE) && (std::strcmp(OWN, LOCKNAME) == 0 ||
                             (std::strncmp(OWN, MARKER, sizeof MARKER - 1) == 0 &&
                              OWN[sizeof MARKER - 1] >= '1' && OWN[sizeof MARKER - 1] <= '7' &&
                              OWN[sizeof MARKER] == '\0'))) {
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: %s leads to %s, a name the run keeps for its own commit and "
                    "lock: a run would remove that file; give %s a file of its own. No file "
                    "was touched",
                    B.NAME, B.PATH, B.NAME);
      return MSG;
    }
    for (int I = 1; I < 4; ++I) {
      const WHERE& A = W[I];
      if (I == J || !A.OK || A.SPECIAL || !SAMEDIR(A, B)) continue;
      for (const char* SUFFIX : {".new", ".old"}) {
        char SIDE[PATHMAX];
        if (!BESIDE(A.PATH, SUFFIX, SIDE) || std::strcmp(BASE(SIDE), OWN) != 0) continue;
        std::snprintf(MSG, sizeof MSG,
                      "korvelin: %s leads to %s, the %s of %s while a run replaces it: a run "
                      "would remove that file; give %s a file of its own. No file was touched",
                      B.NAME, B.PATH, SUFFIX[1] == 'n' ? "temporary file" : "second name",
                      A.NAME, B.NAME);
        return MSG;
      }
    }
  }
  return nullptr;
}

// Lists the names of IN (indices of RUNNAMES) for which SELECT holds, as "E3DOUT and KVOUT".
template <class PRED>
void NAMELIST(const int* IN, int N, PRED SELECT, char (&OUT)[80]) {
  OUT[0] = '\0';
  int K = 0, COUNT = 0;
  for (int I = 0; I < N; ++I) COUNT += SELECT(I) ? 1 : 0;
  for (int I = 0; I < N; ++I) {
    if (!SELECT(I)) continue;
    const std::size_t L = std::strlen(OUT);
    std::snprintf(OUT + L, sizeof OUT - L, "%s%s", K == 0 ? "" : K == COUNT - 1 ? " and " : ", ",
                  RUNNAMES[IN[I]]);
    ++K;
  }
  if (COUNT == 0) std::snprintf(OUT, sizeof OUT, "none");
}

}  // namespace

bool STARTOUTPUTS(const char*& ERR, double WAIT) {
  ERR = nullptr;
  if (WD < 0) WD = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (WD < 0) {
    std::snprintf(MSG, sizeof MSG, "korvelin: cannot use the working directory: %s",
                  std::strerror(errno));
    ERR = MSG;
    return false;
  }
  if (LOCKFD < 0 && DIRLOCKFD < 0 && !LOCKRUN(WAIT, ERR)) return false;
  ERR = CHECKALIASES();
  if (ERR != nullptr) return false;

  static PLACE PL[NRUNNAMES];
  bool NAMED[NRUNNAMES];
  for (int I = 0; I < NRUNNAMES; ++I) NAMED[I] = PLACEOF(RUNNAMES[I], PL[I]);
  struct CLOSER {
    ~CLOSER() {
      for (PLACE& P : PL) CLOSEPLACE(P);
    }
  } CLOSEALL;

  // An interrupted commit: complete it, or undo it where a rename fails again.
  for (int M = 1; M < 1 << NRUNNAMES; ++M) {
    char MARK[sizeof MARKER + 1];
    std::snprintf(MARK, sizeof MARK, "%s%d", MARKER, M);
    struct stat ST;
    if (fstatat(WD, MARK, &ST, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(ST.st_mode)) {
      // Not a marker this program made (an empty file): a link, a pipe or a directory put
      // at its name. It records no commit; it goes, so that it stops no later run.
      ERR = CLEARAT(WD, MARK, "a commit marker");
      if (ERR != nullptr) return false;
      continue;
    }
    // The names that take part, in the order of the commit's renames.
    int IN[NRUNNAMES], N = 0;
    PLACE* P[NRUNNAMES];
    for (const int I : COMMITORDER) {
      if ((M >> I & 1) != 0 && NAMED[I]) {
        P[N] = &PL[I];
        IN[N++] = I;
      }
    }
    int FAILED = -1, ERRNO = 0;
    for (int K = 0; K < N && FAILED < 0; ++K) {
      if (EXISTSAT(P[K]->DIR, P[K]->TMP) &&
          renameat(P[K]->DIR, BASE(P[K]->TMP), P[K]->DIR, BASE(P[K]->PATH)) != 0) {
        FAILED = K;
        ERRNO = errno;
      }
    }
    int UNDONE = -1, UNDOERR = 0;
    if (FAILED >= 0 && !UNDO(P, N, UNDONE, UNDOERR)) {
      // What each name holds now: its new file (the temporary one is gone, the old one
      // kept as the second name) or its old one.
      bool NEW[NRUNNAMES];
      for (int K = 0; K < N; ++K) {
        NEW[K] = !EXISTSAT(P[K]->DIR, P[K]->TMP) && EXISTSAT(P[K]->DIR, P[K]->BAK);
      }
      char NEWS[80], OLDS[80];
      NAMELIST(IN, N, [&](int K) { return NEW[K]; }, NEWS);
      NAMELIST(IN, N, [&](int K) { return !NEW[K]; }, OLDS);
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: a run killed during its commit left its files half replaced "
                    "(new: %s; old: %s): %s cannot take its new file %s (%s), and %s cannot "
                    "take back its old file %s (%s); %s stays until a run can complete or "
                    "undo the commit",
                    NEWS, OLDS, RUNNAMES[IN[FAILED]], P[FAILED]->TMP, std::strerror(ERRNO),
                    RUNNAMES[IN[UNDONE]], P[UNDONE]->BAK, std::strerror(UNDOERR), MARK);
      ERR = MSG;
      return false;
    }
    for (int K = 0; K < N; ++K) SYNCDIR(P[K]->PATH);
    for (int K = 0; K < N; ++K) REMOVEAT(P[K]->DIR, P[K]->BAK);
    unlinkat(WD, MARK, 0);
  }
  // What killed runs left before their commit.
  for (int I = 0; I < NRUNNAMES; ++I) {
    if (!NAMED[I]) continue;
    static char WHAT[2][64];
    std::snprintf(WHAT[0], sizeof WHAT[0], "the temporary file of %s", RUNNAMES[I]);
    std::snprintf(WHAT[1], sizeof WHAT[1], "the second name of the old %s in a commit", RUNNAMES[I]);
    ERR = CLEARAT(PL[I].DIR, PL[I].TMP, WHAT[0]);
    if (ERR == nullptr) ERR = CLEARAT(PL[I].DIR, PL[I].BAK, WHAT[1]);
    if (ERR != nullptr) return false;
  }
  REMOVEOLDTEMPS();
  return true;
}

void ENDOUTPUTS() {
  ENDCOMMIT();
  // The name goes while the lock is held, so no run can take the lock of a file that
  // has just lost its name without seeing it.
  if (LOCKFD >= 0) {
    unlinkat(WD, LOCKNAME, 0);
    close(LOCKFD);
    LOCKFD = -1;
  }
  if (DIRLOCKFD >= 0) {
    close(DIRLOCKFD);
    DIRLOCKFD = -1;
  }
  if (WD >= 0) close(WD);
  WD = -1;
}

void OPENOUT(OUTFILE& F, const char* NAME) {
  // A file used before gives its directory back first (static files start with no name),
  // once the commit it took part in has ended.
  ENDCOMMIT();
  if (F.NAME != nullptr) {
    NOSYNC(F);
    CLOSEPLACE(F.P);
  }
  F.NAME = NAME;
  F.OPEN = false;
  F.TEMP = false;
  F.DIRECT = false;
  F.ERR[0] = '\0';
  F.D = DEST{DEST::FILEDEST, nullptr, false};
  if (!PLACEOF(NAME, F.P)) {
    REASON(F, errno);
    CLOSEPLACE(F.P);
    F.P.TMP[0] = '\0';
    return;
  }
  PLACE& P = F.P;
  // An output name that leads to a directory is refused before anything is written, so
  // the failure is named after the file the user knows.
  struct stat ST;
  const bool EXISTED = fstatat(P.DIR, BASE(P.PATH), &ST, 0) == 0;
  if (EXISTED && S_ISDIR(ST.st_mode)) {
    REASON(F, EISDIR);
    return;
  }
  if (EXISTED && !S_ISREG(ST.st_mode)) {
    // Without O_NONBLOCK the open of a pipe waits for a reader, for ever if none comes.
    F.DIRECT = true;
    const int FD = openat(P.DIR, BASE(P.PATH), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  // A name left by an earlier run goes, whatever stands there; it is never followed.
  char WHAT[64];
  std::snprintf(WHAT, sizeof WHAT, "the temporary file of %s", NAME);
  if (const char* WHY = CLEARAT(P.DIR, P.TMP, WHAT)) {
    std::snprintf(F.ERR, sizeof F.ERR, "%s", WHY);
    return;
  }
  const int FD =
      openat(P.DIR, BASE(P.TMP), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FD < 0) {
    REASON(F, errno);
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
  // empty file where the old one was. The flush is COMMITOUT's, on a descriptor of its own:
  // here the system is only asked to start writing the file out, so that its way to the
  // disk overlaps the rest of the run, and the three files' flushes find their blocks
  // allocated and on their way (one journal commit instead of one each). A device has
  // nothing to flush.
  int SYNCFD = -1;
  if (OK && !F.DIRECT) {
    SYNCFD = fcntl(fileno(FP), F_DUPFD_CLOEXEC, 3);
    if (SYNCFD < 0) {
      OK = false;
      ERRNO = errno;
    } else {
      sync_file_range(SYNCFD, 0, 0, SYNC_FILE_RANGE_WRITE);   // a hint: failure is harmless
    }
  }
  if (std::fclose(FP) != 0 && OK) {
    OK = false;
    ERRNO = errno;
  }
  if (!OK) {
    if (SYNCFD >= 0) close(SYNCFD);
    REASON(F, ERRNO);
    DISCARDOUT(F);
    return false;
  }
  F.SYNCING = SYNCFD >= 0;
  F.SYNCFD = SYNCFD;
  return true;
}

bool COMMITOUT(OUTFILE* const* FILES, int N, const char*& ERR) {
  ERR = nullptr;
  const SEAM S = READSEAM();
  // The files that take part: those written to a temporary file, in the commit's order.
  OUTFILE* E[NRUNNAMES];
  int NE = 0, MASK = 0;
  for (int I = 0; I < N; ++I) {
    OUTFILE& F = *FILES[I];
    if (F.OPEN) CLOSEOUT(F);
    if (!F.TEMP) {
      if (F.DIRECT && F.ERR[0] == '\0') continue;
      if (F.ERR[0] == '\0') REASON(F, EBADF);
      ERR = F.ERR;
    }
  }
  if (ERR != nullptr) return false;
  for (const int B : COMMITORDER) {
    for (int I = 0; I < N; ++I) {
      OUTFILE& F = *FILES[I];
      if (F.TEMP && std::strcmp(F.NAME, RUNNAMES[B]) == 0 && NE < NRUNNAMES) {
        MASK |= 1 << B;
        E[NE++] = &F;
      }
    }
  }
  if (NE == 0) return true;
  STEP(S, 0);

  // 1. A second name for every old file, so that a failed rename can be undone.
  for (int I = 0; I < NE; ++I) {
    OUTFILE& F = *E[I];
    const PLACE& P = F.P;
    char WHAT[64];
    std::snprintf(WHAT, sizeof WHAT, "the second name of the old %s in a commit", F.NAME);
    ERR = CLEARAT(P.DIR, P.BAK, WHAT);
    if (ERR == nullptr && EXISTSAT(P.DIR, P.PATH) &&
        linkat(P.DIR, BASE(P.PATH), P.DIR, BASE(P.BAK), 0) != 0 &&
        !COPYFILE(P.DIR, P.PATH, P.BAK)) {
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: cannot make %s, the second name of the old %s while the run "
                    "replaces it: %s; every file is as it was",
                    P.BAK, F.NAME, std::strerror(errno));
      ERR = MSG;
    }
    if (ERR != nullptr) {
      for (int J = 0; J < I; ++J) REMOVEAT(E[J]->P.DIR, E[J]->P.BAK);
      return false;
    }
  }
  STEP(S, 1);

  // The new files on the disk before the marker, so that no run completes a commit with
  // a file the disk does not hold whole. Their writing out began when each was complete.
  for (int I = 0; I < NE; ++I) {
    const int WHY = SYNCWAIT(*E[I]);
    if (WHY != 0 && ERR == nullptr) {
      REASON(*E[I], WHY);
      ERR = E[I]->ERR;
    }
  }
  if (ERR != nullptr) {
    for (int I = 0; I < NE; ++I) REMOVEAT(E[I]->P.DIR, E[I]->P.BAK);
    return false;
  }

  // 2. The marker: from here on the commit is completed, by the next run if need be.
  char MARK[sizeof MARKER + 1];
  std::snprintf(MARK, sizeof MARK, "%s%d", MARKER, MASK);
  ERR = CLEARAT(WD, MARK, "the commit marker");
  if (ERR == nullptr) {
    const int MFD = openat(WD, MARK, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (MFD < 0 || close(MFD) != 0) {
      std::snprintf(MSG, sizeof MSG,
                    "korvelin: cannot make the commit marker %s in the run directory: %s; "
                    "every file is as it was",
                    MARK, std::strerror(errno));
      ERR = MSG;
    }
  }
  if (ERR != nullptr) {
    for (int I = 0; I < NE; ++I) REMOVEAT(E[I]->P.DIR, E[I]->P.BAK);
    return false;
  }
  SYNCDIR(MARK);
  for (int I = 0; I < NE; ++I) {
    if (DIRLEN(E[I]->P.PATH) != 0) SYNCDIR(E[I]->P.PATH);
  }
  STEP(S, 2);

  // 3. The renames.
  for (int I = 0; I < NE; ++I) {
    OUTFILE& F = *E[I];
    int ERRNO = 0;
    if (S.FAIL == I + 1) {
      ERRNO = EIO;
    } else if (renameat(F.P.DIR, BASE(F.P.TMP), F.P.DIR, BASE(F.P.PATH)) != 0) {
      ERRNO = errno;
    }
    if (ERRNO != 0) {
      REASON(F, ERRNO);
      ERR = F.ERR;
      // A name that had no old file has no backup either: UNDO removes its new file.
      PLACE* P[NRUNNAMES];
      for (int J = 0; J < NE; ++J) P[J] = &E[J]->P;
      // Where the undo fails, the marker stays and the next run finishes the commit.
      int UNDONE = 0, UNDOERR = 0;
      if (UNDO(P, NE, UNDONE, UNDOERR)) {
        for (int J = 0; J < NE; ++J) SYNCDIR(E[J]->P.PATH);
        unlinkat(WD, MARK, 0);
      }
      for (int J = 0; J < NE; ++J) E[J]->TEMP = EXISTSAT(E[J]->P.DIR, E[J]->P.TMP);
      return false;
    }
    F.TEMP = false;
    STEP(S, 3 + I);
  }

  // 4. The new names on the disk, then the backups and the marker go.
  SYNCDIR(MARK);
  for (int I = 0; I < NE; ++I) {
    if (DIRLEN(E[I]->P.PATH) != 0) SYNCDIR(E[I]->P.PATH);
  }
  STEP(S, 6);
  // The commit is complete and on the disk. The second names and the marker go in
  // ENDCOMMIT, after the run's reply: until then a killed run leaves the marker, and the
  // next run removes what is left, as after a run killed at step 6.
  for (int I = 0; I < NE; ++I) {
    PENDINGDIR[I] = E[I]->P.DIR;
    std::snprintf(PENDINGBAK[I], sizeof PENDINGBAK[I], "%s", BASE(E[I]->P.BAK));
  }
  NPENDING = NE;
  std::snprintf(PENDINGMARK, sizeof PENDINGMARK, "%s", MARK);
  PENDINGSEAM = S;
  return true;
}

void ENDCOMMIT() {
  if (PENDINGMARK[0] == '\0') return;
  for (int I = 0; I < NPENDING; ++I) unlinkat(PENDINGDIR[I], PENDINGBAK[I], 0);
  NPENDING = 0;
  STEP(PENDINGSEAM, 7);
  unlinkat(WD, PENDINGMARK, 0);
  PENDINGMARK[0] = '\0';
}

void DISCARDOUT(OUTFILE& F) {
  if (F.OPEN) {
    F.OPEN = false;
    std::fclose(F.D.FP);
    F.D.FP = nullptr;
  }
  NOSYNC(F);
  if (F.TEMP) {
    F.TEMP = false;
    unlinkat(F.P.DIR, BASE(F.P.TMP), 0);
  }
}

}  // namespace kv
