// The tray program's main window: a frameless top-level window with a caption strip and a
// content area, both custom-drawn child windows. It shows the snapshot the controller pushes
// and reports the user's actions to its host. UI thread only.
#pragma once

#include <windows.h>

#include "gui/windows/MainHost.h"

namespace tsn {

struct MainWindowState;

class MainWindow {
 public:
  MainWindow();
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the three windows, hidden; false only when the top-level window cannot be made.
  bool Create(HINSTANCE instance, IMainHost* host);
  HWND Hwnd() const;
  void SetSnapshot(const UiStateSnapshot& snapshot);
  // 32-bit BGRA pixels, rows of width × 4 bytes; null or a side not positive clears it.
  void SetAvatar(const unsigned char* bgra, int width, int height);
  void ClearAvatar();
  void Retheme(int index);
  void ShowAndFocus();
  void HideToTray();
  void Destroy();

 private:
  MainWindowState* state_;
};

}  // namespace tsn
