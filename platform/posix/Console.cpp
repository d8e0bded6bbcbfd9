#include "platform/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace tsn::sys {
namespace {

// Signals that end the process while keys are read without echo. Their handler puts the terminal
// back the way it was and raises the signal again under the disposition it had before.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// What the handler needs, set before it is installed and cleared after it is removed. Only one
// hidden prompt is open at a time (the console program asks from its main thread).
volatile sig_atomic_t g_restoreFd = -1;
struct termios g_savedMode;
struct sigaction g_previous[kSignalCount];

void RestoreAndRaise(int sig) {
  const int saved = errno;
  if (g_restoreFd >= 0) ::tcsetattr(g_restoreFd, TCSANOW, &g_savedMode);
  for (int i = 0; i < kSignalCount; ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);  // delivered once this handler returns, under the previous disposition
  errno = saved;
}

// The cancellation of hidden input: a flag, and a pipe that becomes readable for good (it is
// never drained), made once and never closed, so that a read waiting on the terminal wakes.
std::atomic<bool> g_cancelled{false};
std::once_flag g_cancelOnce;
int g_cancelPipe[2] = {-1, -1};

void MakeCancelPipe() {
  if (::pipe2(g_cancelPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_cancelPipe[0] = g_cancelPipe[1] = -1;
}

int CancelFd() {
  std::call_once(g_cancelOnce, MakeCancelPipe);
  return g_cancelPipe[0];
}

// The next byte from `fd`, or -1 at the end of input or once the input is cancelled.
int ReadOneByte(int fd) {
  unsigned char byte = 0;
  const int cancelFd = CancelFd();
  for (;;) {
    if (g_cancelled.load()) return -1;
    pollfd wait[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    if (::poll(wait, cancelFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (g_cancelled.load()) return -1;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return -1;
  }
}

class TerminalInput final : public KeySource {
 public:
  TerminalInput() {
    fd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    ownsFd_ = fd_ >= 0;
    if (!ownsFd_) fd_ = STDIN_FILENO;  // no terminal: plain standard input, mode untouched
    struct termios mode {};
    if (::tcgetattr(fd_, &mode) == 0) {
      erase_ = mode.c_cc[VERASE];
      endOfFile_ = mode.c_cc[VEOF];
      HideEcho(mode);
    }
    decoder_.emplace([fd = fd_] { return ReadOneByte(fd); }, erase_, endOfFile_);
  }

  ~TerminalInput() override {
    decoder_.reset();
    if (changed_) {
      ::tcsetattr(fd_, TCSANOW, &g_savedMode);
      g_restoreFd = -1;
      for (int i = 0; i < kSignalCount; ++i) {
        if (installed_[i]) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
      }
    }
    if (ownsFd_) ::close(fd_);
  }

  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  std::optional<char16_t> NextKey() override { return decoder_->NextKey(); }

 private:
  void HideEcho(const struct termios& mode) {
    g_savedMode = mode;
    g_restoreFd = fd_;
    struct sigaction action {};
    action.sa_handler = RestoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction previous {};
      if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
      // Only a signal that would end the process needs the terminal put back first: an ignored
      // one ends nothing, and one the program handles (its stop) cancels the prompt instead.
      if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) continue;
      g_previous[i] = previous;
      installed_[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    struct termios hidden = mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    hidden.c_cc[VMIN] = 1;
    hidden.c_cc[VTIME] = 0;
    changed_ = true;
    ::tcsetattr(fd_, TCSANOW, &hidden);
  }

  int fd_ = -1;
  bool ownsFd_ = false;
  bool changed_ = false;
  bool installed_[kSignalCount] = {};
  unsigned char erase_ = 0x7F;
  unsigned char endOfFile_ = 0;  // none when reading plain standard input
  std::optional<TerminalKeyDecoder> decoder_;
};

}  // namespace

void UseUtf8ConsoleOutput() {}

std::unique_ptr<KeySource> OpenHiddenInput() { return std::make_unique<TerminalInput>(); }

void CancelHiddenInput() {
  const int fd = CancelFd();
  g_cancelled.store(true);
  if (fd < 0) return;
  const char byte = 'c';
  (void)!::write(g_cancelPipe[1], &byte, 1);
}

bool HiddenInputCancelled() { return g_cancelled.load(); }

}  // namespace tsn::sys
