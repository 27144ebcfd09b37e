#include "console/window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kv {
namespace {

std::string Drain(int FD) {
  std::string s;
  char b[4096];
  for (;;) {
    const ssize_t n = read(FD, b, sizeof b);
    if (n <= 0) break;
    s.append(b, static_cast<std::size_t>(n));
  }
  return s;
}

TEST(WindowTest, EchoWindowHoldsItsLinesUntilFlushed) {
  // Standard error goes to a pipe for the test; the echo lines must stay in the
  // window's buffer (no system call per line) until FLUSHWIN.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(p[1], 2), 2);

  DEST echo{};
  OPENECHO(echo);
  EXPECT_EQ(echo.KIND, DEST::WINDOW);
  EXPECT_EQ(echo.FP, stderr);
  for (int n = 1; n <= 100; ++n) WRITE(echo, "(1X,I3,6(1X,F7.3))", n, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  PUTTEXT(echo, "WRONG SEQUENCE OF DIPOLES");
  const std::string before = Drain(p[0]);
  FLUSHWIN(echo);
  const std::string after = Drain(p[0]);

  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(p[0]);
  close(p[1]);

  EXPECT_EQ(before, "");
  EXPECT_FALSE(echo.FAILED);
  ASSERT_EQ(after.size(), 100u * 52u + 26u);
  EXPECT_EQ(after.substr(0, 52), "  1   0.000   0.000   0.000   0.000   0.000   1.000\n");
  EXPECT_EQ(after.substr(100u * 52u), "WRONG SEQUENCE OF DIPOLES\n");
}

TEST(WindowTest, ConsoleIsStandardOutput) {
  DEST con{DEST::FILEDEST, nullptr, true};
  OPENCON(con);
  EXPECT_EQ(con.KIND, DEST::WINDOW);
  EXPECT_EQ(con.FP, stdout);
  EXPECT_FALSE(con.FAILED);
}

TEST(WindowTest, FailedFlushIsRecorded) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  DEST w{DEST::WINDOW, full, false};
  WRITE(w, "(1X,\"a line\")");
  FLUSHWIN(w);
  EXPECT_TRUE(w.FAILED);
  EXPECT_EQ(w.ERRNO, ENOSPC);
  std::fclose(full);

  DEST none{DEST::WINDOW, nullptr, false};
  FLUSHWIN(none);
  EXPECT_FALSE(none.FAILED);
}

}  // namespace
}  // namespace kv
