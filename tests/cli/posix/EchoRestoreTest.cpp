// The hidden prompt on a real terminal: a pseudo-terminal whose child process asks for a line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/HiddenLine.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Forks a child on a new pseudo-terminal. The child asks for a hidden line, prints what it got in
// brackets and exits. The parent keeps the master side to read, type into and inspect the
// terminal's mode.
class PromptOnTerminal : public testing::Test {
 protected:
  void SetUp() override {
    // Flushing before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(child_, 0);
    // `_exit` lets the child end without running the test framework's exit handlers, which belong
    // to the parent.
    if (child_ == 0) {
      const SecretUtf16 line = ReadHiddenLine("安全密码: ");
      std::printf("[%s]", ToUtf8(line.str()).c_str());
      std::fflush(stdout);
      ::_exit(0);
    }
  }

  void TearDown() override {
    // A test that stopped early may leave the child running; it is killed and reaped so that no
    // process outlives the test.
    if (child_ > 0 && !reaped_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads what the child writes until `text` shows up (or a few seconds pass).
  bool ReadUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      // The poll waits 100 ms at a time, so the deadline is checked even while the child writes
      // nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t got = ::read(master_, buf, sizeof buf);
      // Once the child's side is closed the read ends with no data; what has arrived by then
      // decides the result.
      if (got <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int Reap() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    reaped_ = true;
    return status;
  }

  // The terminal's mode as the child left it (the master reads the terminal's settings).
  tcflag_t LocalFlags() {
    termios mode{};
    EXPECT_EQ(::tcgetattr(master_, &mode), 0);
    return mode.c_lflag;
  }

  pid_t child_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
};

TEST_F(PromptOnTerminal, EchoIsOffWhileTypingAndBackAfterEnter) {
  ASSERT_TRUE(ReadUntil("安全密码: "));
  // While the prompt waits, both echo and line-buffered input must be off.
  EXPECT_EQ(LocalFlags() & (ECHO | ICANON), 0u);
  // 0x7F (DEL) erases the "r", so "s3cr", DEL, "et" must give "s3cet".
  Type("s3cr\x7f" "et\r");
  ASSERT_TRUE(ReadUntil("]"));
  const int status = Reap();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(output_.find("s3cr"), std::string::npos) << output_;  // nothing was echoed
  EXPECT_NE(output_.find("[s3cet]"), std::string::npos) << output_;
  // After Enter, both flags must be back as they were.
  EXPECT_EQ(LocalFlags() & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

TEST_F(PromptOnTerminal, CtrlCRestoresEchoAndStillEndsTheProcess) {
  ASSERT_TRUE(ReadUntil("安全密码: "));
  // With line-buffered input off, 0x03 (Ctrl+C) still raises SIGINT. The child must restore the
  // mode and then still die of that signal.
  Type("abc\x03");
  const int status = Reap();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(LocalFlags() & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

}  // namespace
}  // namespace tsn
