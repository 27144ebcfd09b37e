// Output files that cannot be written, and files that must appear whole or not at all:
// end-to-end runs of the built program in a scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    int ERRNO;
  };
  const FAULT FAULTS[] = {
      {"a directory of that name", EISDIR},
      {"the name linked to /dev/full", ENOSPC},
      {"the name linked into a directory that does not exist", ENOENT},
  };
  for (const char* F : OUTPUTS) {
    for (const FAULT& X : FAULTS) {
      SCOPED_TRACE(std::string(F) + ", " + X.WHAT);
      SCRATCH S;
      WRITEFILE(S.DIR / "KVINP", YAGI2);
      for (const char* G : OUTPUTS) {
        if (std::strcmp(G, F) != 0) WRITEFILE(S.DIR / G, OLD(G));
      }
      if (X.ERRNO == EISDIR) {
        fs::create_directory(S.DIR / F);
      } else {
        fs::create_symlink(X.ERRNO == ENOSPC ? "/dev/full" : "missing/file", S.DIR / F);
      }
      const auto BEFORE = S.NAMES();

      const RESULT R = S.RUN();
      EXPECT_EQ(R.STATUS, 5);
      EXPECT_EQ(LASTLINE(R.ERR),
                std::string("korvelin: cannot write ") + F + ": " + std::strerror(X.ERRNO));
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

}  // namespace
