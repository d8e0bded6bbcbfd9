// What the wizard's content window draws: the header band, the step and page title, the page,
// and the widgets.
#include "gui/toolkit/Color.h"
#include "gui/toolkit/Theme.h"
#include "gui/toolkit/win32/Icons.h"
#include "gui/windows/WizardLook.h"
#include "gui/windows/win32/WizardWindowState.h"

namespace tsn {
namespace {

// Alignment defaults to leading and the font to body. The string overload below relies on both
// defaults.
void Text(ui_d2d* d, const char16_t* text, ui_rect box, ui_color color,
          int align = UI_ALIGN_LEADING, int format = UI_FONT_BODY) {
  ui_d2d_text(d, text, format, &box, align, color);
}

void Text(ui_d2d* d, const std::u16string& text, ui_rect box, ui_color color) {
  Text(d, text.c_str(), box, color);
}

void PaintIntro(ui_d2d* d, const ui_palette& p) {
  // Page content uses fixed DIP boxes, with x running from 20 to 540.
  Text(d, u"保险库是你的加密空间：文件落盘即加密（AES-256-GCM），", {20, 94, 540, 116}, p.text);
  Text(d, u"连文件名也加密（AES-SIV）。密钥的保管方式：", {20, 116, 540, 138}, p.text);
  const ui_rect card{20, 150, 540, 300};
  // The card is filled with the theme's hover colour at half strength.
  ui_d2d_fill_round_rect(d, &card, 8, ui_color_fade(p.hover_fill, 0.5f));
  Text(d, u"托  管", {20, 160, 540, 184}, p.accent, UI_ALIGN_CENTER);
  Text(d, u"密钥由服务端信封加密保管\n换电脑登录即可找回\n忘记任何事都不丢数据", {40, 192, 520, 292},
       p.text);
  Text(d, u"无需记忆任何密码，登录账号即可使用全部功能。", {20, 316, 540, 338}, p.text_dim);
}

void PaintNameAndDirectory(WizardModel& m, ui_d2d* d, const ui_palette& p) {
  Text(d, u"保险库名称（创建后不可改）", {20, 88, 540, 108}, p.text_dim);
  ui_edit_paint(&m.nameEdit, d, &m.nameEditRect);
  const char16_t* error = WizardNameError(m);
  // An empty string from WizardNameError means no message, so only a non-empty one is drawn.
  if (*error != u'\0') Text(d, error, {20, 150, 540, 170}, WizardErrorColor(p));
  Text(d, u"后备目录（密文实际存放位置，默认随名称生成）", {20, 180, 540, 200}, p.text_dim);
  ui_edit_paint(&m.dirEdit, d, &m.dirEditRect);
  Text(d, u"提示：后备目录里全是密文，移动它等于移动保险库数据", {20, 248, 540, 268}, p.text_dim);
}

void PaintBusy(const WizardModel& m, ui_d2d* d, const ui_palette& p) {
  const ui_rect track{20, 114, 540, 120};
  ui_d2d_fill_round_rect(d, &track, 3, ui_color_fade(p.field_bg, 0.6f));
  // WizardBarLeft maps busyPhase to the bar's left edge, and kWizBarWidth sets its length on the
  // track.
  const float left = WizardBarLeft(m.busyPhase);
  const ui_rect bar{left, 114, left + kWizBarWidth, 120};
  ui_d2d_fill_round_rect(d, &bar, 3, p.accent);
  Text(d, u"正在创建…", {20, 134, 540, 156}, p.text_dim);
}

void PaintSummary(const WizardModel& m, ui_d2d* d, const ui_palette& p) {
  // Each line has a label at x 20–108 and a value from x 116, with rows 28 DIPs apart.
  const struct {
    float y;
    const char16_t* label;
    std::u16string value;
  } lines[] = {{94, u"名  称", WizardName(m)},
               {122, u"位  置", WizardDirectory(m)},
               {150, u"模  式", u"托管（服务端信封加密，可找回）"}};
  for (const auto& line : lines) {
    Text(d, line.label, {20, line.y, 108, line.y + 24}, p.text_dim);
    Text(d, line.value, {116, line.y, 540, line.y + 24}, p.text);
  }
}

// The success view's warning that the chosen backing directory was not remembered.
void PaintDirNotKept(const WizardModel& m, ui_d2d* d, const ui_palette& p) {
  Text(d, kWizDirNotKeptTitle, {20, 166, 540, 190}, WizardErrorColor(p));
  // The stored reason is converted into display text.
  Text(d, WizardDirNotKeptReason(m.dirNotKept), {20, 194, 540, 240}, p.text);
  Text(d, kWizDirNotKeptHint, {20, 244, 540, 288}, p.text_dim);
}

void PaintPage(WizardModel& m, ui_d2d* d, const ui_palette& p) {
  // WizardContentOf picks a single page view from the model, drawn between the dividers at 87 and
  // 414.
  switch (WizardContentOf(m)) {
    case WizardContent::Intro: PaintIntro(d, p); break;
    case WizardContent::NameAndDirectory: PaintNameAndDirectory(m, d, p); break;
    case WizardContent::Busy: PaintBusy(m, d, p); break;
    case WizardContent::Success:
      Text(d, u"✔ 保险库创建成功", {20, 94, 540, 120}, p.accent);
      Text(d, u"立即挂载开始使用，或稍后在主窗口列表中挂载。", {20, 128, 540, 150}, p.text_dim);
      // The warning appears only when dirNotKept is non-empty.
      if (!m.dirNotKept.empty()) PaintDirNotKept(m, d, p);
      break;
    case WizardContent::Failure:
      Text(d, u"✘ 创建失败", {20, 94, 540, 120}, WizardErrorColor(p));
      {
        const ui_rect box{20, 126, 540, 172};  // two lines
        // The error text is wrapped into a box sized for two lines.
        ui_d2d_text_lines(d, m.errorText.c_str(), UI_FONT_BODY, &box, p.text);
      }
      Text(d, u"点击「上一步」调整，或「取消」退出向导。", {20, 178, 540, 200}, p.text_dim);
      break;
    case WizardContent::Summary: PaintSummary(m, d, p); break;
  }
}

}  // namespace

void WizardPaintContent(WizImpl& w, ui_d2d* d) {
  const ui_palette& p = ui_theme;
  WizardModel& m = w.model;
  ui_d2d_clear(d, p.dialog_bg);
  const ui_rect header{0, 0, kWizWidthDip, kWizHeaderDip};
  // The header band runs from the top to kWizHeaderDip across the full width, under the title and
  // the step text.
  ui_d2d_fill_rect(d, &header, p.caption_bg);
  Text(d, u"新建保险库", {12, 0, 512, 36}, p.text, UI_ALIGN_LEADING, UI_FONT_TITLE);
  // The step text is right-aligned within 388–548.
  Text(d, WizardStepText(m).c_str(), {388, 44, 548, 64}, p.text_dim, UI_ALIGN_TRAILING);
  Text(d, WizardPageTitle(m), {12, 52, 378, 78}, p.text);
  const ui_rect top{0, 87, kWizWidthDip, 88};
  ui_d2d_fill_rect(d, &top, p.divider);
  PaintPage(m, d, p);
  const ui_rect bottom{0, 414, kWizWidthDip, 415};
  ui_d2d_fill_rect(d, &bottom, p.divider);
  // Widgets are painted last, so they draw over the page.
  ui_panel_paint(&m.panel, d);
}

void WizardPaintClose(ui_widget* widget, ui_d2d* d) {
  const MainButtonColors colors = WizardClosePaint(ui_theme, widget->flags, widget->fade);
  // A zero fill leaves the background bare, and only the icon is drawn.
  if (colors.fill != 0) ui_d2d_fill_round_rect(d, &widget->rect, 4, colors.fill);
  ui_icon_draw(d, UI_ICON_CLOSE, &widget->rect, 16, colors.label);
}

void WizardPaintButton(ui_widget* widget, ui_d2d* d) {
  // A wizard button's user pointer is its WizardWidgetInfo. A null label draws the background
  // alone.
  const auto* info = static_cast<const WizardWidgetInfo*>(widget->user);
  const MainButtonColors colors =
      WizardButtonPaint(ui_theme, info->primary, widget->flags, widget->fade);
  ui_d2d_fill_round_rect(d, &widget->rect, 6, colors.fill);
  if (info->label != nullptr) {
    ui_d2d_text(d, info->label, UI_FONT_BODY, &widget->rect, UI_ALIGN_CENTER, colors.label);
  }
}

}  // namespace tsn
