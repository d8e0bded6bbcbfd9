// The in-memory dialog template: header, control records, alignment and item count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/dialogs/DialogPlacement.h"
#include "gui/dialogs/DlgTemplate.h"

namespace tsn {
namespace {

uint16_t Word(const std::vector<uint8_t>& buf, size_t at) {
  return static_cast<uint16_t>(buf.at(at) | (buf.at(at + 1) << 8));
}

uint32_t Dword(const std::vector<uint8_t>& buf, size_t at) {
  return Word(buf, at) | (static_cast<uint32_t>(Word(buf, at + 2)) << 16);
}

// The null-terminated UTF-16 text at `at`; `at` moves past its null.
std::u16string Text(const std::vector<uint8_t>& buf, size_t& at) {
  std::u16string text;
  for (uint16_t unit; (unit = Word(buf, at)) != 0; at += 2) text += static_cast<char16_t>(unit);
  at += 2;
  return text;
}

// Where the header's typeface ends, for a template with this title.
size_t HeaderEnd(const std::u16string& title) {
  return 22 + 2 * (title.size() + 1) + 2 + 2 * (sizeof(u"Microsoft YaHei UI") / 2);
}

TEST(DlgTemplate, HeaderHoldsStylesSizeTitleAndFont) {
  DlgTemplate tpl(u"设置", 264, 152);
  const auto& b = tpl.buf;
  EXPECT_EQ(tpl.countPos, 8u);
  EXPECT_EQ(tpl.count, 0);
  EXPECT_EQ(Dword(b, 0), 0x80C808C0u);
  EXPECT_EQ(Dword(b, 4), 0x00000008u);
  EXPECT_EQ(Word(b, 8), 0);   // item count
  EXPECT_EQ(Word(b, 10), 0);  // x
  EXPECT_EQ(Word(b, 12), 0);  // y
  EXPECT_EQ(Word(b, 14), 264);
  EXPECT_EQ(Word(b, 16), 152);
  EXPECT_EQ(Word(b, 18), 0);  // menu
  EXPECT_EQ(Word(b, 20), 0);  // class
  size_t at = 22;
  EXPECT_EQ(Text(b, at), u"设置");
  EXPECT_EQ(Word(b, at), 9);  // point size
  at += 2;
  EXPECT_EQ(Text(b, at), u"Microsoft YaHei UI");
  EXPECT_EQ(at, b.size());
  EXPECT_EQ(at, HeaderEnd(u"设置"));
}

TEST(DlgTemplate, ControlRecordLayout) {
  DlgTemplate tpl(u"AB", 100, 50);
  const size_t start = tpl.buf.size();
  ASSERT_EQ(start % 4, 0u);  // "AB" and the typeface leave the header aligned: no padding
  tpl.Item(0x50010001, 0x11223344, 126, -3, 56, 70000, 1, kDlgButton, u"确定");
  const auto& b = tpl.buf;
  EXPECT_EQ(Dword(b, start), 0x50010001u);
  EXPECT_EQ(Dword(b, start + 4), 0x11223344u);
  EXPECT_EQ(Word(b, start + 8), 126);
  EXPECT_EQ(Word(b, start + 10), 0xFFFD);           // -3, low 16 bits
  EXPECT_EQ(Word(b, start + 12), 56);
  EXPECT_EQ(Word(b, start + 14), 70000 & 0xFFFF);   // low 16 bits
  EXPECT_EQ(Word(b, start + 16), 1);                // id
  EXPECT_EQ(Word(b, start + 18), 0xFFFF);           // class as an atom
  EXPECT_EQ(Word(b, start + 20), 0x0080);
  size_t at = start + 22;
  EXPECT_EQ(Text(b, at), u"确定");
  EXPECT_EQ(Word(b, at), 0);  // creation data size
  EXPECT_EQ(at + 2, b.size());
  EXPECT_EQ(tpl.count, 1);
}

TEST(DlgTemplate, RecordsStartOnFourByteBoundaries) {
  // The header is 22 + title + 2 + typeface bytes: a one-unit title ends it 2 bytes past a
  // boundary, a two-unit title on one.
  struct Case {
    std::u16string title;
    size_t pad;
  };
  for (const Case& c : {Case{u"A", 2}, Case{u"AB", 0}}) {
    DlgTemplate tpl(c.title.c_str(), 10, 10);
    const size_t end = HeaderEnd(c.title);
    ASSERT_EQ(tpl.buf.size(), end);
    tpl.Item(kStyleStatic, 0, 0, 0, 1, 1, kDlgNoId, kDlgStatic, u"x");
    for (size_t i = end; i < end + c.pad; ++i) EXPECT_EQ(tpl.buf[i], 0) << i;
    EXPECT_EQ(Dword(tpl.buf, end + c.pad), kStyleStatic) << "title of " << c.title.size();
  }
  // A record after a text of even units ("xy" + null = 3 units) needs 2 bytes of padding:
  // the first record is aligned and 22 + 6 + 2 bytes long.
  DlgTemplate tpl(u"AB", 10, 10);
  const size_t first = tpl.buf.size();
  tpl.Item(kStyleStatic, 0, 0, 0, 1, 1, kDlgNoId, kDlgStatic, u"xy");
  ASSERT_EQ(tpl.buf.size(), first + 30);
  tpl.Item(kStyleEdit, 0, 0, 0, 1, 1, 100, kDlgEdit, u"x");  // 22 + 4 + 2 = 28: no padding next
  EXPECT_EQ(Dword(tpl.buf, first + 32), kStyleEdit);
  EXPECT_EQ(tpl.buf[first + 30], 0);
  EXPECT_EQ(tpl.buf[first + 31], 0);
  const size_t third = tpl.buf.size();
  ASSERT_EQ(third, first + 32 + 28);
  tpl.Item(kStyleButton, 0, 0, 0, 1, 1, 2, kDlgButton, u"x");
  EXPECT_EQ(Dword(tpl.buf, third), kStyleButton);
}

TEST(DlgTemplate, NullTextIsTheEmptyText) {
  DlgTemplate a(u"A", 10, 10);
  DlgTemplate b(u"A", 10, 10);
  a.Item(kStyleEdit, 0, 1, 2, 3, 4, 100, kDlgEdit, nullptr);
  b.Item(kStyleEdit, 0, 1, 2, 3, 4, 100, kDlgEdit, u"");
  EXPECT_EQ(a.buf, b.buf);
  EXPECT_EQ(Word(a.buf, a.buf.size() - 4), 0);  // the text's null, then the creation data size
}

TEST(DlgTemplate, FinishWritesTheItemCount) {
  DlgTemplate tpl(u"A", 10, 10);
  for (int i = 0; i < 10; ++i) tpl.Item(kStyleStatic, 0, 0, 0, 1, 1, kDlgNoId, kDlgStatic, u"");
  EXPECT_EQ(Word(tpl.buf, 8), 0);
  tpl.Finish();
  EXPECT_EQ(Word(tpl.buf, 8), 10);
  EXPECT_EQ(tpl.count, 10);
}

TEST(DialogPlacement, CentresOnTheWorkAreaTruncatingTowardZero) {
  struct Case {
    int left, top, right, bottom, width, height, x, y;
  };
  const Case cases[] = {
      {0, 0, 1920, 1040, 400, 300, 760, 370},
      {100, 50, 1100, 851, 401, 300, 399, 300},   // odd remainders truncate
      {0, 0, 800, 600, 1001, 703, -100, -51},      // larger than the work area: toward zero
      {-1280, 0, 0, 1024, 1280, 1024, -1280, 0},   // a work area left of the origin
  };
  for (const Case& c : cases) {
    const DlgPoint p = CenteredOrigin(c.left, c.top, c.right, c.bottom, c.width, c.height);
    EXPECT_EQ(p.x, c.x) << c.width;
    EXPECT_EQ(p.y, c.y) << c.height;
  }
}

}  // namespace
}  // namespace tsn
