#include "platform/CommandLine.h"

#include <string_view>

#include "platform/Utf.h"

namespace tsn::sys {
namespace {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// UTF-8 decoded as usual, except that each byte outside a well-formed sequence becomes the lone
// surrogate U+DC80..U+DCFF: the text stays recognisably invalid instead of turning into U+FFFD.
std::u16string DecodeArgument(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return ToUtf16(bytes);
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const size_t length = SequenceLength(lead);
    if (length > 0 && i + length <= bytes.size() && IsValidUtf8(bytes.substr(i, length))) {
      out += ToUtf16(bytes.substr(i, length));
      i += length;
    } else {
      out += static_cast<char16_t>(0xDC00 | lead);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::vector<std::u16string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i) args.push_back(DecodeArgument(argv[i]));
  return args;
}

}  // namespace tsn::sys
