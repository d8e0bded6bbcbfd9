/*
 * Implements the window-less model of the main window's content. Init adds widgets to the panel in
 * a fixed order: the four top buttons, then twelve rows of four, all row buttons hidden. Widget()
 * and MainRowWidget rely on that order. A new snapshot goes through MainContentSetSnapshot. That
 * prunes the selection, then layout shows the buttons of listed rows that fit, then the state pass
 * enables them from login, busy and mount state. Mouse handlers convert client pixels to DIPs and
 * track the hovered and selected rows. Clicks go to the host as commands with a row argument, or
 * −1 when none applies.
 */
#include "gui/windows/MainContent.h"

#include <algorithm>

namespace tsn {
namespace {

struct RowSpec {
  const char16_t* label;
  bool primary;
  float width;
};
// Columns in left-to-right order: mount, unmount, open drive, delete, with their widths in DIPs.
constexpr RowSpec kRowSpec[kMainRowButtons] = {
    {u"挂  载", true, 64}, {u"卸  载", false, 64}, {u"打开磁盘", false, 96}, {u"删  除", false, 64}};

constexpr char16_t kLoginLabel[] = u"登  录…";
constexpr char16_t kLogoutLabel[] = u"注  销";

struct TopSpec {
  const char16_t* label;
  bool primary;
  ui_rect rect;  // the login/logout button is placed from the right edge instead
};
constexpr TopSpec kTopSpec[kMainTopButtons] = {{kLoginLabel, false, {}},
                                               {u"新建加密磁盘", true, {12, 72, 124, 104}},
                                               {u"设  置", false, {132, 72, 208, 104}},
                                               {u"刷  新", false, {216, 72, 292, 104}}};

// A non-empty busy text is what marks an operation in progress.
bool Busy(const UiStateSnapshot& s) { return !s.busyText.empty(); }

int ButtonRows(const UiStateSnapshot& s) {
  // Only the first kMainButtonRows vaults get buttons.
  return static_cast<int>(std::min<size_t>(s.vaults.size(), kMainButtonRows));
}

void Send(const MainContent& c, int cmd, int arg) {
  if (c.host != nullptr) c.host->Command(cmd, arg);
}

void ClickTop(ui_widget* widget) {
  const auto* b = static_cast<const MainButton*>(widget->user);
  const MainContent& c = *b->content;
  // Entry 0 is never used: the login button picks its command below.
  static const int kCommands[kMainTopButtons] = {0, kMainCmdNewVault, kMainCmdSettings,
                                                 kMainCmdRefresh};
  // The login button uses the state latched at press time, so a snapshot arriving before release
  // cannot turn a login click into a logout.
  const int cmd = b->kind != kTopLogin ? kCommands[b->kind]
                                       : (c.latchedLoggedIn ? kMainCmdLogout : kMainCmdLogin);
  Send(c, cmd, -1);
}

void ClickRow(ui_widget* widget) {
  const auto* b = static_cast<const MainButton*>(widget->user);
  const MainContent& c = *b->content;
  // Drops a click from a row that is no longer listed, since the snapshot may have shrunk after
  // layout.
  if (b->row < 0 || static_cast<size_t>(b->row) >= c.snapshot.vaults.size()) return;
  switch (b->kind) {
    case kRowMount: Send(c, kMainCmdMount, b->row); break;
    // Unmount carries −1 because at most the one mounted vault can be unmounted.
    case kRowUnmount: Send(c, kMainCmdUnmount, -1); break;
    case kRowOpen: Send(c, kMainCmdOpenDrive, b->row); break;
    default: Send(c, kMainCmdVaultSettings, b->row); break;
  }
}

// Valid only because init adds widgets in order: index 0–3 top buttons, then rows from
// MainRowWidget.
ui_widget* Widget(MainContent& c, int index) { return &c.panel.widgets[index]; }

// Client pixels to DIPs: at 144 dpi pixel 300 is 200 DIPs.
float ToDip(int v, int dpi) { return static_cast<float>(v) * 96.0f / static_cast<float>(dpi); }

bool Listed(const UiStateSnapshot& s, const std::string& id) {
  return std::any_of(s.vaults.begin(), s.vaults.end(),
                     [&](const UiVaultRow& row) { return row.id == id; });
}

}  // namespace

void MainContentInit(MainContent& c, ui_hwnd window, int dpi, IMainHost* host,
                     ui_paint_fn paint) {
  c.host = host;
  ui_panel_init(&c.panel, window, dpi, &c);
  for (int k = 0; k < kMainTopButtons; ++k) {
    c.top[k] = MainButton{&c, k, -1, kTopSpec[k].label, kTopSpec[k].primary};
    ui_panel_add(&c.panel, 0, &c.top[k], paint, ClickTop, nullptr);
  }
  for (int i = 0; i < kMainButtonRows; ++i) {
    for (int j = 0; j < kMainRowButtons; ++j) {
      c.rows[i][j] = MainButton{&c, j, i, kRowSpec[j].label, kRowSpec[j].primary};
      ui_panel_add(&c.panel, UI_WIDGET_HIDDEN, &c.rows[i][j], paint, ClickRow, nullptr);
    }
  }
}

void MainContentLayout(MainContent& c, float w, float h) {
  c.width = w;
  c.height = h;
  const float right = w - kMainMargin;
  // The login button is 96 DIPs wide, flush with the right margin; at w = 860 it spans 752–848.
  Widget(c, kTopLogin)->rect = ui_rect{right - 96, 16, right, 48};
  for (int k = kTopNewVault; k < kMainTopButtons; ++k) Widget(c, k)->rect = kTopSpec[k].rect;
  c.rowsTop = kMainRowsTop;
  c.rowsBottom = h - kMainStatusHeight;
  const int rows = ButtonRows(c.snapshot);
  for (int i = 0; i < kMainButtonRows; ++i) {
    const float y = kMainRowsTop + kMainRowPitch * static_cast<float>(i);
    // At h = 600 rowsBottom is 572, so row 7 (116 + 392 + 52 = 560) fits and row 8 (616) does not:
    // eight rows show.
    const bool shown = i < rows && MainRowFits(c, static_cast<size_t>(i));
    float x = right;
    // Buttons are placed right to left with 8-DIP gaps; at w = 860 delete takes 784–848, open
    // 680–776, unmount 608–672 and mount 536–600.
    for (int j = kMainRowButtons - 1; j >= 0; --j) {
      ui_widget* widget = Widget(c, MainRowWidget(i, j));
      if (shown) {
        widget->rect = ui_rect{x - kRowSpec[j].width, y + 10, x, y + 42};
        x -= kRowSpec[j].width + 8;
        c.rows[i][j].row = i;
      }
      // Rows beyond the list or the window height are hidden rather than moved, so they take
      // neither paint nor clicks.
      ui_widget_set_flag(widget, UI_WIDGET_HIDDEN, !shown);
    }
  }
}

bool MainRowFits(const MainContent& c, size_t row) {
  return kMainRowsTop + kMainRowPitch * static_cast<float>(row) + kMainRowHeight <= c.rowsBottom;
}

bool MainRowMounted(const UiStateSnapshot& s, size_t row) {
  return s.mounted && row < s.vaults.size() && s.vaults[row].id == s.mountedVaultId;
}

void MainContentRefreshStates(MainContent& c) {
  const UiStateSnapshot& s = c.snapshot;
  const bool busy = Busy(s);
  auto enable = [&](int index, bool enabled) {
    ui_widget_set_flag(Widget(c, index), UI_WIDGET_DISABLED, !enabled);
  };
  // Login stays enabled unless busy, and logout is refused while a vault is mounted.
  enable(kTopLogin, !busy && (!s.loggedIn || !s.mounted));
  // The labels are compared by pointer, so only the two constants above may be stored here; the
  // button repaints only when the label flips.
  if (c.top[kTopLogin].label != (s.loggedIn ? kLogoutLabel : kLoginLabel)) {
    c.top[kTopLogin].label = s.loggedIn ? kLogoutLabel : kLoginLabel;
    ui_widget_invalidate(Widget(c, kTopLogin));
  }
  enable(kTopNewVault, true);
  enable(kTopSettings, true);
  enable(kTopRefresh, s.loggedIn && !busy);
  const int rows = ButtonRows(s);
  for (int i = 0; i < kMainButtonRows; ++i) {
    const bool listed = i < rows;
    // Mount and delete need a listed row, a login, no operation in progress and no vault mounted.
    const bool gated = listed && s.loggedIn && !busy && !s.mounted;
    // Unmount and open drive are enabled on the mounted vault's row only.
    const bool mountedRow = listed && MainRowMounted(s, static_cast<size_t>(i));
    enable(MainRowWidget(i, kRowMount), gated);
    enable(MainRowWidget(i, kRowUnmount), mountedRow);
    enable(MainRowWidget(i, kRowOpen), mountedRow);
    enable(MainRowWidget(i, kRowDelete), gated);
  }
}

void MainContentSetSnapshot(MainContent& c, const UiStateSnapshot& s, float w, float h) {
  // The copy must come first, since layout and the state pass both read c.snapshot.
  c.snapshot = s;
  // A selected vault that disappeared from the list is forgotten, so no stale identifier survives.
  if (!c.selected.empty() && !Listed(s, c.selected)) c.selected.clear();
  MainContentLayout(c, w, h);
  MainContentRefreshStates(c);
}

int MainContentRowAt(const MainContent& c, int x, int y) {
  const float xd = ToDip(x, c.panel.dpi);
  const float yd = ToDip(y, c.panel.dpi);
  // Points above the rows, on the status line or with an empty list hit no row.
  if (yd < c.rowsTop || yd >= c.rowsBottom || c.snapshot.vaults.empty()) return -1;
  if (xd < kMainMargin || xd >= c.width - kMainMargin) return -1;
  for (size_t i = 0; i < c.snapshot.vaults.size(); ++i) {
    const float top = kMainRowsTop + kMainRowPitch * static_cast<float>(i);
    // Rows below the first one that does not fit are never drawn, so the scan stops there.
    if (!MainRowFits(c, i)) break;
    // The 4-DIP gap between a row's 52-DIP body and the next row's top yields −1.
    if (top <= yd && yd < top + kMainRowHeight) return static_cast<int>(i);
  }
  return -1;
}

bool MainContentMouseMove(MainContent& c, int x, int y) {
  ui_panel_mouse_move(&c.panel, x, y);
  const int row = MainContentRowAt(c, x, y);
  // Widget hover is handled by the panel; a repaint is requested only when the hovered row
  // changes.
  if (row == c.hoveredRow) return false;
  c.hoveredRow = row;
  return true;
}

bool MainContentMouseLeave(MainContent& c) {
  ui_panel_mouse_leave(&c.panel);
  if (c.hoveredRow == -1) return false;
  c.hoveredRow = -1;
  return true;
}

bool MainContentPress(MainContent& c, int x, int y) {
  // Latched on every press, even on a widget, so that ClickTop later sees the login state of this
  // press.
  c.latchedLoggedIn = c.snapshot.loggedIn;
  bool changed = false;
  // Presses on a widget leave the selection alone; the widget handles them itself.
  if (!ui_panel_hits(&c.panel, x, y)) {
    const int row = MainContentRowAt(c, x, y);
    // Pressing the already selected row changes nothing and reports no repaint.
    if (row >= 0 && c.snapshot.vaults[static_cast<size_t>(row)].id != c.selected) {
      c.selected = c.snapshot.vaults[static_cast<size_t>(row)].id;
      changed = true;
    } else if (row < 0 && !c.selected.empty()) {
      c.selected.clear();
      changed = true;
    }
    if (changed) MainContentRefreshStates(c);
  }
  return changed;
}

bool MainContentMouseDown(MainContent& c, int x, int y) {
  // Selection runs before the panel sees the press.
  const bool changed = MainContentPress(c, x, y);
  ui_panel_mouse_down(&c.panel, x, y);
  return changed;
}

void MainContentDoubleClick(MainContent& c, int x, int y) {
  const UiStateSnapshot& s = c.snapshot;
  // Double-clicks on a widget, while logged out or while busy, open nothing.
  if (!s.loggedIn || Busy(s) || ui_panel_hits(&c.panel, x, y)) return;
  const int row = MainContentRowAt(c, x, y);
  if (row >= 0) Send(c, kMainCmdOpenDrive, row);
}

}  // namespace tsn
