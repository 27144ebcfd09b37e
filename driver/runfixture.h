// Runs of the built program in a scratch directory, for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kvtest {

namespace fs = std::filesystem;

inline std::string READ(const fs::path& P) {
  std::ifstream F(P, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

inline void WRITEFILE(const fs::path& P, const std::string& TEXT) {
  std::ofstream F(P, std::ios::binary);
  F << TEXT;
}

// The last line of a text (without its line end).
inline std::string LASTLINE(const std::string& S) {
  std::string T = S;
  if (!T.empty() && T.back() == '\n') T.pop_back();
  const std::size_t P = T.rfind('\n');
  return P == std::string::npos ? T : T.substr(P + 1);
}

struct RESULT {
  int STATUS;          // exit status, -1 when the program did not exit normally
  std::string OUT;     // standard output (the console)
  std::string ERR;     // standard error (the echo window and the messages)
};

// A fresh directory per test, removed afterwards.
struct SCRATCH {
  fs::path DIR;
  SCRATCH() {
    char T[] = "/tmp/korvelin-e2e-XXXXXX";
    DIR = mkdtemp(T);
  }
  ~SCRATCH() {
    std::error_code EC;
    fs::permissions(DIR, fs::perms::owner_all, fs::perm_options::add, EC);
    fs::remove_all(DIR, EC);
  }
  SCRATCH(const SCRATCH&) = delete;
  SCRATCH& operator=(const SCRATCH&) = delete;

  // Runs korvelin in DIR. Standard output goes to STDOUT when given (e.g. "/dev/full"),
  // else it is captured; the captures live outside DIR so that they are not mistaken for
  // files the program left behind. A run is stopped after 60 s: it must never hang.
  RESULT RUN(const std::string& STDOUT = "") const {
    const std::string OUTF = DIR.string() + ".stdout", ERRF = DIR.string() + ".stderr";
    const std::string CMD = "cd '" + DIR.string() + "' && timeout 60 '" + KV_BINARY + "' >'" +
                            (STDOUT.empty() ? OUTF : STDOUT) + "' 2>'" + ERRF + "' </dev/null";
    const int RC = std::system(CMD.c_str());
    RESULT R{WIFEXITED(RC) ? WEXITSTATUS(RC) : -1, READ(OUTF), READ(ERRF)};
    fs::remove(OUTF);
    fs::remove(ERRF);
    return R;
  }

  // How a process-level run is set up: its standard output, standard error, a file-size
  // limit and one variable of its environment.
  struct SETUP {
    enum OUTKIND { CAPTURE, CLOSED, BROKENPIPE, DEVNULL } OUT;
    bool ERRFULL;       // standard error on /dev/full
    long FSIZE;         // file-size limit in bytes, 0: none
    std::string ENV;    // "NAME=VALUE", or empty
    SETUP(OUTKIND O = CAPTURE, bool EF = false, long FS = 0, std::string E = "")
        : OUT(O), ERRFULL(EF), FSIZE(FS), ENV(std::move(E)) {}
  };

  // Runs korvelin in DIR as SETUP says, with SIGPIPE and SIGXFSZ at their defaults, so that
  // only the program can keep them from ending it. Also gives the time the run took.
  RESULT SPAWN(const SETUP& S, double* SECONDS = nullptr) const {
    const std::string OUTF = DIR.string() + ".stdout", ERRF = DIR.string() + ".stderr";
    int PIPE[2] = {-1, -1};
    if (S.OUT == SETUP::BROKENPIPE && pipe(PIPE) == 0) close(PIPE[0]);   // no reader, ever
    const auto T0 = std::chrono::steady_clock::now();
    const pid_t PID = fork();
    if (PID == 0) {
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      if (chdir(DIR.c_str()) != 0) _exit(126);
      const int IN = open("/dev/null", O_RDONLY);
      dup2(IN, 0);
      const int OUT = S.OUT == SETUP::BROKENPIPE ? PIPE[1]
                      : S.OUT == SETUP::DEVNULL  ? open("/dev/null", O_WRONLY)
                                                 : open(OUTF.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int ERR = S.ERRFULL ? open("/dev/full", O_WRONLY)
                                : open(ERRF.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(OUT, 1);
      dup2(ERR, 2);
      if (S.OUT == SETUP::CLOSED) close(1);
      for (const int FD : {IN, OUT, ERR}) {
        if (FD > 2) close(FD);
      }
      if (S.FSIZE > 0) {
        const rlimit L{static_cast<rlim_t>(S.FSIZE), static_cast<rlim_t>(S.FSIZE)};
        setrlimit(RLIMIT_FSIZE, &L);
      }
      if (!S.ENV.empty()) putenv(const_cast<char*>(S.ENV.c_str()));
      alarm(60);   // it must never hang
      execl(KV_BINARY, KV_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (PIPE[1] >= 0) close(PIPE[1]);
    int RC = 0;
    waitpid(PID, &RC, 0);
    if (SECONDS != nullptr) {
      *SECONDS = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    }
    RESULT R{WIFEXITED(RC) ? WEXITSTATUS(RC) : -1, READ(OUTF), READ(ERRF)};
    fs::remove(OUTF);
    fs::remove(ERRF);
    return R;
  }

  // Names in DIR (not following links), sorted.
  std::set<std::string> NAMES() const {
    std::set<std::string> S;
    for (const auto& E : fs::directory_iterator(DIR)) S.insert(E.path().filename().string());
    return S;
  }
};

inline const std::string YAGI2 =
    "YAGI2\n"
    "two parallel dipoles along z, spacing 0.25 WL\n"
    "2\n"
    "1  0.0 0.0  0.0   0.0 0.0 1.0\n"
    "2  0.0 0.25 0.0   0.0 0.0 1.0\n"
    "2\n"
    "1  90.0  90.0\n"
    "2  90.0 270.0\n";

// The closing line as the console shows it, and as it ends a complete report.
inline const std::string CONSOLECLOSE = "\n" + std::string(80, '=') + "\n";
inline const std::string REPORTCLOSE = "\r\n " + std::string(80, '=') + "\r\n";

inline bool ENDSWITH(const std::string& S, const std::string& T) {
  return S.size() >= T.size() && S.compare(S.size() - T.size(), T.size(), T) == 0;
}

}  // namespace kvtest
