/*
 * Tells Wine apart from Windows by whether ntdll.dll exports wine_get_version.
 */
#include "tests/support/Wine.h"

#include <windows.h>

namespace tsn::test {

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tsn::test
