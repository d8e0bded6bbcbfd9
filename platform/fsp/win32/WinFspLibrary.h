// Finding and loading WinFsp's user-mode library and the functions the binding calls. Kept apart
// from WinFsp.h, whose types differ from the Windows SDK's: this side speaks only plain C++.
#pragma once

#include <string>
#include <vector>

namespace tsn::sys::winfsp {

// The library's exports that the binding calls.
enum class Export {
  kFileSystemCreate,
  kSetMountPointEx,
  kStartDispatcher,
  kStopDispatcher,
  kRemoveMountPoint,
  kFileSystemDelete,
  kAddDirInfo,
  kDebugLogSetHandle,
  kCount,
};

// The name under which the library exports one of them.
const char* ExportName(Export which);

// The places where the library is looked for, in order: winfsp-x64.dll in the program's own
// folder, then bin\winfsp-x64.dll in the folder that WinFsp's installer registered (the value
// "InstallDir" of HKLM\SOFTWARE\WinFsp in the 32-bit view of the registry), when there is one.
std::vector<std::u16string> LibraryCandidates();

// Loads the library from the first candidate that loads and has every export, unless one is
// loaded already; it then stays loaded for the life of the process. A failure is not kept: the
// next call looks again. False with the message "WinFsp 未安装…" when no candidate serves.
bool Load(std::string& err);

// One export of the loaded library; null while none is loaded.
using Procedure = void (*)();
Procedure Function(Export which);

}  // namespace tsn::sys::winfsp
