// Runs of the built program in a scratch directory, for the end-to-end tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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
