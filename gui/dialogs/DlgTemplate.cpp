/*
 * Serialises a dialog template into a byte vector, with every number written low byte first. The
 * constructor writes the header with a zero item count, the font size and the typeface. Each Item
 * appends an aligned control record and counts it, and Finish patches that count into the header.
 * Finish must follow the last Item, or the header reports fewer controls than the buffer holds.
 */
#include "gui/dialogs/DlgTemplate.h"

namespace tsn {
namespace {

const char16_t kTypeface[] = u"Microsoft YaHei UI";
constexpr uint16_t kPointSize = 9;

void Put16(std::vector<uint8_t>& buf, uint16_t value) {
  buf.push_back(static_cast<uint8_t>(value & 0xFF));
  buf.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& buf, uint32_t value) {
  Put16(buf, static_cast<uint16_t>(value & 0xFFFF));
  Put16(buf, static_cast<uint16_t>(value >> 16));
}

// The text's UTF-16 units and its terminating null.
void PutText(std::vector<uint8_t>& buf, const char16_t* text) {
  if (text) {
    for (; *text; ++text) Put16(buf, static_cast<uint16_t>(*text));
  }
  Put16(buf, 0);
}

}  // namespace

DlgTemplate::DlgTemplate(const char16_t* title, short cx, short cy) {
  Put32(buf, kDlgStyle);
  Put32(buf, kDlgExStyle);
  Put16(buf, 0);  // item count, set by Finish
  Put16(buf, 0);  // x
  Put16(buf, 0);  // y
  Put16(buf, static_cast<uint16_t>(cx));
  Put16(buf, static_cast<uint16_t>(cy));
  Put16(buf, 0);  // no menu
  Put16(buf, 0);  // the system dialog class
  PutText(buf, title);
  Put16(buf, kPointSize);
  PutText(buf, kTypeface);
}

// Records start on a 4-byte boundary measured from the start of the buffer: a 70-byte buffer gets
// two zero bytes and the record begins at 72.
void DlgTemplate::Item(uint32_t style, uint32_t exStyle, int x, int y, int cx, int cy,
                       uint16_t id, uint16_t classAtom, const char16_t* text) {
  while (buf.size() % 4 != 0) buf.push_back(0);
  Put32(buf, style);
  Put32(buf, exStyle);
  Put16(buf, static_cast<uint16_t>(x));
  Put16(buf, static_cast<uint16_t>(y));
  Put16(buf, static_cast<uint16_t>(cx));
  Put16(buf, static_cast<uint16_t>(cy));
  Put16(buf, id);
  Put16(buf, 0xFFFF);  // the class follows as an atom
  Put16(buf, classAtom);
  PutText(buf, text);
  Put16(buf, 0);  // no creation data
  ++count;
}

// countPos is 8 because the header opens with the 4-byte style and the 4-byte extended style.
void DlgTemplate::Finish() {
  buf[countPos] = static_cast<uint8_t>(count & 0xFF);
  buf[countPos + 1] = static_cast<uint8_t>(count >> 8);
}

}  // namespace tsn
