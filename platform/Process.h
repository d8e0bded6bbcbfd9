// Starting programs detached from this one, and waiting for another process to end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsn::sys {

// What program files end in: ".exe" on Windows, nothing on POSIX systems.
extern const char16_t kExecutableSuffix[];

// How a detached program is started on Windows (CreateProcessW's creation flags). Both kinds
// get no console of their own; POSIX starts both the same way.
enum class DetachKind {
  kNoWindow,  // DETACHED_PROCESS | CREATE_NO_WINDOW
  kNewGroup,  // DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP
};

struct ProcessStart {
  std::u16string program;            // full path of the program file, argv[0] of the child
  std::vector<std::u16string> args;  // the arguments after the program's own name
  std::u16string workingFolder;      // empty: this process's current folder
  DetachKind kind = DetachKind::kNewGroup;
};

// Starts a program that outlives this process: in a session of its own (POSIX) or detached
// from the console (Windows), with the standard streams on the null device, no inherited
// handles or descriptors, and this process's environment without the variables withheld from
// children (the security password). Returns the child's process id, or nothing with the reason
// in `winErr` (when given).
std::optional<uint32_t> StartDetached(const ProcessStart& start, uint32_t* winErr = nullptr);

// True for an environment entry "NAME=value" that children never inherit (the name compared
// without regard to ASCII case).
bool IsWithheldFromChildren(std::string_view entry);
bool IsWithheldFromChildren(std::u16string_view entry);

// The command line that gives `argv` back through the Microsoft C runtime's parser: the program
// name in double quotes as it is (it may not contain quotes), every other argument in double
// quotes with backslashes doubled before a quote or the closing quote and quotes escaped.
std::u16string QuoteCommandLine(const std::vector<std::u16string>& argv);

// Reads a process id the way wcstoul(text, nullptr, 10) reads an unsigned 32-bit number:
// leading white space, an optional sign, then decimal digits up to the first other character.
// No digits give 0; a value above 4294967295 gives 4294967295; a minus sign negates modulo 2^32.
uint32_t ParseProcessId(std::u16string_view text);

enum class WaitResult { kExited, kTimedOut, kFailed };

// A running process opened for waiting on its end (OpenProcess with SYNCHRONIZE; a pidfd on
// Linux). Move-only; closes its handle when destroyed.
class ProcessWatch {
 public:
  // Nothing when no such process exists (it may have ended already) or it cannot be opened. Id 0
  // and ids beyond the system's range are never opened.
  static std::optional<ProcessWatch> Open(uint32_t pid);

  ProcessWatch(ProcessWatch&& other) noexcept;
  ProcessWatch& operator=(ProcessWatch&& other) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch();

  // Waits at most `milliseconds` for the process to end.
  WaitResult Wait(uint32_t milliseconds);

 private:
  explicit ProcessWatch(intptr_t handle) : handle_(handle) {}
  void Close();

  intptr_t handle_;
};

// This program's own file (GetModuleFileNameW, /proc/self/exe); empty when it cannot be read.
std::u16string OwnExecutablePath();

// This process's id.
uint32_t OwnProcessId();

}  // namespace tsn::sys
