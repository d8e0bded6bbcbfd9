// A fixture of one open vault file and the bytes it should hold, for tests that change a file
// in many ways and check each read against the model.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/file/FileCrypto.h"
#include "core/format/VaultFileFormat.h"
#include "tests/support/ScopedChunkCacheBudget.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {

class VaultFileModelTest : public testing::Test {
 protected:
  static constexpr uint64_t kC = kVaultChunkSize;

  // Stores `contents` (chunks of zeros among them become holes) and opens the file again, so
  // that no chunk of it is cached.
  void Store(std::string contents) {
    model_ = std::move(contents);
    std::string err;
    ASSERT_TRUE(file_.Open(path_, kMasterKey, true, err)) << err;
    ASSERT_TRUE(file_.WriteAt(0, model_.data(), model_.size(), err)) << err;
    file_.Close();
    Reopen();
  }
  void Reopen() {
    file_.Close();
    std::string err;
    ASSERT_TRUE(file_.Open(path_, kMasterKey, false, err)) << err;
  }
  void Write(uint64_t offset, const std::string& data) {
    std::string err;
    ASSERT_TRUE(file_.WriteAt(offset, data.data(), data.size(), err)) << err;
    if (model_.size() < offset + data.size()) model_.resize(offset + data.size(), '\0');
    model_.replace(offset, data.size(), data);
  }
  void Resize(uint64_t size) {
    std::string err;
    ASSERT_TRUE(file_.SetSize(size, err)) << err;
    model_.resize(size, '\0');
  }
  void Flush() {
    std::string err;
    ASSERT_TRUE(file_.Flush(err)) << err;
  }
  // Reads [offset, offset + length) and compares it with what the file should hold there.
  testing::AssertionResult ReadsBack(uint64_t offset, uint64_t length) {
    const std::string expect = offset >= model_.size() ? "" : model_.substr(offset, length);
    return SameBytes(ReadVaultBytes(file_, offset, length), expect);
  }
  // The error of a read expected to fail.
  std::string ReadFailure(uint64_t offset, uint64_t length) {
    std::string out(length, '\0'), err;
    uint64_t got = 0;
    EXPECT_FALSE(file_.ReadAt(offset, out.data(), length, got, err));
    return err;
  }
  // The whole file, before and after a flush, and once opened again.
  void ExpectWholeFileSurvivesReopen() {
    EXPECT_EQ(file_.PlainSize(), model_.size());
    EXPECT_TRUE(ReadsBack(0, model_.size()));
    Flush();
    Reopen();
    EXPECT_TRUE(ReadsBack(0, model_.size()));
  }
  static uint64_t SlotStart(uint64_t index) { return SlotOffset(index, kC, kV2SlotOverhead); }

  ScopedChunkCacheBudget budget_{16 * kC};
  TempDir dir_;
  std::u16string path_ = dir_.Child(u"file");
  VaultRandomAccessFile file_;
  std::string model_;
};

}  // namespace tsn::test
