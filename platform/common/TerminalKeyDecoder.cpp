#include <openssl/crypto.h>

#include <string>

#include "platform/Console.h"
#include "platform/Utf.h"

namespace tsn::sys {
namespace {

constexpr int kEnd = -1;
constexpr char16_t kBackspace = 8;
constexpr int kDel = 0x7F;

// Continuation bytes that follow a lead byte in UTF-8; 0 for a byte that cannot lead.
int ContinuationCount(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

}  // namespace

TerminalKeyDecoder::TerminalKeyDecoder(std::function<int()> readByte, unsigned char eraseChar,
                                       unsigned char endOfFileChar)
    : readByte_(std::move(readByte)), erase_(eraseChar), endOfFile_(endOfFileChar) {}

TerminalKeyDecoder::~TerminalKeyDecoder() {
  OPENSSL_cleanse(&held_, sizeof held_);
  OPENSSL_cleanse(&lowHalf_, sizeof lowHalf_);
}

std::optional<char16_t> TerminalKeyDecoder::NextKey() {
  if (lowHalf_ != 0) {
    const char16_t unit = lowHalf_;
    lowHalf_ = 0;
    return unit;
  }
  if (ended_) return std::nullopt;
  int lead = held_;
  held_ = kEnd;
  if (lead == kEnd) lead = readByte_();
  if (lead == kEnd || (endOfFile_ != 0 && lead == endOfFile_)) {
    ended_ = true;
    return std::nullopt;
  }
  if ((erase_ != 0 && lead == erase_) || lead == kDel) return kBackspace;
  if (lead < 0x80) return static_cast<char16_t>(lead);

  // A multi-byte character: gather its continuation bytes. A byte that cannot continue it is
  // kept for the next key, and what was gathered so far becomes one replacement character.
  char bytes[4] = {static_cast<char>(lead)};
  size_t n = 1;
  for (int need = ContinuationCount(lead); need > 0; --need) {
    const int next = readByte_();
    if (next == kEnd || (next & 0xC0) != 0x80) {
      held_ = next;
      break;
    }
    bytes[n++] = static_cast<char>(next);
  }
  std::u16string units = ToUtf16(std::string_view(bytes, n));
  // A well-formed sequence gives one unit or a surrogate pair; anything else is one U+FFFD.
  char16_t first = 0xFFFD;
  if (units.size() == 1 || (units.size() == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF)) {
    first = units[0];
    if (units.size() == 2) lowHalf_ = units[1];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  OPENSSL_cleanse(units.data(), units.capacity() * sizeof(char16_t));
  return first;
}

}  // namespace tsn::sys
