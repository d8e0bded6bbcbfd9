// Whether a key is the key of a backing folder, judged by the names of the folder's entries.
#include "service/BackingKeyCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/names/NameCrypto.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn {
namespace {

// An entry of the folder: its name in the direct form, or as a shortened entry's shell.
struct Entry {
  // Pointer to the 32-byte master key whose derived name key encrypts this entry's name.
  const uint8_t (*key)[32];  // null: a plain name
  bool shortened = false;
};

// KeyOpensFolderNames is expected to hold for a folder with no encrypted names at all, or with at
// least one name made under `mine`, whether direct or shortened. It is expected to fail when every
// encrypted name comes from another key, even if plain names sit beside them.
TEST(BackingKeyCheck, AVaultEntryWhoseNameDecryptsIsNeeded) {
  const uint8_t(&mine)[32] = test::kMasterKey;
  const uint8_t(&other)[32] = test::kOtherMasterKey;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool opens;
  };
  // Each case builds its own folder, so entries of one case never leak into another.
  const Case cases[] = {
      {"an empty folder", {}, true},
      {"plain names only", {{nullptr}, {nullptr}}, true},
      {"the key's own name", {{&other}, {&mine}}, true},
      {"the key's own shortened name", {{&other}, {&mine, true}}, true},
      {"another key's names", {{&other}, {&other}, {nullptr}}, false},
      {"another key's shortened name", {{&other, true}}, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    int n = 0;
    for (const Entry& e : c.entries) {
      // n is bumped here, so names run entry-0, entry-1 and so on, and no two entries of a case
      // collide.
      const std::string plain = "entry-" + std::to_string(n++);
      if (e.key == nullptr) {
        ASSERT_TRUE(test::WriteFileBytes(dir.Child(ToUtf16(plain + ".txt")), "x"));
        continue;
      }
      // The direct disk name and the blob both come from the same mapping of the plain name under
      // the name key derived from the entry's key.
      const std::string nameKey = DeriveNameKey(*e.key);
      const NameMapping direct = MapName(plain, nameKey);
      if (!e.shortened) {
        ASSERT_TRUE(test::WriteFileBytes(dir.Child(ToUtf16(direct.diskName)), "x"));
        continue;
      }
      // A shell folder under a shortened name, with its meta record.
      const std::u16string shell = dir.Child(ToUtf16("~s" + std::to_string(n)));
      ASSERT_TRUE(test::MakeFolder(shell));
      // The name is recognised from the meta record, which is built from the direct mapping's blob
      // and written as "m" inside the shell folder.
      const std::vector<uint8_t> meta = BuildShortMeta('F', direct.blob);
      ASSERT_TRUE(test::WriteFileBytes(sys::JoinPath(shell, u"m"),
                                       std::string(meta.begin(), meta.end())));
    }
    // Every case is judged with `mine`, so entries made with `other` stand for another vault's
    // key.
    EXPECT_EQ(KeyOpensFolderNames(dir.Path(), mine), c.opens) << c.what;
  }
}

// HoldsNoVaultEntries is true only when the folder exists and holds something, none of it an
// encrypted name, a temporary file of one, or just the lock file.
TEST(BackingKeyCheck, AFolderOfOrdinaryFilesHoldsNoVaultEntries) {
  // The disk name of "notes.txt" under the test key, used as an encrypted name and, with ".tmp"
  // added, as a temporary file of one.
  const std::string direct = MapName("notes.txt", DeriveNameKey(test::kMasterKey)).diskName;
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool foreign;
  };
  const Case cases[] = {
      {"an empty folder", {}, false},
      {"only the lock file", {".tessarine.lock"}, false},
      {"ordinary files", {"report.docx", "photo.jpg"}, true},
      {"ordinary files and the lock file", {"report.docx", ".tessarine.lock"}, true},
      {"an encrypted name among them", {"desktop.ini", direct}, false},
      {"a temporary file of an encrypted name", {direct + ".tmp"}, false},
      {"a name like a temporary file of none", {"x.tmp"}, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    for (const std::string& name : c.files) {
      ASSERT_TRUE(test::WriteFileBytes(dir.Child(ToUtf16(name)), "x"));
    }
    EXPECT_EQ(HoldsNoVaultEntries(dir.Path()), c.foreign) << c.what;
  }
  // A single subfolder with a plain name also counts as foreign content.
  test::TempDir dir;
  ASSERT_TRUE(test::MakeFolder(dir.Child(u"photos")));
  EXPECT_TRUE(HoldsNoVaultEntries(dir.Path())) << "a folder of ordinary folders";
  // A path that does not exist yields false rather than true.
  EXPECT_FALSE(HoldsNoVaultEntries(dir.Child(u"missing"))) << "nothing to judge by";
}

}  // namespace
}  // namespace tsn
