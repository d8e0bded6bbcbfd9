// Sizes probed together for a listing: remembered only for files that are, when their header
// is read, the entry the listing read; the others are left to a probe of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFsSizeMemo.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsFixture.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

class PlainSizeMemoTest : public VaultFsFixture {};

TEST_F(PlainSizeMemoTest, SizesProbedTogetherAreThoseOfTheListedState) {
  const std::u16string good = JoinPath(Root(), u"good");
  const std::u16string cut = JoinPath(Root(), u"cut");
  const std::u16string unheaded = JoinPath(Root(), u"unheaded");
  const std::u16string changed = JoinPath(Root(), u"changed");
  const std::u16string gone = JoinPath(Root(), u"gone");
  ASSERT_TRUE(WriteEncrypted(good, std::string(5, 'g')));
  ASSERT_TRUE(WriteEncrypted(cut, std::string(3000, 'c')));
  ASSERT_TRUE(WriteEncrypted(changed, std::string(7, 'o')));
  ASSERT_TRUE(WriteEncrypted(gone, std::string(9, 'x')));
  ASSERT_TRUE(WriteFileBytes(unheaded, "no header"));
  {
    auto file = sys::File::Open(cut, sys::kAccessReadWrite, sys::kShareAll,
                                sys::Disposition::kOpenExisting);
    ASSERT_TRUE(file && file->SetEndOfFile(100));  // the header cut short
  }
  std::vector<PlainSizeMemo::Probe> probes;
  for (const std::u16string* path : {&good, &cut, &unheaded, &changed, &gone}) {
    const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(*path);
    ASSERT_TRUE(info);
    probes.push_back({*path, *info});
  }
  // After the listing read them: one file is written anew, another goes.
  ASSERT_TRUE(WriteEncrypted(changed, std::string(4000, 'n')));
  ASSERT_TRUE(sys::RemoveFile(gone));

  PlainSizeMemo memo;
  memo.ProbeTogether(probes);
  const struct {
    const std::u16string* path;
    std::optional<uint64_t> size;  // nothing: not known
    bool settled;                  // remembered under the listed state
  } cases[] = {
      {&good, 5, true},
      {&cut, 0, true},
      {&unheaded, 0, true},
      {&changed, 4000, false},  // probed again: the listed state is not the file's any more
      {&gone, std::nullopt, false},  // no size of 0 for a file that is not there
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    bool settled = false;
    EXPECT_EQ(memo.ProbedPlainSize(*cases[i].path, &probes[i].entry, &settled), cases[i].size);
    EXPECT_EQ(settled, cases[i].settled);
  }
  // The file as it is now is probed and remembered under its new state.
  bool settled = false;
  const std::optional<sys::EntryInfo> now = sys::GetEntryInfo(changed);
  ASSERT_TRUE(now);
  EXPECT_EQ(memo.ProbedPlainSize(changed, &*now, &settled), 4000u);
  EXPECT_TRUE(settled);
}

// Several listings probing at once share a bounded number of files held open; those that find
// none left probe their files one at a time, with the same outcome.
TEST_F(PlainSizeMemoTest, ListingsProbingAtOnceAllGetTheirSizes) {
  constexpr size_t kFiles = 150;  // more than one group of files held open
  constexpr int kListings = 4;
  std::vector<PlainSizeMemo::Probe> probes;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::u16string path = JoinPath(Root(), u"f" + ToUtf16(std::to_string(i)));
    ASSERT_TRUE(WriteEncrypted(path, std::string(i, 'x')));
    const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(path);
    ASSERT_TRUE(info);
    probes.push_back({path, *info});
  }
  std::vector<PlainSizeMemo> memos(kListings);
  std::vector<std::thread> listings;
  for (int l = 0; l < kListings; ++l) {
    listings.emplace_back([&, l] { memos[l].ProbeTogether(probes); });
  }
  for (std::thread& listing : listings) listing.join();
  for (int l = 0; l < kListings; ++l) {
    for (size_t i = 0; i < kFiles; ++i) {
      bool settled = false;
      ASSERT_EQ(memos[l].ProbedPlainSize(probes[i].path, &probes[i].entry, &settled), i);
      ASSERT_TRUE(settled);
    }
  }
}

}  // namespace
}  // namespace tsn::test
