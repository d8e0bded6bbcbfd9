// Text that holds a password: its whole buffer, to the capacity, is overwritten with zeros when
// the object is destroyed or moved from, on every path out of the code that holds it.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace tsn {

template <typename Char>
class SecretText {
 public:
  SecretText() = default;
  // Takes over `text`; the caller's object keeps no copy of the characters.
  explicit SecretText(std::basic_string<Char>&& text) : text_(std::move(text)) { WipeBuffer(text); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Wipe();
      text_ = std::move(other.text_);
      other.Wipe();
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  std::basic_string<Char>& str() { return text_; }
  const std::basic_string<Char>& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }

  // Overwrites every character the buffer can hold and leaves the text empty.
  void Wipe() { WipeBuffer(text_); }

  static void WipeBuffer(std::basic_string<Char>& text) {
    OPENSSL_cleanse(text.data(), (text.capacity() + 1) * sizeof(Char));
    text.clear();
  }

 private:
  std::basic_string<Char> text_;
};

using SecretUtf8 = SecretText<char>;
using SecretUtf16 = SecretText<char16_t>;

}  // namespace tsn
