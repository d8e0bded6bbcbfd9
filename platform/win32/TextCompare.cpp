#include "platform/TextCompare.h"

#include <windows.h>

#include <climits>

namespace tsn::sys {
namespace {

using UpcaseCharFn = WCHAR(NTAPI*)(WCHAR);

// The system's own upper-case mapping of one unit, the table that ordinal comparisons ignoring
// case use; found once.
UpcaseCharFn SystemUpcase() {
  static const UpcaseCharFn upcase = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return UpcaseCharFn{nullptr};
    return reinterpret_cast<UpcaseCharFn>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlUpcaseUnicodeChar")));
  }();
  return upcase;
}

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

}  // namespace

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(a.size());
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), length,
                                reinterpret_cast<const wchar_t*>(b.data()), length,
                                TRUE) == CSTR_EQUAL;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string folded(text);
  if (const UpcaseCharFn upcase = SystemUpcase()) {
    for (char16_t& unit : folded) {
      if (!IsSurrogate(unit)) unit = static_cast<char16_t>(upcase(static_cast<WCHAR>(unit)));
    }
    return folded;
  }
  // Without that entry point: the invariant upper-case mapping, one unit at a time.
  for (char16_t& unit : folded) {
    if (IsSurrogate(unit)) continue;
    wchar_t out = 0;
    wchar_t in = static_cast<wchar_t>(unit);
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr,
                        0) == 1) {
      unit = static_cast<char16_t>(out);
    }
  }
  return folded;
}

}  // namespace tsn::sys
