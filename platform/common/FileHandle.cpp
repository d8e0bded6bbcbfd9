// The ownership of a file handle; opening and closing are the system bodies'.
#include "platform/File.h"

namespace tsn::sys {

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() { Close(); }

}  // namespace tsn::sys
