// The system's folder browser, shared by the windows and dialogs that ask for a backing folder.
#pragma once

#include <windows.h>

#include <string>

namespace tsn {

// How a window asks for a folder: true with `path` set when one with a file-system path was
// picked. Tests install stand-ins of this type.
using PickFolderFn = bool (*)(HWND owner, std::u16string& path);

// SHBrowseForFolderW with `owner`, no root, `title`, file-system folders only and the new
// dialog style; COM must be initialised on the thread.
bool BrowseForFolderPath(HWND owner, const wchar_t* title, std::u16string& path);

}  // namespace tsn
