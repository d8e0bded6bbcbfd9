// The ownership of a folder listing; opening, reading and closing are the system bodies'.
#include "platform/Directory.h"

namespace tsn::sys {

FolderListing::FolderListing(FolderListing&& other) noexcept : state_(other.state_) {
  other.state_ = nullptr;
}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  if (this != &other) {
    this->~FolderListing();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

}  // namespace tsn::sys
