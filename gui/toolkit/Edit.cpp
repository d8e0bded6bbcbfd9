/*
 * Keeps the single-line field's UTF-16 text, caret and password flag in a fixed buffer, and turns
 * keyboard messages into edits through ui_edit_key. Character messages go through InsertChar,
 * which enforces the 127-unit limit and the pair rules, and then into Insert. Key-down messages
 * move the caret or call Remove, stepping two units over a whole surrogate pair. After each
 * handled change, CaretMove measures the displayed text up to the caret and places the system
 * caret. ui_edit_focus creates that caret and destroys it as focus changes, and keys are handled
 * only while the field is focused.
 */
#include "gui/toolkit/Edit.h"

#include <cstring>

#include "gui/toolkit/WindowOps.h"

namespace tsn {
namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether a pair starts at `i`.
bool PairAt(const ui_edit* e, int i) {
  // The bounds are checked first, so an index of −1 (a caret at 1 asking about caret − 2) gives
  // false, and so does a first half in the last unit.
  return i >= 0 && i + 1 < e->length && IsHigh(e->text[i]) && IsLow(e->text[i + 1]);
}

// Copies at most 127 units, one fewer when the last one would be the first half of a pair.
void CopyText(ui_edit* e, const char16_t* text) {
  int n = 0;
  while (n < UI_EDIT_MAX_UNITS && text[n] != 0) ++n;
  // If unit 127 would be a first half whose second half follows, keeping it would cut the pair, so
  // only 126 units are kept.
  if (n == UI_EDIT_MAX_UNITS && IsHigh(text[n - 1]) && IsLow(text[n])) --n;
  std::memcpy(e->text, text, static_cast<size_t>(n) * sizeof(char16_t));
  e->text[n] = 0;
  e->length = n;
  e->caret = n;
}

void Insert(ui_edit* e, const char16_t* units, int n) {
  // Moves the tail, terminator included (length − caret + 1 units), right by n; memmove is needed
  // because the ranges overlap. Callers check for room, so length + n stays at most 127 and the
  // terminator fits in the 128-unit buffer.
  std::memmove(e->text + e->caret + n, e->text + e->caret,
               static_cast<size_t>(e->length - e->caret + 1) * sizeof(char16_t));
  std::memcpy(e->text + e->caret, units, static_cast<size_t>(n) * sizeof(char16_t));
  e->length += n;
  e->caret += n;
}

void Remove(ui_edit* e, int at, int n) {
  // Pulls the tail and its terminator left over the n removed units; moving the caret is left to
  // the caller.
  std::memmove(e->text + at, e->text + at + n,
               static_cast<size_t>(e->length - at - n + 1) * sizeof(char16_t));
  e->length -= n;
}

// Rejects C0 controls and DEL; every unit from 0x20 up counts as typed, surrogate halves included.
bool Typeable(char16_t c) { return c >= 0x20 && c != 0x7F; }

// One unit of WM_CHAR (a pair arrives as two messages, high half first). A first half is taken
// only with room for its second; a second half only right after an unpaired first half.
void InsertChar(ui_edit* e, char16_t c) {
  if (!Typeable(c)) return;
  if (IsHigh(c)) {
    // A first half needs two free units, or it could take the last slot and leave no room for its
    // second half. At length 125 it is taken (127 ≤ 127); at length 126 it is dropped.
    if (e->length + 2 <= UI_EDIT_MAX_UNITS) Insert(e, &c, 1);
    return;
  }
  if (IsLow(c)) {
    // A second half is taken only when the unit before the caret is a first half not already
    // followed by its second. A lone second half is dropped.
    const bool afterHalf = e->caret > 0 && IsHigh(e->text[e->caret - 1]) &&
                           !PairAt(e, e->caret - 1);
    if (afterHalf && e->length < UI_EDIT_MAX_UNITS) Insert(e, &c, 1);
    return;
  }
  if (e->length < UI_EDIT_MAX_UNITS) Insert(e, &c, 1);
}

void CaretMove(ui_edit* e, const ui_rect* box) {
  char16_t shown[UI_EDIT_MAX_UNITS + 1];
  ui_edit_display(e, shown);
  // Cuts the shown copy at the caret, so the measured width is the caret's offset; masked text is
  // measured as masks.
  shown[e->caret] = 0;
  const float w = ui_ops().text_width(shown, 0);
  // Adds 8 DIP of padding on the left and clamps the caret 8 DIP before the right edge, so long
  // text keeps it inside the box. DIPs become pixels by dpi / 96, for example 100 DIP at 144 dpi
  // is 150 px.
  float x = box->left + 8.0f + w;
  if (x > box->right - 8.0f) x = box->right - 8.0f;
  const float y = box->top + 6.0f;
  ui_ops().set_caret_pos(ui_mul_div(static_cast<int>(x + 0.5f), e->dpi, 96),
                         ui_mul_div(static_cast<int>(y + 0.5f), e->dpi, 96));
}

}  // namespace

void ui_edit_init(ui_edit* edit, int dpi, bool password, const char16_t* text) {
  // Clears text, length, caret and focus before the settings are stored; a null text leaves the
  // field empty.
  std::memset(static_cast<void*>(edit), 0, sizeof *edit);
  edit->dpi = dpi;
  edit->password = password;
  if (text != nullptr) CopyText(edit, text);
}

void ui_edit_set_dpi(ui_edit* edit, int dpi) { edit->dpi = dpi; }

void ui_edit_set_text(ui_edit* edit, const char16_t* text) { CopyText(edit, text); }

const char16_t* ui_edit_text(const ui_edit* edit) { return edit->text; }

void ui_edit_set_password(ui_edit* edit, bool password) { edit->password = password; }

int ui_edit_display(const ui_edit* edit, char16_t* out) {
  const int n = edit->length;
  // Masks per unit, so a surrogate pair shows as two mask signs.
  for (int i = 0; i < n; ++i) out[i] = edit->password ? UI_PASSWORD_MASK : edit->text[i];
  out[n] = 0;
  return n;
}

void ui_edit_focus(ui_edit* edit, ui_hwnd window, const ui_rect* box, bool focused) {
  // A call that repeats the current state does nothing, so the caret is created and destroyed once
  // per focus change.
  if (edit->focused == focused) return;
  edit->focused = focused;
  if (focused) {
    // The caret is the box height less 12 DIP (6 DIP above, matching CaretMove's top + 6, and 6
    // below), in pixels, and at least 1. A 32 DIP box at 96 dpi gives 20.
    int height = ui_mul_div(static_cast<int>(box->bottom - box->top - 12.0f + 0.5f), edit->dpi, 96);
    if (height < 1) height = 1;
    ui_ops().create_caret(window, 1, height);
    CaretMove(edit, box);
    ui_ops().show_caret(window);
  } else {
    ui_ops().hide_caret(window);
    ui_ops().destroy_caret();
  }
}

bool ui_edit_key(ui_edit* edit, ui_hwnd, const ui_rect* box, unsigned msg, uintptr_t wParam) {
  if (!edit->focused) return false;
  const char16_t low = static_cast<char16_t>(wParam & 0xFFFF);
  const char16_t high = static_cast<char16_t>((wParam >> 16) & 0xFFFF);
  // WM_IME_CHAR can carry a whole pair, first half in the high word; a zero high word falls
  // through to the one-unit path below.
  if (msg == UI_WM_IME_CHAR && high != 0) {
    if (IsHigh(high) && IsLow(low)) {
      // A pair in one message: both units or neither.
      if (edit->length + 2 <= UI_EDIT_MAX_UNITS) {
        const char16_t pair[2] = {high, low};
        Insert(edit, pair, 2);
      }
    } else {
      // Words that do not form a pair are typed one by one under InsertChar's rules, high word
      // first.
      InsertChar(edit, high);
      InsertChar(edit, low);
    }
    CaretMove(edit, box);
    return true;
  }
  if (msg == UI_WM_CHAR || msg == UI_WM_IME_CHAR) {
    // A control character (the Tab, Enter or Escape that TranslateMessage makes a character
    // of) is no typing: left to the window.
    if (!Typeable(low)) return false;
    InsertChar(edit, low);
    CaretMove(edit, box);
    return true;
  }
  if (msg != UI_WM_KEYDOWN) return false;
  const int caret = edit->caret;
  switch (wParam) {
    case UI_VK_BACK:
      if (caret > 0) {
        // Backspace after a whole pair removes both units. With the caret at 5 and a pair at 3–4,
        // PairAt(3) holds, so 2 units go and the caret lands on 3.
        const int n = PairAt(edit, caret - 2) ? 2 : 1;
        Remove(edit, caret - n, n);
        edit->caret = caret - n;
      }
      break;
    case UI_VK_DELETE:
      if (caret < edit->length) Remove(edit, caret, PairAt(edit, caret) ? 2 : 1);
      break;
    case UI_VK_LEFT:
      // Steps over both units of a pair, so the caret never rests between its halves.
      if (caret > 0) edit->caret = caret - (PairAt(edit, caret - 2) ? 2 : 1);
      break;
    case UI_VK_RIGHT:
      if (caret < edit->length) edit->caret = caret + (PairAt(edit, caret) ? 2 : 1);
      break;
    case UI_VK_HOME:
      edit->caret = 0;
      break;
    case UI_VK_END:
      edit->caret = edit->length;
      break;
    default:
      // Other keys are left unhandled and the caret is not moved.
      return false;
  }
  CaretMove(edit, box);
  return true;
}

}  // namespace tsn
