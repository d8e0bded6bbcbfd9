/*
 * Grows an answer body up to kHttpMaxAnswerBytes, wiping each buffer the bytes leave.
 */
#include "platform/common/HttpAnswerBody.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/HttpTransport.h"

namespace tsn::sys {
namespace {

constexpr size_t kFirstRoom = 16 * 1024;

void Wipe(std::string& text) {
  // The whole capacity is cleansed, not just the size, because bytes past the size may still hold
  // earlier content.
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace

bool HttpAnswerBody::Expect(uint64_t announced) {
  if (announced > kHttpMaxAnswerBytes) return false;
  if (announced > body_.capacity()) Regrow(static_cast<size_t>(announced));
  return true;
}

bool HttpAnswerBody::MakeRoom(size_t more) {
  // Written as a subtraction so that size plus more cannot overflow; the size never exceeds the
  // limit, so this does not underflow.
  if (more > kHttpMaxAnswerBytes - body_.size()) return false;
  const size_t needed = body_.size() + more;
  if (needed > body_.capacity()) {
    // For example, capacity 0 and 100 bytes needed gives 16384; later growths double, and the
    // limit caps them all.
    Regrow(std::min(kHttpMaxAnswerBytes, std::max({needed, 2 * body_.capacity(), kFirstRoom})));
  }
  return true;
}

bool HttpAnswerBody::Append(const char* data, size_t size) {
  if (!MakeRoom(size)) return false;
  body_.append(data, size);
  return true;
}

void HttpAnswerBody::Discard() { Wipe(body_); }

void HttpAnswerBody::Regrow(size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  // The copy goes into the new buffer, the swap makes it the body, and the old bytes are then
  // wiped.
  bigger.append(body_);
  body_.swap(bigger);
  Wipe(bigger);
}

}  // namespace tsn::sys
