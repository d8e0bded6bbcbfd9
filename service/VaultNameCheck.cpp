/*
 * Judges a proposed vault name, held as UTF-16, and gives the message for the verdict.
 * CheckVaultName runs its tests in a fixed order and returns the first rule the name breaks.
 * NameCheckText maps that verdict to its message, which is empty for Ok. VaultNameRefusal first
 * refuses typed names that are blank only, that are not valid UTF-16 or that hold control
 * characters, then converts the CheckVaultName message to UTF-8, so an empty result means the name
 * is accepted. None of the helpers keeps state.
 */
#include "service/VaultNameCheck.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/Utf.h"
#include "service/DisplayText.h"

namespace tsn {
namespace {

// Searched with find_first_of, so any one of these units anywhere in the name gives BadChar.
constexpr std::u16string_view kForbidden = u"\\/:*?\"<>|";

constexpr std::array<std::u16string_view, 22> kReserved = {
    u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4",
    u"COM5", u"COM6", u"COM7", u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3",
    u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

// Upper-cases the ASCII letters only. The reserved names are ASCII and no other UTF-16 unit
// upper-cases to one of their letters (the two that map into ASCII, U+0131 and U+017F, become
// I and S), so this compares exactly as an upper-casing of every unit would.
char16_t AsciiUpper(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool IsReserved(std::u16string_view name) {
  // When there is no dot, find returns npos and substr keeps the whole name, so both "con.txt" and
  // "CON" have the stem CON and are reserved.
  const std::u16string_view stem = name.substr(0, name.find(u'.'));
  for (const std::u16string_view reserved : kReserved) {
    if (stem.size() != reserved.size()) continue;
    bool same = true;
    for (size_t i = 0; i < stem.size() && same; ++i) same = AsciiUpper(stem[i]) == reserved[i];
    if (same) return true;
  }
  return false;
}

// VaultNameRefusal tests this before it tests for control characters, so " \t" gets the blank-only
// message rather than the control one.
bool IsBlank(char16_t unit) {
  return unit == u' ' || (unit >= u'\t' && unit <= u'\r') || unit == 0x00A0 || unit == 0x3000 ||
         (unit >= 0x2000 && unit <= 0x200B) || unit == 0xFEFF;
}

// Lone surrogates are taken as they are: they are no format character.
bool HoldsHiddenFormat(std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t cp = name[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] < 0xE000) {
      // Joins a high and a low surrogate into one code point and steps past the low one: D801 DC37
      // gives 0x10000 + (0x1 << 10) + 0x37 = 0x10437.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[++i] - 0xDC00);
    }
    if (IsHiddenFormat(cp)) return true;
  }
  return false;
}

bool IsControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

}  // namespace

NameCheck CheckVaultName(const std::u16string& name) {
  // The order decides which message is shown: "con." breaks both TrailingDot and Reserved, and
  // gets TrailingDot because that is tested first.
  if (name.empty()) return NameCheck::Empty;
  if (name.size() > kMaxVaultNameUnits) return NameCheck::TooLong;
  if (name.find_first_of(kForbidden) != std::u16string::npos) return NameCheck::BadChar;
  if (name.back() == u' ') return NameCheck::TrailingSpace;
  if (name.back() == u'.') return NameCheck::TrailingDot;
  if (IsReserved(name)) return NameCheck::Reserved;
  if (HoldsHiddenFormat(name)) return NameCheck::HiddenFormat;
  return NameCheck::Ok;
}

const char16_t* NameCheckText(NameCheck check) {
  switch (check) {
    case NameCheck::Empty:
      return u"名称不能为空";
    case NameCheck::TooLong:
      return u"名称过长（最多 64 字符）";
    case NameCheck::BadChar:
      return u"名称不能包含  \\ / : * ? \" < > |  字符";
    case NameCheck::TrailingSpace:
      return u"名称不能以空格结尾";
    case NameCheck::TrailingDot:
      return u"名称不能以点号结尾";
    case NameCheck::Reserved:
      return u"名称为系统保留字，请换一个";
    case NameCheck::HiddenFormat:
      return u"名称不能包含双向控制符或不可见的格式字符（会让名称显示得与实际不同）";
    case NameCheck::Ok:
      break;
  }
  return u"";
}

std::string VaultNameRefusal(const std::u16string& name) {
  // The !name.empty() test keeps an empty name, which all_of would accept as all blank, for the
  // Empty message of CheckVaultName.
  if (!name.empty() && std::all_of(name.begin(), name.end(), IsBlank)) return "名称不能只有空白";
  if (!IsValidUtf16(name)) return "名称不是有效的文本（含无法识别的字符）";
  if (std::any_of(name.begin(), name.end(), IsControl)) return "名称不能包含控制字符";
  return ToUtf8(NameCheckText(CheckVaultName(name)));
}

}  // namespace tsn
