#include "cli/HiddenLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Hands out the given code units, then the end of input.
class ScriptedKeys final : public sys::KeySource {
 public:
  explicit ScriptedKeys(std::u16string keys) : keys_(std::move(keys)) {}
  std::optional<char16_t> NextKey() override {
    if (pos_ >= keys_.size()) return std::nullopt;
    return keys_[pos_++];
  }
  size_t consumed() const { return pos_; }

 private:
  std::u16string keys_;
  size_t pos_ = 0;
};

// Keys as a terminal sends them: bytes through the decoder with the given erase character and
// Ctrl+D as the end-of-file character.
std::u16string CollectBytes(const std::string& bytes, unsigned char erase = 0x7F) {
  size_t pos = 0;
  sys::TerminalKeyDecoder decoder(
      [&] { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : -1; }, erase,
      0x04);
  return CollectHiddenLine(decoder).str();
}

TEST(HiddenLine, KeyTable) {
  struct Case {
    const char* what;
    std::u16string keys;
    std::u16string line;
  };
  const std::vector<Case> cases = {
      {"carriage return ends", u"ab\rcd", u"ab"},
      {"line feed ends", u"ab\ncd", u"ab"},
      {"end of input ends", u"abc", u"abc"},
      {"backspace on empty input", u"\b\bx", u"x"},
      {"backspace removes the last", u"abc\b\bd\r", u"ad"},
      {"tab kept", u"a\tb\r", u"a\tb"},
      {"control codes dropped", {u'a', 0x1b, 0x01, 0x00, 0x1f, 0x7f, u'b', u'\r'},
       u"a\x7f" u"b"},  // DEL is a character here; terminals' erase keys arrive as 8
      {"space and CJK kept", u" 密码\r", u" 密码"},
  };
  for (const Case& c : cases) {
    ScriptedKeys keys(c.keys);
    EXPECT_EQ(CollectHiddenLine(keys).str(), c.line) << c.what;
  }
}

TEST(HiddenLine, EndsByItselfAt257Units) {
  ScriptedKeys keys(std::u16string(300, u'x'));
  const SecretUtf16 line = CollectHiddenLine(keys);
  EXPECT_EQ(line.size(), 257u);
  EXPECT_EQ(keys.consumed(), 257u);  // nothing read past the cut, Enter not awaited

  ScriptedKeys exact(std::u16string(256, u'y') + u"\r");
  EXPECT_EQ(CollectHiddenLine(exact).size(), 256u);
}

TEST(HiddenLine, TerminalBytes) {
  EXPECT_EQ(CollectBytes("ab\x7f" "c\n"), u"ac");          // DEL erases
  EXPECT_EQ(CollectBytes("ab\x08" "c\n"), u"ac");          // so does backspace
  EXPECT_EQ(CollectBytes("ab\x15" "c\n", 0x15), u"ac");    // the terminal's own erase key
  EXPECT_EQ(CollectBytes("\x7f\x7f" "a"), u"a");           // erase on empty input
  EXPECT_EQ(CollectBytes("\xe5\xaf\x86\xe7\xa0\x81\r"), u"密码");
  EXPECT_EQ(CollectBytes("\xf0\x9f\x94\x91!"), u"\U0001F511!");
  EXPECT_EQ(CollectBytes("\xe5\xaf" "a"), u"\xFFFD" u"a");  // cut sequence, next byte kept
  EXPECT_EQ(CollectBytes("\xff" "a"), u"\xFFFD" u"a");
  EXPECT_EQ(CollectBytes("ab\xe5"), u"ab\xFFFD");          // end of input inside a character
  EXPECT_EQ(CollectBytes("ab\x04" "cd\n"), u"ab");          // Ctrl+D ends the input
}

TEST(HiddenLine, ReadsFromTheInjectedSourceAndRestoresIt) {
  int opened = 0;
  int closed = 0;
  class Counted final : public sys::KeySource {
   public:
    explicit Counted(int& closedCount) : closed_(closedCount) {}
    ~Counted() override { ++closed_; }
    std::optional<char16_t> NextKey() override {
      static const char16_t keys[] = u"pw\r";
      return pos_ < 3 ? std::optional<char16_t>(keys[pos_++]) : std::nullopt;
    }

   private:
    int& closed_;
    size_t pos_ = 0;
  };
  SetHiddenInputSource([&] {
    ++opened;
    return std::make_unique<Counted>(closed);
  });
  testing::internal::CaptureStdout();
  const SecretUtf16 line = ReadHiddenLine("提示: ");
  const std::string printed = testing::internal::GetCapturedStdout();
  SetHiddenInputSource(nullptr);
  EXPECT_EQ(line.str(), u"pw");
  EXPECT_EQ(printed, "提示: \n");
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace tsn
