/*
 * Formats printf-style text into a string, then hands it whole to WriteOut or WriteErr.
 */
#include "platform/ConsoleOutput.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tsn::sys {
namespace {

std::string Format(const char* format, va_list args) {
  va_list measure;
  // Measuring consumes a va_list, so a copy measures and the original formats.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // An empty result or an encoding error (negative length) gives empty text.
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  // The size plus one covers the NUL that vsnprintf writes in the slot std::string keeps past its
  // end.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void PrintOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  WriteOut(text);
}

void PrintErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  WriteErr(text);
}

}  // namespace tsn::sys
