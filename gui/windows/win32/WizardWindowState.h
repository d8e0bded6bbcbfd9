// The wizard's state and what its source files share.
#pragma once

#include <windows.h>

#include "gui/toolkit/win32/Render.h"
#include "gui/windows/WizardModel.h"

namespace tsn {

struct WizImpl : IWizardView {
  HINSTANCE instance = nullptr;
  IWizardHost* host = nullptr;
  HWND parent = nullptr;
  HWND popup = nullptr;    // null before Create and again from its WM_DESTROY on
  unsigned dpi = 96;
  HWND content = nullptr;  // the content child window covering the popup
  ui_d2d* renderer = nullptr;
  WizardModel model;
  bool oleInitialized = false;

  void Repaint() override;
  void Close() override;
  bool PickFolder(std::u16string& path) override;
  void WarnPathTooLong() override;
};

inline constexpr wchar_t kWizardClass[] = L"Tessarine-wizard";
inline constexpr wchar_t kWizardContentClass[] = L"Tessarine-wizchrome";
inline constexpr unsigned kWizardBusyTimer = 7;
inline constexpr unsigned kWizardBusyTimerMs = 120;

LRESULT CALLBACK WizardMainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK WizardChromeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Paints the whole content: background, header, the page, the widgets.
void WizardPaintContent(WizImpl& w, ui_d2d* d);
void WizardPaintClose(ui_widget* widget, ui_d2d* d);
void WizardPaintButton(ui_widget* widget, ui_d2d* d);

}  // namespace tsn
