// The driver adapter: the callback table, the defaults, exceptions stopped at the thunks, the
// listing pages and the volume parameters of every mount.
#include "core/driver/FspAdapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fsp/DirInfoPage.h"

namespace tsn::test {
namespace {

// Overrides a few operations, some of which throw.
class ThrowingFileSystem : public Fsp::FileSystemBase {
 public:
  // Open throws for every name: bad_alloc for "\alloc" and runtime_error for any other, so the
  // test can see each kind of exception turned into its own status at the thunk.
  NTSTATUS Open(PWSTR fileName, UINT32, UINT32, PVOID*, FSP_FSCTL_FILE_INFO*) override {
    if (std::u16string(fileName) == u"\\alloc") throw std::bad_alloc();
    throw std::runtime_error("broken");
  }
  // Close returns nothing, so the thunk has no status to report the exception with and can only
  // stop it.
  void Close(PVOID) override { throw std::runtime_error("close"); }
  NTSTATUS GetVolumeInfo(FSP_FSCTL_VOLUME_INFO* info) override {
    // The marker value 42 shows that an overridden operation is reached through the callback
    // table.
    info->TotalSize = 42;
    return STATUS_SUCCESS;
  }
  // Lists "c", "a" and "B" (in no order), then the end.
  NTSTATUS ReadDirectory(PVOID, PVOID, UINT64 offset, ULONG, PWSTR, Fsp::AddDirInfoFn add,
                         PVOID context) override {
    // Every listing here starts at offset 0, leaving the ordering and the skipping past the marker
    // to the adapter.
    EXPECT_EQ(offset, 0u);
    for (char16_t name : {u'c', u'a', u'B'}) {
      // Each record is the fixed header plus one UTF-16 character (2 bytes), and alignas(8) keeps
      // the cast to FSP_FSCTL_DIR_INFO aligned; Size counts the whole record, which is how the
      // name's length is carried.
      alignas(8) UINT8 record[sizeof(FSP_FSCTL_DIR_INFO) + 2];
      std::memset(record, 0, sizeof record);
      auto* entry = reinterpret_cast<FSP_FSCTL_DIR_INFO*>(record);
      entry->Size = sizeof record;
      entry->FileNameBuf()[0] = name;
      // A false return from add means the page is full; stopping here leaves the page without its
      // end entry.
      if (!add(context, entry)) return STATUS_SUCCESS;
    }
    // A null entry marks the end of the listing.
    add(context, nullptr);
    return STATUS_SUCCESS;
  }
};

class FspAdapterTest : public testing::Test {
 protected:
  // The thunks find the C++ object through UserContext, which is why every table call below passes
  // fileSystem_.
  FspAdapterTest() { fileSystem_.UserContext = &object_; }

  const FSP_FILE_SYSTEM_INTERFACE& Table() const { return *object_.Interface(); }

  // Names of one listing page, and whether it ended with the end entry.
  std::pair<std::u16string, bool> List(const char16_t* marker) {
    std::vector<UINT8> page(4096);
    // The nonzero start value means the parsed length comes only from what the thunk writes back.
    ULONG transferred = 12345;
    // markerText keeps the marker's storage alive through the call, and a null marker stays null
    // rather than becoming an empty string, since the cases check both.
    std::u16string markerText = marker != nullptr ? marker : u"";
    EXPECT_EQ(Table().ReadDirectory(&fileSystem_, nullptr, nullptr,
                                    marker != nullptr ? markerText.data() : nullptr, page.data(),
                                    static_cast<ULONG>(page.size()), &transferred),
              STATUS_SUCCESS);
    std::u16string names;
    // Walks the first `transferred` bytes of the page, appending each name, and reports whether
    // the page ended on the end entry.
    const auto end = sys::ReadDirInfoPage(page.data(), transferred,
                                          [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) {
                                            names += name;
                                          });
    return {names, end == sys::DirInfoPageEnd::kEnd};
  }

  ThrowingFileSystem object_;
  FSP_FILE_SYSTEM fileSystem_{};
};

TEST_F(FspAdapterTest, TheTableHoldsTwentyThunksAndNothingElse) {
  // Reads the interface as an array of pointer-sized slots and counts the ones that are not null.
  const auto* slots = reinterpret_cast<void* const*>(&Table());
  const size_t count = sizeof(FSP_FILE_SYSTEM_INTERFACE) / sizeof(void*);
  size_t set = 0;
  for (size_t i = 0; i < count; ++i) set += slots[i] != nullptr;
  EXPECT_EQ(set, 20u);
  EXPECT_NE(Table().DispatcherStopped, nullptr);
  EXPECT_EQ(Table().ResolveReparsePoints, nullptr);
  EXPECT_EQ(Table().SetDelete, nullptr);
  EXPECT_EQ(Table().GetEa, nullptr);
}

TEST_F(FspAdapterTest, OperationsNotOverriddenAnswerWithTheirDefaults) {
  UINT8 buffer[16];
  ULONG transferred = 0;
  FSP_FSCTL_FILE_INFO info{};
  EXPECT_EQ(Table().Read(&fileSystem_, nullptr, buffer, 0, 16, &transferred),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Table().GetFileInfo(&fileSystem_, nullptr, &info), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Table().SetSecurity(&fileSystem_, nullptr, 0, nullptr), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(object_.Init(nullptr), STATUS_SUCCESS);
  Table().Cleanup(&fileSystem_, nullptr, nullptr, FspCleanupDelete);  // does nothing
  FSP_FSCTL_VOLUME_INFO volume{};
  EXPECT_EQ(Table().GetVolumeInfo(&fileSystem_, &volume), STATUS_SUCCESS);
  EXPECT_EQ(volume.TotalSize, 42u);
}

TEST_F(FspAdapterTest, ExceptionsStopAtTheThunks) {
  PVOID context = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  std::u16string alloc = u"\\alloc";
  std::u16string other = u"\\other";
  // bad_alloc becomes STATUS_INSUFFICIENT_RESOURCES, and any other exception becomes
  // STATUS_UNSUCCESSFUL.
  EXPECT_EQ(Table().Open(&fileSystem_, alloc.data(), 0, 0, &context, &info),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Table().Open(&fileSystem_, other.data(), 0, 0, &context, &info), STATUS_UNSUCCESSFUL);
  EXPECT_NO_THROW(Table().Close(&fileSystem_, nullptr));
}

TEST_F(FspAdapterTest, DispatcherStoppedSetsTheEvent) {
  EXPECT_FALSE(object_.DispatcherStopped().IsSet());
  Table().DispatcherStopped(&fileSystem_, 0);
  EXPECT_TRUE(object_.DispatcherStopped().IsSet());
  object_.DispatcherStopped().Wait();  // returns at once
}

// Pages come in the order of names ignoring case and start strictly after the marker, whether
// or not an entry of that name is still listed.
TEST_F(FspAdapterTest, ListingPagesStartAfterTheMarkerInNameOrder) {
  // Names are ordered ignoring case, with ties broken by code unit. Marker "A" ties with "a", but
  // 'A' (0x41) is below 'a' (0x61), so "a" still follows. Marker "ab" falls between "a" and "B",
  // and "0" sorts before all three. Markers "c" and "zz" leave an empty page that still ends with
  // the end entry.
  const struct {
    const char16_t* marker;
    const char16_t* names;
  } cases[] = {
      {nullptr, u"aBc"}, {u"", u"aBc"},  {u"a", u"Bc"}, {u"B", u"c"},  {u"b", u"c"},
      {u"A", u"aBc"},    {u"0", u"aBc"}, {u"ab", u"Bc"}, {u"bb", u"c"}, {u"c", u""},
      {u"zz", u""},
  };
  for (const auto& c : cases) {
    // Traces the index of the failing case.
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(List(c.marker), std::make_pair(std::u16string(c.names), true));
  }
}

TEST(FspHostTest, VolumeParametersOfEveryMount) {
  // The argument comes back unchanged as VolumeCreationTime.
  const FSP_FSCTL_VOLUME_PARAMS params = Fsp::FileSystemHost::VolumeParams(777);
  EXPECT_EQ(params.Version, 0);
  EXPECT_EQ(params.SectorSize, 4096);
  EXPECT_EQ(params.SectorsPerAllocationUnit, 1);
  EXPECT_EQ(params.MaxComponentLength, 0);
  EXPECT_EQ(params.VolumeCreationTime, 777u);
  EXPECT_EQ(params.VolumeSerialNumber, 0x5A51564Cu);
  EXPECT_EQ(params.TransactTimeout + params.IrpTimeout + params.IrpCapacity, 0u);
  EXPECT_EQ(params.FileInfoTimeout, 1000u);
  UINT32 flags = 0;
  // The flag bits stored after FileInfoTimeout are bit-fields with no address of their own, so
  // they are copied out as one 32-bit word and compared whole.
  std::memcpy(&flags, reinterpret_cast<const UINT8*>(&params) + offsetof(FSP_FSCTL_VOLUME_PARAMS, FileInfoTimeout) + 4,
              sizeof flags);
  EXPECT_EQ(flags, 0x14C06u);
  EXPECT_EQ(params.Prefix[0], 0);
  EXPECT_EQ(std::u16string(params.FileSystemName), u"Tessarine");
}

}  // namespace
}  // namespace tsn::test
