/*
 * Formats diagnostics and sends each line to the platform debugger output and to stderr. ui_fatal
 * logs, shows the platform box and exits with code 1; ui_alloc calls it, so allocation never
 * returns null.
 */
#include "gui/toolkit/Log.h"

#include <cstdio>
#include <cstdlib>

namespace tsn {

std::string ui_log_line(const char* fmt, va_list args) {
  char buffer[UI_LOG_MAX_BYTES + 1];
  const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  if (n < 0) return {};
  // vsnprintf returns the full length even when the output is cut, so n is clamped to what the
  // buffer holds: a 2000-byte message keeps 1021 bytes.
  std::string line(buffer, static_cast<size_t>(n) < UI_LOG_MAX_BYTES ? static_cast<size_t>(n)
                                                                    : UI_LOG_MAX_BYTES);
  line.push_back('\n');
  return line;
}

void ui_log(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string line = ui_log_line(fmt, args);
  va_end(args);
  if (line.empty()) return;
  ui_debug_output(line.c_str());
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ui_fatal(const char* fmt, ...) {
  char message[1024];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  if (n < 0) message[0] = 0;
  // The message passes as a %s argument, so format signs inside it are printed literally.
  ui_log("fatal: %s", message);
  ui_fatal_box(message);
  std::exit(1);
}

void* ui_alloc(size_t n) {
  void* p = std::calloc(1, n);
  if (p == nullptr) ui_fatal("out of memory");
  return p;
}

}  // namespace tsn
