// An in-memory dialog template: the system's DLGTEMPLATE header with a font, followed by
// DLGITEMTEMPLATE control records, all numbers little-endian. The tray program has no dialog
// resources; each dialog builds its template here and runs it (win32/DialogRun.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsn {

// Class atoms of the system's control classes.
inline constexpr uint16_t kDlgButton = 0x0080;
inline constexpr uint16_t kDlgEdit = 0x0081;
inline constexpr uint16_t kDlgStatic = 0x0082;
inline constexpr uint16_t kDlgComboBox = 0x0085;

// Control id of statics and group boxes that are never addressed by id.
inline constexpr uint16_t kDlgNoId = 0xFFFF;

// Control styles (every one has WS_CHILD and WS_VISIBLE).
inline constexpr uint32_t kStyleStatic = 0x50000000;
// Statics that show text from elsewhere (a vault's name, a path, an error, a server's answer)
// carry SS_NOPREFIX, so that an "&" in it shows as itself and not as an underline.
inline constexpr uint32_t kStyleTextStatic = 0x50000080;
inline constexpr uint32_t kStylePathStatic = 0x50008080;  // a long path loses its middle
inline constexpr uint32_t kStyleGroupBox = 0x50000007;
inline constexpr uint32_t kStyleButton = 0x50010000;
inline constexpr uint32_t kStyleDefButton = 0x50010001;
inline constexpr uint32_t kStyleCheckBox = 0x50010003;
inline constexpr uint32_t kStyleOwnerDrawButton = 0x5001000B;
inline constexpr uint32_t kStyleEdit = 0x50810080;
inline constexpr uint32_t kStylePasswordEdit = 0x508100A0;
inline constexpr uint32_t kStyleDropDownList = 0x50210003;
inline constexpr uint32_t kStyleDropDownStrings = 0x50210203;  // the same, keeping its strings
// Multi-line, read-only, bordered, scrolling vertically, with WS_TABSTOP.
inline constexpr uint32_t kStyleReadOnlyNotes = 0x50A11844;

// Header style: popup, caption, system menu, centred, modal frame, font given; topmost.
inline constexpr uint32_t kDlgStyle = 0x80C808C0;
inline constexpr uint32_t kDlgExStyle = 0x00000008;

struct DlgTemplate {
  std::vector<uint8_t> buf;  // the header followed by the control records
  size_t countPos = 8;       // byte position of the header's item-count word
  uint16_t count = 0;        // control records appended so far

  // The header with item count 0; `title` in UTF-16 (null gives an empty caption).
  DlgTemplate(const char16_t* title, short cx, short cy);

  // Appends one control record, aligned to 4 bytes from the start of the buffer; the
  // coordinates are stored as their low 16 bits; a null text is stored as an empty one.
  void Item(uint32_t style, uint32_t exStyle, int x, int y, int cx, int cy, uint16_t id,
            uint16_t classAtom, const char16_t* text);

  // Writes `count` into the header's item-count word. Called right before the dialog runs.
  void Finish();
};

}  // namespace tsn
