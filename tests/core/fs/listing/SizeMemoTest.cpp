// Sizes probed together for a listing: remembered only for files that are, when their header
// is read, the entry the listing read; the others are left to a probe of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/fs/listing/SizeMemo.h"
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

// Sizes are handed back to the listing as they are found: remembered before, or probed now. A
// file is known by its folder and its name together: the same name in another folder, a folder
// whose path merely begins the same, or a later state of the file finds nothing.
TEST_F(PlainSizeMemoTest, SizesAreHandedBackByFolderAndName) {
  const std::u16string near = JoinPath(Root(), u"a");
  const std::u16string far = JoinPath(Root(), u"ab");
  ASSERT_TRUE(sys::CreateFolder(near) && sys::CreateFolder(far));
  const std::u16string nearFile = JoinPath(near, u"same");
  const std::u16string farFile = JoinPath(far, u"same");
  const std::u16string lateFile = JoinPath(near, u"late");
  ASSERT_TRUE(WriteEncrypted(nearFile, std::string(11, 'n')));
  ASSERT_TRUE(WriteEncrypted(farFile, std::string(22, 'f')));
  ASSERT_TRUE(WriteEncrypted(lateFile, std::string(33, 'l')));
  std::vector<PlainSizeMemo::Probe> probes;
  for (const std::u16string* path : {&nearFile, &farFile}) {
    const std::optional<sys::EntryInfo> info = sys::GetEntryInfo(*path);
    ASSERT_TRUE(info);
    probes.push_back({*path, *info});
  }
  const std::vector<std::optional<uint64_t>> want = {11, 22};
  PlainSizeMemo memo;
  std::vector<std::optional<uint64_t>> sizes(probes.size());
  memo.ProbeTogether(probes, sizes);  // probed now: a size handed back is the file's
  for (size_t i = 0; i < probes.size(); ++i) {
    if (sizes[i]) {
      EXPECT_EQ(sizes[i], want[i]) << i;
    }
    EXPECT_EQ(memo.ProbedPlainSize(probes[i].path, &probes[i].entry), want[i]) << i;
  }
  sizes.assign(probes.size(), std::nullopt);
  memo.ProbeTogether(probes, sizes);  // remembered by now
  EXPECT_EQ(sizes, want);

  const std::optional<sys::EntryInfo> lateBefore = sys::GetEntryInfo(lateFile);
  ASSERT_TRUE(lateBefore);
  EXPECT_EQ(memo.ProbedPlainSize(lateFile, &*lateBefore), 33u);
  ASSERT_TRUE(WriteEncrypted(lateFile, std::string(4444, 'L')));
  const std::optional<sys::EntryInfo> lateAfter = sys::GetEntryInfo(lateFile);
  ASSERT_TRUE(lateAfter);

  const auto recall = [&](const std::u16string& folder, const sys::EntryInfo& entry,
                          std::u16string_view name) {
    const PlainSizeMemo::Listed listed[] = {{name, &entry}};
    std::optional<uint64_t> size[1];
    memo.Recall(JoinPath(folder, u""), listed, size);
    return size[0];
  };
  EXPECT_EQ(recall(near, probes[0].entry, u"same"), 11u);
  EXPECT_EQ(recall(far, probes[1].entry, u"same"), 22u);
  EXPECT_EQ(recall(near, *lateBefore, u"late"), 33u);
  EXPECT_EQ(recall(near, *lateAfter, u"late"), std::nullopt);        // a later state
  EXPECT_EQ(recall(far, probes[0].entry, u"same"), std::nullopt);    // the other folder's file
  EXPECT_EQ(recall(Root(), probes[0].entry, u"same"), std::nullopt);  // no such file

  // A deleted file is forgotten; its neighbours, and the file of that name elsewhere, stay.
  memo.Forget(nearFile);
  memo.Forget(JoinPath(Root(), u"never"));
  EXPECT_EQ(recall(near, probes[0].entry, u"same"), std::nullopt);
  EXPECT_EQ(recall(near, *lateBefore, u"late"), 33u);
  EXPECT_EQ(recall(far, probes[1].entry, u"same"), 22u);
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
