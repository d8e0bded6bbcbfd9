// The text console: UTF-8 output, and keys read from the terminal without echo.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace tsn::sys {

// Makes the console show UTF-8 output as such (code page 65001 on Windows; POSIX terminals take
// the bytes as they are).
void UseUtf8ConsoleOutput();

// Keys typed at a hidden prompt, one UTF-16 code unit at a time; the terminal's erase key
// arrives as 8 (backspace).
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next code unit, or nothing once input has ended (end of file, terminal gone).
  virtual std::optional<char16_t> NextKey() = 0;
};

// Opens the terminal for keys without echo. POSIX: /dev/tty with echo and canonical mode off
// (signal keys still work), or standard input unchanged when there is no terminal. Windows: the
// console with echo off, read by _getwch. The previous mode comes back when the object is
// destroyed, and also when the process is ended meanwhile by SIGINT, SIGTERM, SIGHUP or SIGQUIT
// under their default action (the handler restores the terminal and raises the signal again) or
// by a console control event. A signal the program handles itself leaves the prompt alone.
std::unique_ptr<KeySource> OpenHiddenInput();

// Ends the hidden input being read now, and every one opened later, as if input had ended: a
// stop asked while a prompt waits. Any thread; it holds for the rest of the process.
void CancelHiddenInput();
// True once CancelHiddenInput has been called: what was typed is no answer.
bool HiddenInputCancelled();

// Turns the bytes a terminal sends into keys: UTF-8 is decoded (ill-formed sequences become
// U+FFFD, characters beyond the BMP a surrogate pair); the erase character and DEL (0x7F) become
// 8; the end-of-file character (Ctrl+D) ends the input. `readByte` returns the next byte 0..255,
// or -1 at the end of input. A character given as 0 is disabled.
class TerminalKeyDecoder final : public KeySource {
 public:
  TerminalKeyDecoder(std::function<int()> readByte, unsigned char eraseChar,
                     unsigned char endOfFileChar = 0);
  ~TerminalKeyDecoder() override;
  TerminalKeyDecoder(const TerminalKeyDecoder&) = delete;
  TerminalKeyDecoder& operator=(const TerminalKeyDecoder&) = delete;

  std::optional<char16_t> NextKey() override;

 private:
  std::function<int()> readByte_;
  unsigned char erase_;
  unsigned char endOfFile_;
  bool ended_ = false;
  int held_ = -1;          // a byte read ahead that starts the next sequence
  char16_t lowHalf_ = 0;   // the second half of a surrogate pair still to hand out
};

}  // namespace tsn::sys
