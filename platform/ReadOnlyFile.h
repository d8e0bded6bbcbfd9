// Sequential reading of a regular file, for digests and small files read whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsn::sys {

class ReadOnlyFile {
 public:
  // Opens a regular file for reading, sharing it with readers only. Folders, pipes, devices and
  // sockets are refused without blocking. On failure `winErr` (when given) gets the reason.
  static std::optional<ReadOnlyFile> Open(const std::u16string& path, uint32_t* winErr = nullptr);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Reads up to `size` bytes at the current position; 0 at the end, nothing on error.
  std::optional<size_t> Read(void* out, size_t size);

 private:
  explicit ReadOnlyFile(intptr_t handle) : handle_(handle) {}
  void Close();

  intptr_t handle_;
};

// Reads a whole regular file of at most `maxBytes` bytes; a larger one fails with
// kErrInsufficientBuffer.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::u16string& path, uint64_t maxBytes,
                                                  uint32_t* winErr = nullptr);

}  // namespace tsn::sys
