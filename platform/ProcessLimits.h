// The process's limit of open files: raised for a mount, and the room left under it.
#pragma once

#include <cstdint>
#include <optional>

namespace tsn::sys {

// The limit of open files before and after RaiseOpenFileLimit.
struct OpenFileLimit {
  uint64_t before = 0;
  uint64_t after = 0;
};

// Raises the process's soft limit of open files to its hard limit (as far as the system lets
// it), so that a drive serving many open files does not run out of descriptors at a login's
// usual 1024. Nothing where the system has no such limit (Windows), or where it cannot be read;
// `after` equals `before` where it was at the hard limit already or could not be raised.
std::optional<OpenFileLimit> RaiseOpenFileLimit();

// How many more files the process may open now: its soft limit less the descriptors it holds.
// Nothing where the system has no such limit (Windows), or where it cannot be told.
std::optional<uint64_t> OpenFileHeadroom();

}  // namespace tsn::sys
