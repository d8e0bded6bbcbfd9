/*
 * The wizard's state machine. Each widget's user record (WizardWidgetInfo) routes its click to the
 * navigation functions. Every change goes through WizardLayout, which derives visibility, labels,
 * primary marks and the Next button's disabled flag from page, busy and created, and then repaints
 * through the view. Creation is Next on the last page → StartCreation sets busy and calls the host
 * → WizardTick animates → WizardCreateResult clears busy. WizardInit must run before anything
 * touches the panel's widgets, and appDataDir must be set before it for the default directory to
 * appear.
 */
#include "gui/windows/WizardModel.h"

#include "gui/windows/WizardCheck.h"
#include "gui/windows/WizardDebugLog.h"
#include "platform/Path.h"

namespace tsn {
namespace {

// Virtual-key codes compared with WM_KEYDOWN's wParam in WizardKey.
constexpr unsigned kVkTab = 0x09;
constexpr unsigned kVkReturn = 0x0D;
constexpr unsigned kVkEscape = 0x1B;

constexpr char16_t kLabelCancel[] = u"取  消";
constexpr char16_t kLabelBack[] = u"上一步";
constexpr char16_t kLabelNext[] = u"下一步";
constexpr char16_t kLabelCreate[] = u"创  建";
constexpr char16_t kLabelBrowse[] = u"浏览…";
constexpr char16_t kLabelMountNow[] = u"立即挂载";
constexpr char16_t kLabelFinish[] = u"完  成";

// In WizardWidget order, in DIPs: close at the header's top right, cancel at the bottom left, back
// and next at the bottom right, browse beside the directory field, and mount-now and finish in the
// bottom right slot used only by the success view.
constexpr ui_rect kWidgetRects[kWizWidgetCount] = {
    {516, 2, 556, 34},    {12, 427, 88, 457},   {380, 427, 456, 457}, {464, 427, 548, 457},
    {456, 206, 540, 238}, {320, 427, 428, 457}, {440, 427, 548, 457}};

// The rectangle of a hidden field; Contains never matches it because its width and height are
// zero.
constexpr ui_rect kNoRect{0, 0, 0, 0};

ui_widget* Widget(WizardModel& m, int index) { return &m.panel.widgets[index]; }

void Repaint(WizardModel& m) {
  if (m.view != nullptr) m.view->Repaint();
}

const ui_rect* RectOf(WizardModel& m, const ui_edit* edit) {
  // Anything other than the name field maps to the directory rectangle, so only the two fields may
  // be passed.
  return edit == &m.nameEdit ? &m.nameEditRect : &m.dirEditRect;
}

// Moves the caret to `edit` (null: to no field), taking it from the focused one first.
void Focus(WizardModel& m, ui_edit* edit) {
  // The old field is told first, so only one field draws a caret; passing the focused field turns
  // it off and on again.
  if (m.focusedEdit != nullptr) {
    ui_edit_focus(m.focusedEdit, m.panel.window, RectOf(m, m.focusedEdit), false);
  }
  m.focusedEdit = edit;
  if (edit != nullptr) ui_edit_focus(edit, m.panel.window, RectOf(m, edit), true);
}

bool Contains(const ui_rect& r, float x, float y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// Example: at 144 dpi, 150 pixels are 100 DIPs, the unit of the field rectangles.
float ToDip(int v, int dpi) { return static_cast<float>(v) * 96.0f / static_cast<float>(dpi); }

// The field under a client point in pixels, on page 1 only.
ui_edit* FieldAt(WizardModel& m, int x, int y) {
  if (m.page != kWizPageName) return nullptr;
  const float dx = ToDip(x, m.panel.dpi);
  const float dy = ToDip(y, m.panel.dpi);
  if (Contains(m.nameEditRect, dx, dy)) return &m.nameEdit;
  if (Contains(m.dirEditRect, dx, dy)) return &m.dirEdit;
  return nullptr;
}

// Empty without a callback, and the directory functions then propose nothing.
std::u16string AppData(const WizardModel& m) { return m.appDataDir ? m.appDataDir() : u""; }

void ApplyAutoDirectory(WizardModel& m) {
  // Once the user has typed or browsed a directory, names no longer rewrite it. Example: per-user
  // folder "C:\A" and name "docs" give "C:\A\vaults\docs". A result over 127 units leaves the
  // field as it was.
  if (m.dirTouched) return;
  if (auto dir = WizardAutoDirectory(AppData(m), WizardName(m))) {
    ui_edit_set_text(&m.dirEdit, dir->c_str());
  }
}

void StartCreation(WizardModel& m) {
  WizardInput input;
  input.name = WizardName(m);
  input.localDir = WizardDirectory(m);
  // Busy is set and laid out before the host call, so a host that answers at once through
  // WizardCreateResult clears it rather than having it set again afterwards. Back and Next are
  // hidden while the request is outstanding.
  m.busy = true;
  m.busyPhase = 0.0f;
  m.errorText.clear();
  WizardLayout(m);
  Repaint(m);
  if (m.host != nullptr) m.host->WizardCreateRequested(input);
}

void Click(ui_widget* widget) {
  // user is the WizardWidgetInfo set in WizardInit. Close and cancel both go through
  // WizardRequestClose, which refuses while busy.
  const auto* info = static_cast<const WizardWidgetInfo*>(widget->user);
  WizardModel& m = *info->owner;
  WizardDebugLog("click id=%d page=%d\n", info->index, m.page);
  switch (info->index) {
    case kWizClose:
    case kWizCancel: WizardRequestClose(m); break;
    case kWizBack: WizardBack(m); break;
    case kWizNext: WizardNext(m); break;
    case kWizBrowse: WizardBrowse(m); break;
    case kWizMountNow: WizardMountNow(m); break;
    case kWizFinish: WizardFinish(m); break;
    default: break;
  }
}

}  // namespace

// Neither lays out nor repaints, and both field texts, the panel, the host and the view stay as
// they were.
void WizardReset(WizardModel& m) {
  m.page = kWizPageIntro;
  m.busy = false;
  m.busyPhase = 0.0f;
  m.created = false;
  m.vaultId.clear();
  m.errorText.clear();
  m.dirNotKept.clear();
  m.dirTouched = false;
  m.focusedEdit = nullptr;
  m.nameEditRect = kNoRect;
  m.dirEditRect = kNoRect;
}

void WizardInit(WizardModel& m, ui_hwnd window, int dpi, ui_paint_fn paintClose,
                ui_paint_fn paintButton) {
  // Each widgetInfo[i] carries its own index for Click. The directory field's default comes from
  // appDataDir, and WizardLayout then hides everything page 0 does not show.
  ui_panel_init(&m.panel, window, dpi, &m);
  static const bool kPrimary[kWizWidgetCount] = {false, false, false, true, false, true, false};
  for (int i = 0; i < kWizWidgetCount; ++i) {
    m.widgetInfo[i] = WizardWidgetInfo{&m, i, nullptr, kPrimary[i]};
    ui_paint_fn paint = i == kWizClose ? paintClose : paintButton;
    ui_widget* w = ui_panel_add(&m.panel, 0, &m.widgetInfo[i], paint, Click, nullptr);
    if (w != nullptr) w->rect = kWidgetRects[i];
  }
  ui_edit_init(&m.nameEdit, dpi, false, u"");
  ui_edit_init(&m.dirEdit, dpi, false, u"");
  ui_edit_set_text(&m.dirEdit, WizardDefaultDirectory(AppData(m)).c_str());
  WizardLayout(m);
}

void WizardSetDpi(WizardModel& m, int dpi) {
  ui_panel_set_dpi(&m.panel, dpi);
  ui_edit_set_dpi(&m.nameEdit, dpi);
  ui_edit_set_dpi(&m.dirEdit, dpi);
  // The rectangles are in DIPs; the panel and the fields take the new dpi for their own pixel
  // work.
  WizardLayout(m);
}

std::u16string WizardDefaultDirectory(const std::u16string& appData) {
  if (appData.empty()) return {};
  return sys::JoinPath(appData, u"vaults");
}

std::optional<std::u16string> WizardAutoDirectory(const std::u16string& appData,
                                                  const std::u16string& name) {
  // An engaged empty string, not nothing: without a per-user folder, typing a name clears the
  // directory field.
  if (appData.empty()) return std::u16string();
  std::u16string dir = WizardDefaultDirectory(appData) + sys::kPathSeparator + name;
  if (dir.size() > kWizDirMaxUnits) return std::nullopt;
  return dir;
}

bool WizardFolderFits(const std::u16string& folder, const std::u16string& name) {
  // The +1 is the separator. Example: a 120-unit folder and a 6-unit name make 127 and fit; a
  // 7-unit name does not.
  return folder.size() + name.size() + 1 <= kWizDirMaxUnits;
}

std::u16string WizardName(const WizardModel& m) {
  return std::u16string(m.nameEdit.text, static_cast<size_t>(m.nameEdit.length));
}

std::u16string WizardDirectory(const WizardModel& m) {
  return std::u16string(m.dirEdit.text, static_cast<size_t>(m.dirEdit.length));
}

bool WizardPageValid(const WizardModel& m) {
  switch (m.page) {
    case kWizPageIntro: return true;
    case kWizPageName:
      return CheckVaultName(WizardName(m)) == NameCheck::Ok && m.dirEdit.length > 0;
    // The last page stays valid unless busy, so Next or Enter cannot send a second request while
    // one is outstanding.
    default: return !m.busy;
  }
}

bool WizardSuccessView(const WizardModel& m) { return m.page == kWizPageConfirm && m.created; }

bool WizardWidgetShown(const WizardModel& m, int index) {
  return (m.panel.widgets[index].flags & UI_WIDGET_HIDDEN) == 0;
}

void WizardLayout(WizardModel& m) {
  for (int i = 0; i < kWizWidgetCount; ++i) {
    // Everything is hidden first, then shown per view. Busy leaves only close and cancel, and the
    // success view swaps cancel, back and next for mount-now and finish.
    ui_widget_set_flag(Widget(m, i), UI_WIDGET_HIDDEN, true);
  }
  m.nameEditRect = kNoRect;
  m.dirEditRect = kNoRect;
  auto show = [&](int index) { ui_widget_set_flag(Widget(m, index), UI_WIDGET_HIDDEN, false); };
  show(kWizClose);
  if (WizardSuccessView(m)) {
    show(kWizMountNow);
    show(kWizFinish);
  } else {
    show(kWizCancel);
    if (!m.busy) {
      if (m.page != kWizPageIntro) show(kWizBack);
      show(kWizNext);
    }
    if (m.page == kWizPageName) {
      m.nameEditRect = kWizNameEditRect;
      m.dirEditRect = kWizDirEditRect;
      show(kWizBrowse);
    }
  }
  // Set even while Next is hidden; Enter checks visibility separately.
  ui_widget_set_flag(Widget(m, kWizNext), UI_WIDGET_DISABLED, !WizardPageValid(m));
  static const char16_t* const kLabels[kWizWidgetCount] = {
      nullptr, kLabelCancel, kLabelBack, kLabelNext, kLabelBrowse, kLabelMountNow, kLabelFinish};
  for (int i = 0; i < kWizWidgetCount; ++i) m.widgetInfo[i].label = kLabels[i];
  // Labels are rewritten on every layout because the Next button reads "创  建" only on the last
  // page.
  m.widgetInfo[kWizNext].label = m.page == kWizPageConfirm ? kLabelCreate : kLabelNext;
  m.widgetInfo[kWizNext].primary = true;
  m.widgetInfo[kWizMountNow].primary = true;
}

void WizardSetPage(WizardModel& m, int page) {
  // Focus is dropped before the page changes, while the field rectangles still hold the old page's
  // values that RectOf needs.
  Focus(m, nullptr);
  m.page = page;
  WizardLayout(m);
  if (page == kWizPageName) Focus(m, &m.nameEdit);
  Repaint(m);
}

void WizardNext(WizardModel& m) {
  if (!WizardPageValid(m)) return;
  switch (m.page) {
    case kWizPageIntro: WizardSetPage(m, kWizPageName); break;
    case kWizPageName: WizardSetPage(m, kWizPageConfirm); break;
    // This also covers a retry after a failure, where Next is shown and valid again.
    default: StartCreation(m); break;
  }
}

void WizardBack(WizardModel& m) {
  if (m.page == kWizPageName) {
    WizardSetPage(m, kWizPageIntro);
  } else if (m.page == kWizPageConfirm) {
    WizardSetPage(m, kWizPageName);
  }
}

bool WizardRequestClose(WizardModel& m) {
  if (m.busy) return false;
  // Closing goes through the view, whose popup destruction makes the host hear WizardClosed.
  if (m.view != nullptr) m.view->Close();
  return true;
}

void WizardBrowse(WizardModel& m) {
  if (m.view == nullptr) return;
  std::u16string folder;
  // Cancelling the picker changes nothing. A picked folder marks the directory as touched, so
  // later name edits keep it. A folder that does not fit leaves the field unchanged and warns.
  if (m.view->PickFolder(folder)) {
    if (WizardFolderFits(folder, WizardName(m))) {
      ui_edit_set_text(&m.dirEdit, folder.c_str());
      m.dirTouched = true;
      WizardLayout(m);
    } else {
      m.view->WarnPathTooLong();
    }
  }
  Repaint(m);
}

void WizardMountNow(WizardModel& m) {
  const std::string id = m.vaultId;
  if (m.host != nullptr) m.host->WizardMountRequested(id);
  if (m.view != nullptr) m.view->Close();
}

void WizardFinish(WizardModel& m) {
  if (m.view != nullptr) m.view->Close();
}

void WizardTab(WizardModel& m) {
  if (m.page != kWizPageName) return;
  // With no field focused, Tab goes to the name field.
  Focus(m, m.focusedEdit == &m.nameEdit ? &m.dirEdit : &m.nameEdit);
  Repaint(m);
}

void WizardMouseDown(WizardModel& m, int x, int y) {
  ui_edit* field = FieldAt(m, x, y);
  // A press outside both fields drops the caret before the panel sees the press.
  if (field != m.focusedEdit) {
    Focus(m, field);
    Repaint(m);
  }
  ui_panel_mouse_down(&m.panel, x, y);
}

bool WizardKey(WizardModel& m, unsigned msg, uintptr_t wParam) {
  ui_edit* field = m.focusedEdit;
  // Kept to tell typing in the directory apart from caret moves, which ui_edit_key also takes.
  const std::u16string dirBefore = WizardDirectory(m);
  if (field != nullptr && ui_edit_key(field, m.panel.window, RectOf(m, field), msg, wParam)) {
    if (field == &m.nameEdit) ApplyAutoDirectory(m);
    // Typing in the directory is what changes it; a key that moves the caret is not.
    if (field == &m.dirEdit && WizardDirectory(m) != dirBefore) m.dirTouched = true;
    WizardLayout(m);
    Repaint(m);
    return true;
  }
  if (msg != UI_WM_KEYDOWN) return false;
  switch (wParam) {
    case kVkTab:
      WizardTab(m);
      // Off page 1 Tab is not taken, so the window may handle it.
      return m.page == kWizPageName;
    case kVkReturn:
      // Enter acts only while Next is shown (not busy, not the success view); WizardNext then
      // checks validity.
      if (WizardWidgetShown(m, kWizNext)) WizardNext(m);
      return true;
    case kVkEscape:
      // Escape is taken even when busy refuses the close.
      WizardRequestClose(m);
      return true;
    default:
      return false;
  }
}

bool WizardHitsControl(WizardModel& m, int x, int y) {
  return ui_panel_hits(&m.panel, x, y) || FieldAt(m, x, y) != nullptr;
}

bool WizardTick(WizardModel& m) {
  if (!m.busy) return false;
  m.busyPhase += kWizBusyStep;
  // Wraps into 0..2: 1.98 + 0.06 = 2.04 becomes 0.04, so a round trip takes about 34 ticks.
  if (m.busyPhase >= 2.0f) m.busyPhase -= 2.0f;
  return true;
}

void WizardCreateResult(WizardModel& m, bool ok, const std::u16string& error,
                        const std::string& vaultId, const std::u16string& dirNotKept) {
  // A failure keeps the last page with errorText set, which shows the failure view and re-enables
  // Next as "创  建" for a retry. dirNotKept is kept only on success.
  m.busy = false;
  m.created = ok;
  m.vaultId = ok ? vaultId : std::string();
  m.errorText = ok ? std::u16string() : error;
  m.dirNotKept = ok ? dirNotKept : std::u16string();
  WizardLayout(m);
  Repaint(m);
}

}  // namespace tsn
