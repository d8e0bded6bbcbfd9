// What loading found at one preference file, kept so that a later save never replaces the file
// by less than it held: a file that exists but could not be read is not written over, and a
// file that is not a JSON object is moved aside to "<path>.bad" before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tsn {

class PrefsFileGuard {
 public:
  // The whole file (opened for reading, sharing reading and writing). Nothing when it is absent
  // or could not be opened or read; the latter is remembered for `path`.
  std::optional<std::string> Read(const std::u16string& path);
  // The text read from `path` is not a JSON object: moved aside now, or before the next write.
  void SetAside(const std::u16string& path);
  // Writes `text` to "<path>.tmp", flushes it to the disk and moves it over `path` with
  // replace and write-through. Refused when `path` exists but was not read, and while a file to
  // be set aside cannot be moved. False with the reason in `why` (when given); `path` is then
  // as it was and no temporary file is left.
  bool Write(const std::u16string& path, const std::string& text, std::u16string* why) const;

 private:
  bool SetAsideNow(std::u16string* why) const;

  std::u16string path_;          // the file Read looked at
  uint32_t unreadError_ = 0;     // not 0: `path_` exists and could not be read (its error)
  mutable bool setAside_ = false;  // `path_` still has to be moved to "<path>.bad"
};

}  // namespace tsn
