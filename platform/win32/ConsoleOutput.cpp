/*
 * Writes UTF-8 text to stdout or stderr: as raw bytes when the handle is no console, else as
 * UTF-16 through WriteConsoleW in bounded chunks.
 */
#include "platform/ConsoleOutput.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/Utf.h"

namespace tsn::sys {
namespace {

constexpr size_t kChunkUnits = 8192;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

void WriteTo(FILE* stream, DWORD which, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return;
  }
  // Flushing first keeps bytes already buffered in the C stream ahead of this text.
  std::fflush(stream);
  const std::u16string text = ToUtf16(utf8);
  size_t at = 0;
  while (at < text.size()) {
    // With 8193 units and a high surrogate at index 8191, the first write takes 8191 units and the
    // second takes 2.
    size_t count = std::min(kChunkUnits, text.size() - at);
    // A surrogate pair is never split between two writes.
    if (count > 1 && at + count < text.size() && IsHighSurrogate(text[at + count - 1])) --count;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data() + at),
                         static_cast<DWORD>(count), &written, nullptr) ||
        written == 0) {
      // A failed or zero-length write gives up on the rest, so the loop never spins without
      // progress.
      return;
    }
    at += written;
  }
}

}  // namespace

void WriteOut(std::string_view utf8) { WriteTo(stdout, STD_OUTPUT_HANDLE, utf8); }

void WriteErr(std::string_view utf8) { WriteTo(stderr, STD_ERROR_HANDLE, utf8); }

}  // namespace tsn::sys
