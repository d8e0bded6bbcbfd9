/*
 * Loads WinFsp's user-mode library at most once per process and keeps its exports in a table
 * indexed by Export. Load tries each path from LibraryCandidates in order, and LoadFrom keeps a
 * candidate only if it resolves every export. The table is published through the `loaded` flag, so
 * Function returns null until a load succeeds. A failed load caches nothing, so a later call
 * searches again.
 */
#include "platform/fsp/win32/WinFspLibrary.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <mutex>

#include "platform/Process.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/win32/WideString.h"

namespace tsn::sys::winfsp {
namespace {

constexpr char16_t kLibraryName[] = u"winfsp-x64.dll";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\WinFsp";
constexpr wchar_t kInstallValue[] = L"InstallDir";

// The order must match the Export enum, because ExportName and Function index this array by the
// enum's value.
constexpr std::array<const char*, static_cast<size_t>(Export::kCount)> kExportNames = {
    "FspFileSystemCreate",          "FspFileSystemSetMountPointEx",
    "FspFileSystemStartDispatcher", "FspFileSystemStopDispatcher",
    "FspFileSystemRemoveMountPoint", "FspFileSystemDelete",
    "FspFileSystemAddDirInfo",      "FspDebugLogSetHandle",
};

struct Library {
  std::mutex lock;  // one load at a time
  // Set with release only after `functions` is filled, so a reader that sees true with acquire
  // also sees the whole table.
  std::atomic<bool> loaded{false};
  std::array<Procedure, kExportNames.size()> functions{};
};

Library& TheLibrary() {
  static Library library;
  return library;
}

std::u16string WithSeparator(std::u16string folder) {
  // For example, "D:\Tools" becomes "D:\Tools\", while an empty folder stays empty.
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  return folder;
}

// The installation folder that WinFsp's installer registered; empty when there is none.
std::u16string RegisteredInstallFolder() {
  HKEY key = nullptr;
  // KEY_WOW64_32KEY reads the 32-bit view of the registry, where the installer's value is looked
  // up.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::u16string folder;
  DWORD type = 0;
  DWORD bytes = 0;
  // The first query passes no buffer and only learns the type and the size in bytes.
  if (RegQueryValueExW(key, kInstallValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes >= sizeof(wchar_t)) {
    std::u16string text(bytes / sizeof(wchar_t), u'\0');
    if (RegQueryValueExW(key, kInstallValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) == ERROR_SUCCESS) {
      // The size returned may count the terminator, so trailing NULs are trimmed. For example, 22
      // bytes give 11 units, and a final NUL leaves 10.
      text.resize(bytes / sizeof(wchar_t));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      folder = text;
    }
  }
  RegCloseKey(key);
  return folder;
}

// Loads one candidate with all the exports into `functions`; the reason when it does not serve.
bool LoadFrom(const std::u16string& path, std::array<Procedure, kExportNames.size()>& functions,
              std::string& reason, bool& missing) {
  HMODULE module = LoadLibraryExW(WidePtr(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    // `missing` is true only when the file is absent, as opposed to present but failing to load.
    missing = error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
              error == ERROR_PATH_NOT_FOUND;
    reason = "无法加载 " + ToUtf8(path) + "：" + WinErrorText(error);
    return false;
  }
  for (size_t i = 0; i < kExportNames.size(); ++i) {
    // GetProcAddress gives every export one type; the binding casts each back to its own.
    functions[i] = reinterpret_cast<Procedure>(GetProcAddress(module, kExportNames[i]));
    if (functions[i] == nullptr) {
      // The file is present but lacks an export, so this failure must not count as not found.
      missing = false;
      reason = ToUtf8(path) + " 缺少函数 " + kExportNames[i] + "（需要 WinFsp 2.x）";
      FreeLibrary(module);
      // Clears the partly filled table so the next candidate starts empty.
      functions = {};
      return false;
    }
  }
  return true;
}

}  // namespace

const char* ExportName(Export which) { return kExportNames[static_cast<size_t>(which)]; }

std::vector<std::u16string> LibraryCandidates() {
  std::vector<std::u16string> candidates;
  const std::u16string program = OwnExecutablePath();
  const size_t slash = program.find_last_of(u"\\/");
  // `slash + 1` keeps the separator, so the library name can be appended directly.
  if (slash != std::u16string::npos) candidates.push_back(program.substr(0, slash + 1) + kLibraryName);
  const std::u16string installed = RegisteredInstallFolder();
  if (!installed.empty()) candidates.push_back(WithSeparator(installed) + u"bin\\" + kLibraryName);
  return candidates;
}

bool Load(std::string& err) {
  Library& library = TheLibrary();
  if (library.loaded.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(library.lock);
  // Checked again under the lock, because another thread may have finished loading while this one
  // waited.
  if (library.loaded.load(std::memory_order_relaxed)) return true;
  std::string reason;
  for (const std::u16string& candidate : LibraryCandidates()) {
    std::string why;
    bool missing = false;
    if (LoadFrom(candidate, library.functions, why, missing)) {
      library.loaded.store(true, std::memory_order_release);
      return true;
    }
    // Keeps the first reason from a copy that exists but is unusable, which is more helpful than a
    // plain "not found".
    if (!missing && reason.empty()) reason = why;  // a copy that is there but does not serve
  }
  if (reason.empty()) reason = "找不到 winfsp-x64.dll（程序所在文件夹与 WinFsp 的安装目录中都没有）";
  err = "WinFsp 未安装：" + reason + "，无法挂载加密盘。请安装 WinFsp 2.x。";
  return false;
}

Procedure Function(Export which) {
  Library& library = TheLibrary();
  if (!library.loaded.load(std::memory_order_acquire)) return nullptr;
  return library.functions[static_cast<size_t>(which)];
}

}  // namespace tsn::sys::winfsp
