// The places where the Windows tests put WinFsp's library for the binding to find, kept apart
// from WinFsp.h because they speak to the Windows API.
#pragma once

#include <string>

namespace tsn::test {

// Registers `folder` as WinFsp's installation folder the way its installer does (the value
// "InstallDir" of HKLM\SOFTWARE\WinFsp in the 32-bit view); an empty folder removes the key.
bool RegisterWinFspFolder(const std::u16string& folder);

// A Windows path for a path of the build machine: "/a/b" becomes "Z:\a\b" under Wine.
std::u16string WindowsPath(const std::string& hostPath);

// One export of the loaded winfsp-x64.dll; null when it is not loaded or has no such export.
using WinFspProcedure = void (*)();
WinFspProcedure LoadedWinFspExport(const char* name);

// The full path of the loaded winfsp-x64.dll; empty when none is loaded.
std::u16string LoadedWinFspPath();

// A text file, not a library, written in `folder` under the library's name.
bool WriteFakeLibrary(const std::u16string& folder);

}  // namespace tsn::test
