// The state of a backing entry as its entry information tells it: which entry it is, when it was
// made, last written and last changed, and its length. Two equal stamps of one path describe the
// same entry unchanged, as far as the system reports (fields it does not report are 0).
#pragma once

#include <cstdint>

#include "platform/Directory.h"

namespace tsn {

struct EntryStamp {
  uint64_t volumeId = 0;
  uint64_t fileId = 0;
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t changeTime = 0;
  uint64_t length = 0;  // a file's length; the length the file system gives a folder

  static EntryStamp OfFile(const sys::EntryInfo& info) { return Of(info, info.size); }
  static EntryStamp OfFolder(const sys::EntryInfo& info) { return Of(info, info.folderLength); }
  bool operator==(const EntryStamp&) const = default;
  // The same entry by its number on its volume, in whatever state. (The creation time is left
  // out: where the system keeps none it stands in with the last write.)
  bool SameEntry(const EntryStamp& other) const {
    return volumeId == other.volumeId && fileId == other.fileId;
  }

 private:
  static EntryStamp Of(const sys::EntryInfo& info, uint64_t length) {
    return {info.volumeId, info.fileId, info.creationTime, info.lastWriteTime, info.changeTime,
            length};
  }
};

}  // namespace tsn
