// What the new-vault wizard draws and where its popup goes: the step text, the page title, the
// view of the last page, the name check's message, the progress bar, the colours of its buttons,
// the popup's place and size, and which part of it a point falls on.
#pragma once

#include <string>

#include "gui/toolkit/Theme.h"
#include "gui/windows/MainFrame.h"
#include "gui/windows/MainView.h"
#include "gui/windows/WizardModel.h"

namespace tsn {

inline constexpr float kWizBarLeft = 20.0f;
inline constexpr float kWizBarWidth = 173.3333f;
inline constexpr float kWizBarTravel = 346.6667f;

// "第 n 步 / 共 3 步" for the current page.
std::u16string WizardStepText(const WizardModel& m);
const char16_t* WizardPageTitle(const WizardModel& m);

// What the page area shows.
enum class WizardContent { Intro, NameAndDirectory, Busy, Success, Failure, Summary };
WizardContent WizardContentOf(const WizardModel& m);

// The success view's lines when the backing directory could not be remembered (the reason is
// shown between them): the vault lives in the chosen folder, but after a restart the tray
// program would look for it in the default one.
inline constexpr char16_t kWizDirNotKeptTitle[] = u"注意：未能记住所选的后备目录";
inline constexpr char16_t kWizDirNotKeptHint[] =
    u"本次运行中可正常挂载；重启程序后会改从默认目录挂载，看不到所选目录中的文件。";

// The reason on two lines, as the view's text does not wrap: broken at the first blank after
// the last path separator, so that the file's path and what went wrong each get a line.
std::u16string WizardDirNotKeptReason(const std::u16string& why);

// The name check's message under the name field; empty for an empty or acceptable name.
const char16_t* WizardNameError(const WizardModel& m);

// The left edge of the moving bar: it travels right while the phase is below 1, then back.
float WizardBarLeft(float busyPhase);

// The red of error texts (the name check's message, "✘ 创建失败"): a light red on a dark
// dialog background, a dark red on a light one, each readable at 4.5:1 or more.
ui_color WizardErrorColor(const ui_palette& p);

// A button's fill and label from its widget flags and hover fade.
MainButtonColors WizardButtonPaint(const ui_palette& p, bool primary, uint32_t flags, float fade);
// The close button: `fill` is 0 when no background is drawn; `label` is the icon's colour.
MainButtonColors WizardClosePaint(const ui_palette& p, uint32_t flags, float fade);

// The popup's rectangle: its size at `dpi`, centred on `anchor` (the owner's window rectangle,
// or the work area), then moved inside `workArea` (that of the anchor's monitor); a popup
// larger than the work area starts at its top left corner.
PxRect WizardPopupRect(const PxRect& anchor, const PxRect& workArea, int dpi);
// The popup's answer: client on a control (content client pixels x, y), else caption in the
// header band (`belowTop` pixels under the popup's top edge), client below.
int WizardPopupHit(WizardModel& m, int x, int y, int belowTop, int dpi);
// The content window's answer: client on a widget, transparent in the header band (the popup
// answers caption there), client below.
int WizardContentHit(WizardModel& m, int x, int y, int dpi);

}  // namespace tsn
