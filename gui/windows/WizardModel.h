// The new-vault wizard as a model without a window: its three pages and the busy, success and
// failure views of the last one, the seven widgets of its panel and the two fields, their
// layout, the page rules, navigation, keyboard routing, the automatic backing directory, the
// browse rule, the progress animation and the host's answer. Geometry is in DIPs of the
// 560 × 470 popup; mouse positions are the content window's client pixels. The window feeds it
// messages, paints what it holds and does what it asks through IWizardView.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gui/toolkit/Edit.h"
#include "gui/toolkit/Panel.h"
#include "gui/windows/WizardHost.h"

namespace tsn {

enum WizardWidget : int {
  kWizClose = 0,
  kWizCancel = 1,
  kWizBack = 2,
  kWizNext = 3,
  kWizBrowse = 4,
  kWizMountNow = 5,
  kWizFinish = 6,
  kWizWidgetCount = 7,
};

enum WizardPage : int { kWizPageIntro = 0, kWizPageName = 1, kWizPageConfirm = 2 };

inline constexpr int kWizWidthDip = 560;
inline constexpr int kWizHeightDip = 470;
inline constexpr int kWizHeaderDip = 36;  // the header band, which drags the popup
// The longest backing directory the wizard proposes, and the bound of a browsed folder plus
// a separator and the name.
inline constexpr size_t kWizDirMaxUnits = 127;
// One timer tick of the progress bar; a round trip is 2.
inline constexpr float kWizBusyStep = 0.06f;

inline constexpr ui_rect kWizNameEditRect{20, 114, 540, 146};
inline constexpr ui_rect kWizDirEditRect{20, 206, 448, 238};

// What the wizard asks of its window.
class IWizardView {
 public:
  virtual ~IWizardView() = default;
  // Paint the content window again.
  virtual void Repaint() = 0;
  // Destroy the popup (the host then hears WizardClosed).
  virtual void Close() = 0;
  // The folder picker; true with `path` set when a folder with a file-system path was chosen.
  virtual bool PickFolder(std::u16string& path) = 0;
  // The warning that a chosen folder's path is too long.
  virtual void WarnPathTooLong() = 0;
};

struct WizardModel;

// The user record of each widget.
struct WizardWidgetInfo {
  WizardModel* owner;
  int index;
  const char16_t* label;  // null for the close button, which draws its icon
  bool primary;
};

struct WizardModel {
  IWizardHost* host = nullptr;
  IWizardView* view = nullptr;
  // The per-user folder the directories are proposed under; empty when there is none.
  std::function<std::u16string()> appDataDir;
  ui_panel panel{};
  WizardWidgetInfo widgetInfo[kWizWidgetCount]{};
  ui_edit nameEdit{};
  ui_edit dirEdit{};
  ui_edit* focusedEdit = nullptr;
  ui_rect nameEditRect{};  // all zero while hidden
  ui_rect dirEditRect{};
  int page = kWizPageIntro;
  bool dirTouched = false;  // the user typed or chose the directory: no automatic value
  bool busy = false;        // a creation request is outstanding
  float busyPhase = 0.0f;   // 0 ≤ x < 2
  bool created = false;     // the host reported success
  std::string vaultId;      // of the created vault
  std::u16string errorText; // of the last failed attempt
  // Why the created vault's backing directory could not be remembered (the success view says
  // so); empty when it was.
  std::u16string dirNotKept;
};

// Back to the first page: not busy, nothing created, no identifier, no error, directory not
// touched (and nothing said about remembering it), no field focused.
void WizardReset(WizardModel& m);
// A fresh panel of `window` with the seven widgets (the close button painted by `paintClose`,
// the buttons by `paintButton`), both fields empty, the default directory, page 0 laid out.
void WizardInit(WizardModel& m, ui_hwnd window, int dpi, ui_paint_fn paintClose,
                ui_paint_fn paintButton);
void WizardSetDpi(WizardModel& m, int dpi);

// "vaults" in the per-user folder; empty without one.
std::u16string WizardDefaultDirectory(const std::u16string& appData);
// "vaults" and the name in the per-user folder (empty without one); nothing when that is longer
// than kWizDirMaxUnits, and the field then keeps its text.
std::optional<std::u16string> WizardAutoDirectory(const std::u16string& appData,
                                                  const std::u16string& name);
// Whether a browsed folder fits: its length, one separator and the name within kWizDirMaxUnits.
bool WizardFolderFits(const std::u16string& folder, const std::u16string& name);

std::u16string WizardName(const WizardModel& m);
std::u16string WizardDirectory(const WizardModel& m);
bool WizardPageValid(const WizardModel& m);
// The success view: the last page after the host reported success.
bool WizardSuccessView(const WizardModel& m);
bool WizardWidgetShown(const WizardModel& m, int index);

// Shows the widgets and the fields of the current page and view, and sets the labels, the
// primary marks and the next button's disabled flag.
void WizardLayout(WizardModel& m);
// Takes the caret from the focused field, changes the page, lays out, gives the caret to the
// name field on page 1 and repaints.
void WizardSetPage(WizardModel& m, int page);

// The buttons and keys. Each repaints and calls the host or the view as needed.
void WizardNext(WizardModel& m);
void WizardBack(WizardModel& m);
// Cancel, close, Escape and WM_CLOSE: the popup goes unless busy. True when it went.
bool WizardRequestClose(WizardModel& m);
void WizardBrowse(WizardModel& m);
void WizardMountNow(WizardModel& m);
void WizardFinish(WizardModel& m);
// Tab on page 1: name field → directory field, directory field or none → name field.
void WizardTab(WizardModel& m);

// The left button's press: the field under the point (page 1) takes the caret, then the panel.
void WizardMouseDown(WizardModel& m, int x, int y);
// WM_CHAR, WM_IME_CHAR and WM_KEYDOWN: the focused field first, then Tab, Enter and Escape.
// True when something took the message.
bool WizardKey(WizardModel& m, unsigned msg, uintptr_t wParam);
// Whether a client point (pixels) is on a widget or, on page 1, on a field.
bool WizardHitsControl(WizardModel& m, int x, int y);
// One tick of the progress bar; true when the window must be repainted (only while busy).
bool WizardTick(WizardModel& m);

// The host's answer to WizardCreateRequested; with success, `dirNotKept` says why the chosen
// backing directory could not be remembered (empty: it was).
void WizardCreateResult(WizardModel& m, bool ok, const std::u16string& error,
                        const std::string& vaultId, const std::u16string& dirNotKept = {});

}  // namespace tsn
