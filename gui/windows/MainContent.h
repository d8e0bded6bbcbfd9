// The main window's content as a model without a window: the widget panel with the four top
// buttons and four buttons for each of the first twelve rows, their layout and enabled states,
// the row under a point, the selection, the hovered row, and the commands that clicks and
// double-clicks send to the host. Geometry is in DIPs of the content window; mouse positions
// are its client pixels. The window feeds it messages and paints what it holds.
#pragma once

#include <string>

#include "gui/toolkit/Panel.h"
#include "gui/windows/MainHost.h"

namespace tsn {

inline constexpr int kMainTopButtons = 4;
inline constexpr int kMainButtonRows = 12;
inline constexpr int kMainRowButtons = 4;

// Top-button kinds; row buttons use their column j as kind.
enum MainTopKind : int { kTopLogin = 0, kTopNewVault = 1, kTopSettings = 2, kTopRefresh = 3 };
enum MainRowKind : int { kRowMount = 0, kRowUnmount = 1, kRowOpen = 2, kRowDelete = 3 };

inline constexpr float kMainRowsTop = 116.0f;
inline constexpr float kMainRowPitch = 56.0f;
inline constexpr float kMainRowHeight = 52.0f;
inline constexpr float kMainStatusHeight = 28.0f;
inline constexpr float kMainMargin = 12.0f;

struct MainContent;

// The user record of one button widget.
struct MainButton {
  MainContent* content;
  int kind;
  int row;  // row buttons: the row they belong to; top buttons: −1
  const char16_t* label;
  bool primary;
};

struct MainContent {
  IMainHost* host = nullptr;
  ui_panel panel{};
  MainButton top[kMainTopButtons]{};
  MainButton rows[kMainButtonRows][kMainRowButtons]{};
  UiStateSnapshot snapshot;
  std::string selected;         // vault identifier, empty for none
  bool latchedLoggedIn = false; // loggedIn at the last left-button press
  int hoveredRow = -1;
  float rowsTop = kMainRowsTop;
  float rowsBottom = 0.0f;
  float width = 0.0f;  // DIPs of the last layout
  float height = 0.0f;
};

// Widget index of row button j of row i.
inline int MainRowWidget(int row, int j) { return kMainTopButtons + kMainRowButtons * row + j; }

// Adds the 52 widgets (row buttons hidden) to a fresh panel of `window`; `paint` draws each.
void MainContentInit(MainContent& c, ui_hwnd window, int dpi, IMainHost* host, ui_paint_fn paint);
// Places the widgets for a content area of w × h DIPs.
void MainContentLayout(MainContent& c, float w, float h);
// Enabled states and the login/logout label from the snapshot.
void MainContentRefreshStates(MainContent& c);
// Copies the snapshot, drops a selection that is no longer listed, lays out for w × h and
// recomputes the button states.
void MainContentSetSnapshot(MainContent& c, const UiStateSnapshot& s, float w, float h);
// The row under a client point in pixels, −1 for none (gaps between rows included).
int MainContentRowAt(const MainContent& c, int x, int y);
// Whether row i fits whole above the status line: a row that does not is neither drawn nor
// given buttons nor found under a point (the rows area does not scroll).
bool MainRowFits(const MainContent& c, size_t row);
// Whether row i is the mounted vault's.
bool MainRowMounted(const UiStateSnapshot& s, size_t row);

// Mouse messages; each feeds the panel as well. True when the window must be repainted whole.
bool MainContentMouseMove(MainContent& c, int x, int y);
bool MainContentMouseLeave(MainContent& c);
// The left button's press before the panel sees it: latches the login state and selects the row
// under a point off the widgets (clears the selection off the rows).
bool MainContentPress(MainContent& c, int x, int y);
// MainContentPress, then the panel's press.
bool MainContentMouseDown(MainContent& c, int x, int y);
void MainContentDoubleClick(MainContent& c, int x, int y);

}  // namespace tsn
