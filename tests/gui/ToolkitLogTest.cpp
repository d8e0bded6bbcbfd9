/*
 * Checks ui_log_line's formatting and length limit, and ui_mul_div's rounding. Line forwards its
 * variadic arguments to the va_list form, and the format attribute lets the compiler check each
 * call's arguments.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "gui/toolkit/Log.h"
#include "gui/toolkit/UiTypes.h"

namespace tsn {
namespace {

std::string Line(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string Line(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = ui_log_line(fmt, args);
  va_end(args);
  return line;
}

// 2000 characters are cut to 1021 plus the newline, 1022 bytes in all. Exactly 1021 characters are
// kept whole and give the same size.
TEST(ToolkitLog, LinesAreCutAt1021BytesAndEndInANewline) {
  EXPECT_EQ(Line("EndDraw failed (hr 0x%08lx)", 0x8899000CUL), "EndDraw failed (hr 0x8899000c)\n");
  const std::string long2000(2000, 'x');
  const std::string line = Line("%s", long2000.c_str());
  EXPECT_EQ(line.size(), 1022u);
  EXPECT_EQ(line, std::string(1021, 'x') + "\n");
  EXPECT_EQ(Line("%s", std::string(1021, 'y').c_str()).size(), 1022u);
}

// 39 × 144 / 96 = 58.5, which rounds to 59, and -58.5 rounds to -59. A zero divisor yields -1.
TEST(ToolkitLog, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(ui_mul_div(39, 144, 96), 59);  // 58.5
  EXPECT_EQ(ui_mul_div(-39, 144, 96), -59);
  EXPECT_EQ(ui_mul_div(18, 144, 96), 27);
  EXPECT_EQ(ui_mul_div(5, 96, 96), 5);
  EXPECT_EQ(ui_mul_div(1, 1, 0), -1);
}

}  // namespace
}  // namespace tsn
