// The body of an answer as it arrives, for both transport bodies. Answers of the vault service
// carry key material, so no copy of one is left in freed memory: the room for an announced
// length is taken at once, a growth past the room moves the bytes into a larger buffer and wipes
// the old one, and a failed answer is wiped. The body never passes kHttpMaxAnswerBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsn::sys {

class HttpAnswerBody {
 public:
  // Fills `body` (empty at the start).
  explicit HttpAnswerBody(std::string& body) : body_(body) {}
  HttpAnswerBody(const HttpAnswerBody&) = delete;
  HttpAnswerBody& operator=(const HttpAnswerBody&) = delete;

  // Takes room for the announced length; false (nothing taken) when it passes the limit.
  bool Expect(uint64_t announced);
  // Room for `more` bytes past the end, so that appending or resizing by up to that much moves
  // nothing; false when the body would pass the limit.
  bool MakeRoom(size_t more);
  // MakeRoom, then the bytes at the end; false (nothing appended) past the limit.
  bool Append(const char* data, size_t size);
  // Wipes everything received and leaves the body empty.
  void Discard();
  // The bytes so far, for a reader that writes in place after MakeRoom.
  std::string& Bytes() { return body_; }

 private:
  // Moves the bytes into a buffer of `capacity` bytes and wipes the old one.
  void Regrow(size_t capacity);

  std::string& body_;
};

}  // namespace tsn::sys
