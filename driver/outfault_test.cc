// Output files that cannot be written, and files that must appear whole or not at all:
// end-to-end runs of the built program in a scratch directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/runfixture.h"

namespace {

using namespace kvtest;

const char* const OUTPUTS[] = {"KVOUT", "E3DOUT", "E2DOUT"};

std::string OLD(const std::string& F) { return "old " + F + "\n"; }

int LINECOUNT(const std::string& S) {
  int N = 0;
  for (const char C : S) N += C == '\n';
  return N;
}

// Whichever output fails, and however, the run stops with the file and the reason on
// standard error and status 5, no file of the run takes its name, no temporary file is
// left, and the console shows no closing line.
TEST(OutputFaultTest, AFaultOnAnyOutputLeavesEveryFileAsItWas) {
  struct FAULT {
    const char* WHAT;
    int KIND;            // 0 a directory, 1 /dev/full, 2 a dangling link, 3 a pipe, 4 a link to it
    std::string REASON;
  };
  const FAULT FAULTS[] = {
      {"a directory of that name", 0, std::strerror(EISDIR)},
      {"the name linked to /dev/full", 1, std::strerror(ENOSPC)},
      {"the name linked into a directory that does not exist", 2, std::strerror(ENOENT)},
      {"a pipe without a reader", 3, "a pipe without a reader"},
      {"the name linked to a pipe without a reader", 4, "a pipe without a reader"},
  };
  for (const char* F : OUTPUTS) {
    for (const FAULT& X : FAULTS) {
      SCOPED_TRACE(std::string(F) + ", " + X.WHAT);
      SCRATCH S;
      WRITEFILE(S.DIR / "KVINP", YAGI2);
      for (const char* G : OUTPUTS) {
        if (std::strcmp(G, F) != 0) WRITEFILE(S.DIR / G, OLD(G));
      }
      switch (X.KIND) {
        case 0:
          fs::create_directory(S.DIR / F);
          break;
        case 3:
          ASSERT_EQ(mkfifo((S.DIR / F).c_str(), 0644), 0);
          break;
        case 4:
          ASSERT_EQ(mkfifo((S.DIR / "pipe").c_str(), 0644), 0);
          fs::create_symlink("pipe", S.DIR / F);
          break;
        default:
          fs::create_symlink(X.KIND == 1 ? "/dev/full" : "missing/file", S.DIR / F);
          break;
      }
      const auto BEFORE = S.NAMES();

      double SECONDS = 0;
      const RESULT R = S.SPAWN({}, &SECONDS);
      EXPECT_EQ(R.STATUS, 5);
      EXPECT_LT(SECONDS, 5.0) << "a pipe without a reader is not waited for";
      EXPECT_EQ(LASTLINE(R.ERR), std::string("korvelin: cannot write ") + F + ": " + X.REASON);
      for (const char* G : OUTPUTS) {
        if (std::strcmp(G, F) != 0) {
          EXPECT_EQ(READ(S.DIR / G), OLD(G)) << G;
        }
      }
      EXPECT_EQ(S.NAMES(), BEFORE);
      EXPECT_FALSE(ENDSWITH(R.OUT, CONSOLECLOSE));
      // A pattern file fails after the whole report was shown, up to its closing line.
      if (std::strcmp(F, "KVOUT") != 0) {
        EXPECT_NE(R.OUT.find("ZINP"), std::string::npos);
      }
    }
  }
}

// A directory that refuses new files. Root may write anywhere, so the case can only be
// made by another user; the cases above cover the same path for root.
TEST(OutputFaultTest, ADirectoryThatCannotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: a read-only directory does not stop root";
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  WRITEFILE(S.DIR / "KVOUT", OLD("KVOUT"));
  ASSERT_EQ(chmod(S.DIR.c_str(), 0555), 0);
  const RESULT R = S.RUN();
  chmod(S.DIR.c_str(), 0755);
  EXPECT_EQ(R.STATUS, 5);
  EXPECT_EQ(LASTLINE(R.ERR), std::string("korvelin: cannot write KVOUT: ") + std::strerror(EACCES));
  EXPECT_EQ(READ(S.DIR / "KVOUT"), OLD("KVOUT"));
  EXPECT_EQ(S.NAMES(), (std::set<std::string>{"KVINP", "KVOUT"}));
}

// On the solver step's failure path the report is short but still must be written whole:
// a failing report turns the run's status into 5 and the console gets no closing line.
TEST(OutputFaultTest, AFailurePathWithAReportThatCannotBeWritten) {
  for (const bool ASDIR : {false, true}) {
    SCOPED_TRACE(ASDIR ? "KVOUT a directory" : "KVOUT linked to /dev/full");
    SCRATCH S;
    WRITEFILE(S.DIR / "KVINP", "NONE\nno dipoles\n0\n0\n");
    if (ASDIR) {
      fs::create_directory(S.DIR / "KVOUT");
    } else {
      fs::create_symlink("/dev/full", S.DIR / "KVOUT");
    }
    const RESULT R = S.RUN();
    EXPECT_EQ(R.STATUS, 5);
    EXPECT_EQ(LASTLINE(R.ERR), std::string("korvelin: cannot write KVOUT: ") +
                                   std::strerror(ASDIR ? EISDIR : ENOSPC));
    EXPECT_FALSE(ENDSWITH(R.OUT, CONSOLECLOSE));
    EXPECT_EQ(S.NAMES(), (std::set<std::string>{"KVINP", "KVOUT"}));
  }
}

// A console that cannot be written is a failure too, named on standard error; the files
// were complete and keep their new contents.
TEST(OutputFaultTest, AFullConsoleIsAFailure) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  const RESULT R = S.RUN("/dev/full");
  EXPECT_EQ(R.STATUS, 5);
  EXPECT_EQ(LASTLINE(R.ERR), std::string("korvelin: cannot write the console (standard output): ") +
                                 std::strerror(ENOSPC));
  EXPECT_TRUE(ENDSWITH(READ(S.DIR / "KVOUT"), REPORTCLOSE));
}

TEST(NoPartialFileTest, ACompleteRunReplacesAllThreeAndKeepsTheirModes) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  for (const char* G : OUTPUTS) WRITEFILE(S.DIR / G, OLD(G));
  ASSERT_EQ(chmod((S.DIR / "KVOUT").c_str(), 0640), 0);
  const RESULT R = S.RUN();
  ASSERT_EQ(R.STATUS, 0) << R.ERR;
  EXPECT_TRUE(ENDSWITH(READ(S.DIR / "KVOUT"), REPORTCLOSE));
  EXPECT_EQ(LINECOUNT(READ(S.DIR / "E3DOUT")), 2701);
  EXPECT_EQ(LINECOUNT(READ(S.DIR / "E2DOUT")), 1083);
  EXPECT_TRUE(ENDSWITH(R.OUT, CONSOLECLOSE));
  struct stat ST;
  ASSERT_EQ(stat((S.DIR / "KVOUT").c_str(), &ST), 0);
  EXPECT_EQ(ST.st_mode & 07777, 0640u);
  EXPECT_EQ(S.NAMES(), (std::set<std::string>{"KVINP", "KVOUT", "E3DOUT", "E2DOUT"}));
}

// An output name that is a symbolic link stays a link: the file it leads to is replaced
// (created when there is none yet), in its own directory, and no temporary file is left
// there either.
TEST(NoPartialFileTest, LinkedOutputsStayLinks) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  fs::create_directory(S.DIR / "sub");
  WRITEFILE(S.DIR / "sub" / "report", OLD("KVOUT"));
  fs::create_symlink("sub/report", S.DIR / "KVOUT");
  fs::create_symlink("sub/e3", S.DIR / "E3DOUT");
  fs::create_symlink("hop", S.DIR / "E2DOUT");
  fs::create_symlink(S.DIR / "sub" / "e2", S.DIR / "hop");
  const RESULT R = S.RUN();
  ASSERT_EQ(R.STATUS, 0) << R.ERR;
  for (const char* G : OUTPUTS) EXPECT_TRUE(fs::is_symlink(S.DIR / G)) << G;
  EXPECT_TRUE(ENDSWITH(READ(S.DIR / "sub" / "report"), REPORTCLOSE));
  EXPECT_EQ(LINECOUNT(READ(S.DIR / "sub" / "e3")), 2701);
  EXPECT_EQ(LINECOUNT(READ(S.DIR / "sub" / "e2")), 1083);
  std::set<std::string> SUB;
  for (const auto& E : fs::directory_iterator(S.DIR / "sub")) SUB.insert(E.path().filename());
  EXPECT_EQ(SUB, (std::set<std::string>{"report", "e3", "e2"}));
  EXPECT_EQ(S.NAMES(), (std::set<std::string>{"KVINP", "KVOUT", "E3DOUT", "E2DOUT", "hop", "sub"}));
}

// A run refused by the solver step writes its short report and leaves the pattern files
// of an earlier run as they were.
TEST(NoPartialFileTest, ARefusedModelLeavesThePatternFilesAsTheyWere) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", "LONG\ntoo long\n1\n1 0 0 0 0 0 2\n0\n");
  for (const char* G : OUTPUTS) WRITEFILE(S.DIR / G, OLD(G));
  const RESULT R = S.RUN();
  EXPECT_EQ(R.STATUS, 3);
  EXPECT_TRUE(ENDSWITH(READ(S.DIR / "KVOUT"), REPORTCLOSE));
  EXPECT_EQ(READ(S.DIR / "E3DOUT"), OLD("E3DOUT"));
  EXPECT_EQ(READ(S.DIR / "E2DOUT"), OLD("E2DOUT"));
  EXPECT_EQ(S.NAMES(), (std::set<std::string>{"KVINP", "KVOUT", "E3DOUT", "E2DOUT"}));
}

// The three files of one complete run of KVINP text TEXT.
struct SET {
  std::string KVOUT, E3DOUT, E2DOUT;
  bool operator==(const SET&) const = default;
};

SET SETOF(const SCRATCH& S) {
  return {READ(S.DIR / "KVOUT"), READ(S.DIR / "E3DOUT"), READ(S.DIR / "E2DOUT")};
}

SET RUNOF(const std::string& TEXT) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", TEXT);
  EXPECT_EQ(S.RUN().STATUS, 0);
  return SETOF(S);
}

const std::string DIPOLE1 = "DIPOLE\none dipole along z\n1\n1 0 0 0 0 0 1\n0\n";
const std::set<std::string> FOUR = {"KVINP", "KVOUT", "E3DOUT", "E2DOUT"};

// A rename that fails after others succeeded (here the third, the report's) puts back
// what the first two replaced: the old set stays whole.
TEST(CommitTest, ARenameThatFailsThirdLeavesTheOldSet) {
  const SET OLDSET = RUNOF(YAGI2);
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", DIPOLE1);
  WRITEFILE(S.DIR / "KVOUT", OLDSET.KVOUT);
  WRITEFILE(S.DIR / "E3DOUT", OLDSET.E3DOUT);
  WRITEFILE(S.DIR / "E2DOUT", OLDSET.E2DOUT);
  const RESULT R = S.SPAWN({SCRATCH::SETUP::CAPTURE, false, 0, "KORVELIN_COMMIT_TEST=fail:3"});
  EXPECT_EQ(R.STATUS, 5);
  EXPECT_EQ(LASTLINE(R.ERR), std::string("korvelin: cannot write KVOUT: ") + std::strerror(EIO));
  EXPECT_TRUE(SETOF(S) == OLDSET);
  EXPECT_EQ(S.NAMES(), FOUR);
}

// A run killed at any step of its commit leaves the old set, or a commit the next run
// completes; the next run leaves no file of the killed one behind.
TEST(CommitTest, AKillAtEveryStepIsRecoveredByTheNextRun) {
  const SET OLDSET = RUNOF(YAGI2), NEWSET = RUNOF(DIPOLE1);
  for (int K = 0; K <= 7; ++K) {
    SCOPED_TRACE("killed after step " + std::to_string(K));
    SCRATCH S;
    WRITEFILE(S.DIR / "KVINP", DIPOLE1);
    WRITEFILE(S.DIR / "KVOUT", OLDSET.KVOUT);
    WRITEFILE(S.DIR / "E3DOUT", OLDSET.E3DOUT);
    WRITEFILE(S.DIR / "E2DOUT", OLDSET.E2DOUT);
    const RESULT R = S.SPAWN({SCRATCH::SETUP::CAPTURE, false, 0, "KORVELIN_COMMIT_TEST=stop:" + std::to_string(K)});
    EXPECT_EQ(R.STATUS, -1);
    // Before the marker (step 2) the old set is in place; from it on the marker says that
    // a commit is pending.
    const bool PENDING = S.NAMES().count(".korvelin-commit-7") == 1;
    EXPECT_EQ(PENDING, K >= 2 && K <= 7);
    if (K < 2) {
      EXPECT_TRUE(SETOF(S) == OLDSET);
    }
    // The next run, even one that stops in the reader, completes or clears it.
    WRITEFILE(S.DIR / "KVINP", "");
    EXPECT_EQ(S.RUN().STATUS, 1);
    EXPECT_TRUE(SETOF(S) == (K >= 2 ? NEWSET : OLDSET));
    EXPECT_EQ(S.NAMES(), FOUR);
  }
}

// Two runs started together in one directory with different descriptions: one waits for
// the other, and the set left is always the whole set of one of them.
TEST(CommitTest, ConcurrentRunsInOneDirectoryNeverMix) {
  const SET A = RUNOF(YAGI2), B = RUNOF(DIPOLE1);
  SCRATCH S;
  WRITEFILE(S.DIR / "A", YAGI2);
  WRITEFILE(S.DIR / "B", DIPOLE1);
  for (int N = 0; N < 25; ++N) {
    SCOPED_TRACE("round " + std::to_string(N));
    // The first run starts on A; B takes the name KVINP while it runs, for the second.
    const std::string CMD = "cd '" + S.DIR.string() + "' && cp A KVINP && (timeout 60 '" +
                            KV_BINARY + "' >/dev/null 2>&1 & cp B KVINP.new && mv KVINP.new KVINP && timeout 60 '" +
                            KV_BINARY + "' >/dev/null 2>&1; wait)";
    ASSERT_EQ(std::system(CMD.c_str()), 0);
    const SET NOW = SETOF(S);
    EXPECT_TRUE(NOW == A || NOW == B);
  }
  EXPECT_EQ(S.NAMES(), (std::set<std::string>{"A", "B", "KVINP", "KVOUT", "E3DOUT", "E2DOUT"}));
}

// Hidden temporary files that earlier versions of the program left when killed are cleared.
TEST(CommitTest, TemporaryFilesOfKilledRunsDoNotAccumulate) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  for (const char* LEFT : {".KVOUT.a1B2c3", ".E3DOUT.Zz9y8X", ".E2DOUT.new", ".KVOUT.old"}) {
    WRITEFILE(S.DIR / LEFT, "left behind\n");
  }
  WRITEFILE(S.DIR / ".KVOUT.notes", "a file of the user\n");
  EXPECT_EQ(S.RUN().STATUS, 0);
  std::set<std::string> WANT = FOUR;
  WANT.insert(".KVOUT.notes");
  EXPECT_EQ(S.NAMES(), WANT);
}

// The standard streams of a hostile caller: closed, a pipe nobody reads, a file-size limit,
// an error stream that cannot be written. No run is killed by a signal, and the status
// says what happened.
TEST(StreamTest, ClosedBrokenAndLimitedStreams) {
  std::string SIXTY = "T\nhead\n60\n";
  for (int N = 1; N <= 60; ++N) {
    SIXTY += std::to_string(N) + " 0 " + std::to_string(0.6 * N) + " 0 0 0 1\n";
  }
  SIXTY += "0\n";
  struct CASE {
    const char* WHAT;
    std::string TEXT;
    SCRATCH::SETUP HOW;
    int STATUS;
    std::string LAST;     // last line of standard error; empty: not compared
    bool NEWFILES;        // the run's files replaced the old ones (else untouched)
  };
  using SETUP = SCRATCH::SETUP;
  const CASE CASES[] = {
      {"standard output closed", YAGI2, {SETUP::CLOSED}, 5,
       std::string("korvelin: cannot write the console (standard output): ") + std::strerror(EBADF),
       true},
      {"a broken pipe on a large array", SIXTY, {SETUP::BROKENPIPE}, 5,
       std::string("korvelin: cannot write the console (standard output): ") + std::strerror(EPIPE),
       true},
      {"a file-size limit", YAGI2, {SETUP::DEVNULL, false, 20000}, 5,
       std::string("korvelin: cannot write E3DOUT: ") + std::strerror(EFBIG), false},
      {"standard error full, a complete run", YAGI2, {SETUP::DEVNULL, true}, 0,
       "", true},
      {"standard error full, a bad description", "T\nhead\nx\n",
       {SETUP::DEVNULL, true}, 1, "", false},
  };
  const SET REF = RUNOF(YAGI2);
  for (const CASE& C : CASES) {
    SCOPED_TRACE(C.WHAT);
    SCRATCH S;
    WRITEFILE(S.DIR / "KVINP", C.TEXT);
    for (const char* G : OUTPUTS) WRITEFILE(S.DIR / G, OLD(G));
    const RESULT R = S.SPAWN(C.HOW);
    EXPECT_EQ(R.STATUS, C.STATUS) << R.ERR.substr(R.ERR.size() > 300 ? R.ERR.size() - 300 : 0);
    if (!C.LAST.empty()) {
      EXPECT_EQ(LASTLINE(R.ERR), C.LAST);
    }
    if (C.NEWFILES) {
      EXPECT_TRUE(ENDSWITH(READ(S.DIR / "KVOUT"), REPORTCLOSE));
      // Not a line of the console in the report.
      if (C.TEXT == YAGI2) {
        EXPECT_TRUE(SETOF(S) == REF);
      }
    } else {
      for (const char* G : OUTPUTS) EXPECT_EQ(READ(S.DIR / G), OLD(G)) << G;
    }
    EXPECT_EQ(S.NAMES(), FOUR);
  }
}

}  // namespace

namespace {

using namespace kvtest;

// A pipe with a reader is written like a device: the run neither waits nor refuses it.
TEST(NoPartialFileTest, APipeWithAReaderIsWritten) {
  SCRATCH S;
  WRITEFILE(S.DIR / "KVINP", YAGI2);
  ASSERT_EQ(mkfifo((S.DIR / "E2DOUT").c_str(), 0644), 0);
  // Opened for reading first; E2DOUT (16 kB) fits in the pipe's buffer, so it is read after.
  const int FD = open((S.DIR / "E2DOUT").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(FD, 0);
  const RESULT R = S.SPAWN({});
  EXPECT_EQ(R.STATUS, 0) << R.ERR;
  std::string GOT;
  char BUF[4096];
  for (ssize_t N; (N = read(FD, BUF, sizeof BUF)) > 0;) GOT.append(BUF, static_cast<std::size_t>(N));
  close(FD);
  EXPECT_EQ(std::count(GOT.begin(), GOT.end(), '\n'), 1083);
  EXPECT_EQ(S.NAMES(), (std::set<std::string>{"KVINP", "KVOUT", "E3DOUT", "E2DOUT"}));
}

}  // namespace
