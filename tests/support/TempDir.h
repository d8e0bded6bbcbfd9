// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace tsn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder as UTF-16 and as a native narrow path.
  const std::u16string& Path() const { return path_; }
  std::string Native() const;
  // A path inside the folder.
  std::u16string Child(const std::u16string& name) const;

 private:
  std::u16string path_;
};

// A path of the project (UTF-16) as a std::filesystem path.
std::filesystem::path FsPath(const std::u16string& path);

// Writes `bytes` to `path`, replacing it; returns false on failure.
bool WriteFileBytes(const std::u16string& path, const std::string& bytes);

}  // namespace tsn::test
