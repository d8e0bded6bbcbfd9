// Text for the user on standard output and standard error. All text of the programs is UTF-8;
// a Windows console shows bytes in its own code page, so there the text goes to the console as
// UTF-16 (WriteConsoleW), while a stream that is redirected (a file, a pipe) gets the UTF-8
// bytes through the C runtime as they are. POSIX terminals take the bytes as they are.
#pragma once

#include <string_view>

namespace tsn::sys {

// Writes the text to standard output / standard error. Whatever the C runtime still holds for
// the stream is flushed before the console is written to, so the order of lines stays.
void WriteOut(std::string_view utf8);
void WriteErr(std::string_view utf8);

// printf-style formatting, then WriteOut / WriteErr.
void PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tsn::sys
