// The main window's state and the pieces its source files share: the two child contexts, the
// title bar, the content model and the avatar.
#pragma once

#include <windows.h>

#include <vector>

#include "gui/toolkit/Image.h"
#include "gui/toolkit/win32/Render.h"
#include "gui/toolkit/win32/TitleBar.h"
#include "gui/windows/MainContent.h"

namespace tsn {

struct MainWindowState;

inline constexpr int kChromeCaption = 0;
inline constexpr int kChromeContent = 1;

// What each child window keeps in its user data.
struct ChromeContext {
  MainWindowState* state;
  int kind;
  HWND window;
  ui_d2d* surface;
  ui_panel* panel;
};

struct MainWindowState {
  HINSTANCE instance = nullptr;
  IMainHost* host = nullptr;
  HWND window = nullptr;
  int dpi = 96;
  ChromeContext caption{this, kChromeCaption, nullptr, nullptr, nullptr};
  ChromeContext content{this, kChromeContent, nullptr, nullptr, nullptr};
  ui_titlebar* titlebar = nullptr;
  MainContent view;
  ui_image* avatar = nullptr;
  std::vector<unsigned char> avatarPixels;
  int avatarWidth = 0;
  int avatarHeight = 0;
};

inline constexpr wchar_t kMainClass[] = L"Tessarine-main";
inline constexpr wchar_t kChromeClass[] = L"Tessarine-chrome";
inline constexpr wchar_t kMainTitle[] = L"岚匣加密磁盘";

LRESULT CALLBACK MainFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MainChromeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the two children over the top-level client area and lays the caption out.
void MainPlaceChildren(MainWindowState& state);
// The content window's client size in DIPs; left alone while there is no content window.
void MainContentDips(const MainWindowState& state, float* width, float* height);
// Lays the content out for the content window's client size.
void MainLayoutContent(MainWindowState& state);
void MainInvalidateChildren(const MainWindowState& state);
void MainPaintContent(MainWindowState& state, ui_d2d* d);
void MainPaintButton(ui_widget* widget, ui_d2d* d);

}  // namespace tsn
