// One line typed at the console without echo, as a password is entered.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "cli/SecretText.h"
#include "platform/Console.h"

namespace tsn {

// At most this many UTF-16 units are collected; the input ends by itself when it is reached.
inline constexpr size_t kHiddenLineMax = 257;

// Collects keys from `source`: CR or LF ends the line (not collected); 8 removes the last
// character; tab and every code above 31 is appended, and the line ends once 257 are held; other
// control codes are dropped; the end of input ends the line.
SecretUtf16 CollectHiddenLine(sys::KeySource& source);

// Opens the hidden input, prints `prompt` (no line break) and flushes it, collects the line,
// restores the console and prints the line break that the unechoed Enter did not show.
SecretUtf16 ReadHiddenLine(std::string_view prompt);

// Where ReadHiddenLine takes its keys from: a factory that opens a source for each line. Tests
// set one; an empty factory goes back to the console (sys::OpenHiddenInput).
using KeySourceFactory = std::function<std::unique_ptr<sys::KeySource>()>;
void SetHiddenInputSource(KeySourceFactory factory);

}  // namespace tsn
