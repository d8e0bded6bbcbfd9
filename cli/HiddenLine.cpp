#include "cli/HiddenLine.h"

#include <cstdio>

#include "platform/ConsoleOutput.h"

namespace tsn {
namespace {

KeySourceFactory& SourceFactory() {
  static KeySourceFactory factory;
  return factory;
}

}  // namespace

SecretUtf16 CollectHiddenLine(sys::KeySource& source) {
  SecretUtf16 line;
  // Reserved in full up front: the buffer is never reallocated, so no copy of the typed
  // characters is left behind in freed memory.
  line.str().reserve(kHiddenLineMax);
  while (const std::optional<char16_t> key = source.NextKey()) {
    const char16_t c = *key;
    if (c == u'\r' || c == u'\n') break;
    if (c == 8) {
      if (!line.empty()) line.str().pop_back();
    } else if (c > 31 || c == u'\t') {
      line.str().push_back(c);
      if (line.size() >= kHiddenLineMax) break;
    }
  }
  return line;
}

SecretUtf16 ReadHiddenLine(std::string_view prompt) {
  SecretUtf16 line;
  {
    const KeySourceFactory& factory = SourceFactory();
    const std::unique_ptr<sys::KeySource> source = factory ? factory() : sys::OpenHiddenInput();
    sys::WriteOut(prompt);
    std::fflush(stdout);
    line = CollectHiddenLine(*source);
  }  // the console's mode is back before the line break is printed
  sys::WriteOut("\n");
  std::fflush(stdout);
  return line;
}

void SetHiddenInputSource(KeySourceFactory factory) { SourceFactory() = std::move(factory); }

}  // namespace tsn
