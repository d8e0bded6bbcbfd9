// A seeded random mix of file operations on a mounted vault, checked call by call against an
// in-memory model of a case-insensitive, case-preserving file system: create, open, write, read,
// truncate, extend, holes, rename, unlink, rmdir, close, reopen and remount, with reads and
// writes that straddle the 1 MiB chunks. After each remount and at the end, the mounted tree
// and every file's bytes equal the model, and every backing file decrypts to the model's bytes.
//
// TSN_MODEL_SECONDS sets the time spent on operations (default 4); TSN_MODEL_SEED the seed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/Utf.h"
#include "tests/mount/posix/ModelOperations.h"
#include "tests/mount/posix/MountedVault.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using Clock = std::chrono::steady_clock;
// One MiB, the chunk size the header comment refers to; RandomOffset aims at multiples of it so
// that reads and writes cross chunk ends.
constexpr uint64_t kMiB = 1 << 20;
// Writes and truncates are clamped so that no model file grows past 6 MiB. This keeps every
// content string, and every read-back, bounded.
constexpr uint64_t kModelMaxFileSize = 6 * kMiB;

// Reads an unsigned decimal variable. When it is unset or empty, the fallback is used. Text that
// strtoull cannot convert gives 0, so TSN_MODEL_SECONDS=abc means no operations at all.
uint64_t ModelEnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::strtoull(value, nullptr, 10) : fallback;
}

// The case-insensitive key of a name, as the drive compares names (ASCII and the few accented
// letters the name pool uses).
std::string Fold(const std::string& name) {
  std::string folded;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // A 0xC3 lead byte followed by a byte at or above 0xA0 has 0x20 taken off that byte. Both
    // letter cases of the accented name then share one key. Any other byte goes through
    // std::toupper, which changes only ASCII letters under the default C locale.
    if (c == 0xC3 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0xA0) {
      folded += static_cast<char>(c);
      folded += static_cast<char>(static_cast<unsigned char>(name[++i]) - 0x20);  // é -> É
    } else {
      // For example, "Data.BIN" and "data.bin" both fold to "DATA.BIN".
      folded += static_cast<char>(std::toupper(c));
    }
  }
  return folded;
}

// One file or folder of the model. It is shared so that a rename can move the same node, and so
// that a Handle keeps an unlinked file's content alive and writable.
struct Node {
  bool isDir = false;
  std::string content;                                   // files
  // names and children always hold the same keys, because CreateEntry, Detach and RenameEntry
  // update both. This is why names.at(key) in Walk and the checks never throws.
  std::map<std::string, std::string> names;              // folded -> name as created (folders)
  std::map<std::string, std::shared_ptr<Node>> children;  // folded -> node (folders)
};
using NodePtr = std::shared_ptr<Node>;

// An open descriptor and the file it keeps, whatever becomes of the names of that file.
struct Handle {
  int fd;
  NodePtr node;
};

class VaultModelTest : public MountTest {
 protected:
  // Closes descriptors still kept after a failed assertion, then releases the mounted vault before
  // the base class tears down.
  void TearDown() override {
    for (const Handle& handle : handles_) close(handle.fd);
    handles_.clear();
    vault_.reset();
    MountTest::TearDown();
  }

  // Returns whether the mount came up; callers assert on it.
  bool Mount() {
    vault_ = std::make_unique<MountedVault>(root_, mountPoint_);
    vault_->Start();
    return vault_->WaitMounted();
  }

  void Unmount() {
    // ASSERT_TRUE only returns from this function, so a caller carries on even after it fails.
    ASSERT_TRUE(vault_);
    EXPECT_EQ(vault_->Stop(), 0);
    vault_.reset();
    EXPECT_FALSE(IsMounted(mountPoint_));
  }

  // ---- the model ----
  struct Place {
    NodePtr parent;
    // Child paths are built as path + "/" + name, so the root's "" gives "/name".
    std::string path;  // the mount's path of the parent, "" for the root
  };

  // Every entry of the tree: its mount path and node (the root excluded).
  void Walk(const NodePtr& folder, const std::string& path,
            const std::function<void(const std::string&, const NodePtr&, const NodePtr&)>& visit) {
    // std::map visits children in folded-key order. For a given seed, the index-based picks in
    // Entries and RandomFolder therefore select the same entries on every run.
    for (const auto& [key, child] : folder->children) {
      const std::string childPath = path + "/" + folder->names.at(key);
      visit(childPath, child, folder);
      if (child->isDir) Walk(child, childPath, visit);
    }
  }

  std::vector<std::pair<std::string, NodePtr>> Entries(bool dirs, bool files) {
    std::vector<std::pair<std::string, NodePtr>> all;
    Walk(tree_, "", [&](const std::string& path, const NodePtr& node, const NodePtr&) {
      if ((node->isDir && dirs) || (!node->isDir && files)) all.emplace_back(path, node);
    });
    return all;
  }

  Place RandomFolder() {
    // The root comes first, so an entry can always be created even when the tree holds no folders.
    std::vector<Place> folders{{tree_, ""}};
    Walk(tree_, "", [&](const std::string& path, const NodePtr& node, const NodePtr&) {
      if (node->isDir) folders.push_back({node, path});
    });
    return folders[rng_() % folders.size()];
  }

  // A name from a small pool in random letter case: short names, accented ones and names long
  // enough to be stored as shells.
  std::string RandomName() {
    static const char* const kPool[] = {"a", "b", "file", "data.bin", "zed", "\xC3\xA9t\xC3\xA9",
                                        "long", "longer"};
    const size_t pick = rng_() % std::size(kPool);
    std::string name = kPool[pick];
    // Appends 150 'q's, so these names are 154 and 156 bytes long.
    if (name == "long" || name == "longer") name += std::string(150, 'q');
    for (size_t i = 0; i < name.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      // The byte after 0xC3 is lowered by 0x20 half of the time, then skipped, so the accented
      // letter changes case as a whole.
      if (c == 0xC3 && i + 1 < name.size()) {
        if (rng_() % 2 != 0) name[i + 1] = static_cast<char>(static_cast<unsigned char>(name[i + 1]) - 0x20);
        ++i;
      } else if (std::isalpha(c) && rng_() % 3 == 0) {
        name[i] = static_cast<char>(std::toupper(c));
      }
    }
    return name;
  }

  std::string Bytes(size_t length) { return ModelBytes(rng_, length); }

  // Offsets near the chunk boundaries of a file of the given size, or anywhere in it.
  uint64_t RandomOffset(uint64_t size) {
    switch (rng_() % 4) {
      case 0: return 0;
      case 1: return size;
      case 2: {
        // The boundary is 1 to 4 MiB, and up to 4999 bytes are taken off it. For example, a 2 MiB
        // boundary with a draw of 300 gives 2096852. The result may lie past the file's size,
        // which leads to holes on write and empty reads.
        const uint64_t boundary = (1 + rng_() % 4) * kMiB;
        return boundary - std::min<uint64_t>(boundary, rng_() % 5000);
      }
      // Any offset from 0 to size inclusive.
      default: return size == 0 ? 0 : rng_() % (size + 1);
    }
  }

  std::string Mounted(const std::string& path) { return mountPoint_ + path; }

  // ---- operations; each checks the result against the model and updates it ----
  void CreateEntry(bool folder) {
    const Place place = RandomFolder();
    const std::string name = RandomName();
    const std::string path = place.path + "/" + name;
    // The existence test uses the folded name. Creating "FILE" where "file" exists must therefore
    // fail, as on a case-insensitive drive.
    const bool exists = place.parent->children.count(Fold(name)) != 0;
    int fd = -1;
    int rc;
    if (folder) {
      rc = mkdir(Mounted(path).c_str(), 0700);
    } else {
      // O_EXCL makes an existing name fail with EEXIST instead of opening the file.
      fd = open(Mounted(path).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      rc = fd < 0 ? -1 : 0;
    }
    // errno is saved at once, because the string building in Log may change it.
    const int err = errno;
    Log("create " + path + (folder ? "/" : "") +
        (rc == 0 ? (fd >= 0 ? " fd " + std::to_string(fd) : "") : " errno " + std::to_string(err)));
    if (exists) {
      ASSERT_EQ(rc, -1) << path;
      ASSERT_EQ(err, EEXIST) << path;
      return;
    }
    ASSERT_EQ(rc, 0) << path << ": " << std::strerror(err);
    auto node = std::make_shared<Node>();
    node->isDir = folder;
    // The model changes only after the call succeeds. The name is stored as created, so its case
    // is preserved.
    place.parent->children[Fold(name)] = node;
    place.parent->names[Fold(name)] = name;
    if (fd >= 0) Keep(fd, node);
  }

  void CreateFileOp() { CreateEntry(false); }
  void CreateFolderOp() { CreateEntry(true); }
  void RemountOp() { Remount(); }

  void Keep(int fd, const NodePtr& node) {
    // At most six descriptors are kept. A third of new ones are closed at once, which also
    // exercises close right after create.
    if (handles_.size() >= 6 || rng_() % 3 == 0) {
      ASSERT_EQ(close(fd), 0);
    } else {
      handles_.push_back({fd, node});
    }
  }

  void OpenFile() {
    // Only files still named in the tree can be chosen. Unlinked files stay reachable only through
    // handles_.
    auto files = Entries(false, true);
    if (files.empty()) return;
    const auto& [path, node] = files[rng_() % files.size()];
    const int fd = open(Mounted(path).c_str(), O_RDWR | O_CLOEXEC);
    const int err = errno;
    Log("open " + path + " fd " + std::to_string(fd));
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(err);
    Keep(fd, node);
  }

  Handle* RandomHandle() { return handles_.empty() ? nullptr : &handles_[rng_() % handles_.size()]; }

  void WriteFile() {
    Handle* handle = RandomHandle();
    if (handle == nullptr) return;
    std::string& content = handle->node->content;
    uint64_t offset = RandomOffset(content.size());
    // One write in six starts up to 2 MiB past the end, leaving a hole of zeros.
    if (rng_() % 6 == 0) offset = content.size() + rng_() % (2 * kMiB);  // a hole before the data
    // An offset at or past the cap is replaced by a fresh one below it, so the length computed
    // next is at least 1.
    if (offset >= kModelMaxFileSize) offset = rng_() % kModelMaxFileSize;
    // The length is either under 5000 or under 2.5 MiB, clamped so that offset + length stays
    // within 6 MiB. For example, offset 5 MiB with a draw of 2 MiB gives 1 MiB.
    const uint64_t length =
        std::min<uint64_t>(rng_() % 3 == 0 ? rng_() % 5000 : rng_() % (5 * kMiB / 2), kModelMaxFileSize - offset);
    const std::string data = Bytes(length);
    Log("write fd " + std::to_string(handle->fd) + " @" + std::to_string(offset) + " +" +
        std::to_string(length));
    // The whole buffer must be written by a single call; a short write fails the test.
    ASSERT_EQ(pwrite(handle->fd, data.data(), data.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(length))
        << std::strerror(errno);
    // Grows the model with zero bytes across any hole, then overwrites the written range.
    if (content.size() < offset + length) content.resize(offset + length, '\0');
    content.replace(offset, length, data);
  }

  void ReadFile() {
    Handle* handle = RandomHandle();
    if (handle == nullptr) return;
    const std::string& content = handle->node->content;
    const uint64_t offset = RandomOffset(content.size());
    // From 1 byte up to 2.5 MiB, so many reads run past the end of the file.
    const uint64_t length = rng_() % (5 * kMiB / 2) + 1;
    Log("read fd " + std::to_string(handle->fd) + " @" + std::to_string(offset) + " +" +
        std::to_string(length));
    std::string data(length, '\0');
    const ssize_t done = pread(handle->fd, data.data(), length, static_cast<off_t>(offset));
    ASSERT_GE(done, 0) << std::strerror(errno);
    // A short read is allowed. substr clips at the end as well, so the read must return exactly
    // the bytes that exist up to length.
    data.resize(static_cast<size_t>(done));
    const std::string expected =
        offset >= content.size() ? std::string() : content.substr(offset, length);
    ASSERT_TRUE(SameBytes(data, expected)) << "read @" << offset;
  }

  void Truncate() {
    Handle* handle = RandomHandle();
    if (handle == nullptr) return;
    std::string& content = handle->node->content;
    uint64_t size = RandomOffset(content.size());
    // A third of truncates grow the file by up to 2 MiB. resize pads with zeros, which is what the
    // mount must return for the new range.
    if (rng_() % 3 == 0) size = content.size() + rng_() % (2 * kMiB);  // extend with zeros
    size = std::min(size, kModelMaxFileSize);
    Log("truncate fd " + std::to_string(handle->fd) + " to " + std::to_string(size));
    ASSERT_EQ(ftruncate(handle->fd, static_cast<off_t>(size)), 0)
        << "truncate to " << size << ": " << std::strerror(errno);
    content.resize(size, '\0');
  }

  void Sync() {
    Handle* handle = RandomHandle();
    if (handle == nullptr) return;
    Log("fsync fd " + std::to_string(handle->fd));
    // Only success is checked; fsync does not change the model.
    ASSERT_EQ(fsync(handle->fd), 0) << std::strerror(errno);
  }

  void CloseHandle() {
    if (handles_.empty()) return;
    const size_t pick = rng_() % handles_.size();
    Log("close fd " + std::to_string(handles_[pick].fd));
    ASSERT_EQ(close(handles_[pick].fd), 0);
    handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(pick));
  }

  void Remove() {
    auto entries = Entries(true, true);
    if (entries.empty()) return;
    const auto& [path, node] = entries[rng_() % entries.size()];
    // The model's type decides whether rmdir or unlink is called.
    const int rc = node->isDir ? rmdir(Mounted(path).c_str()) : unlink(Mounted(path).c_str());
    const int err = errno;
    Log("remove " + path + (rc == 0 ? "" : " errno " + std::to_string(err)));
    // A folder that still has children must refuse with ENOTEMPTY, and the model stays as it was.
    if (node->isDir && !node->children.empty()) {
      ASSERT_EQ(rc, -1) << path;
      ASSERT_EQ(err, ENOTEMPTY) << path << ": " << std::strerror(err);
      return;
    }
    ASSERT_EQ(rc, 0) << path << ": " << std::strerror(err);
    // Handles on the removed node keep it, so later writes and reads through them still update and
    // check its content.
    Detach(path);
  }

  // Takes the entry at a mount path out of the model (open handles keep its node).
  void Detach(const std::string& path) {
    // Paths always start with '/'. For a top-level "/a", the parent path is "", which Lookup
    // resolves to the root.
    const size_t cut = path.rfind('/');
    const NodePtr parent = Lookup(path.substr(0, cut));
    const std::string key = Fold(path.substr(cut + 1));
    parent->children.erase(key);
    parent->names.erase(key);
  }

  // Resolves a mount path that must exist in the model; children.at throws otherwise. Each part is
  // folded, so "/A/b" walks the keys "A" then "B".
  NodePtr Lookup(const std::string& path) {
    NodePtr node = tree_;
    size_t start = 1;
    while (start <= path.size() && !path.empty()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      node = node->children.at(Fold(path.substr(start, end - start)));
      start = end + 1;
    }
    return node;
  }

  void RenameEntry() {
    auto entries = Entries(true, true);
    if (entries.empty()) return;
    const auto [from, node] = entries[rng_() % entries.size()];
    const Place place = RandomFolder();
    // Moving a folder into itself or its own subtree is skipped. Adding "/" keeps "/a" from
    // matching "/ab".
    if (node->isDir && (place.path == from || place.path.rfind(from + "/", 0) == 0)) return;
    const std::string name = RandomName();
    const std::string to = place.path + "/" + name;
    // The target is found by folded name, so it may be the moving node itself when only the case,
    // or nothing at all, changes.
    const auto existing = place.parent->children.find(Fold(name));
    const NodePtr target = existing == place.parent->children.end() ? nullptr : existing->second;
    const int rc = rename(Mounted(from).c_str(), Mounted(to).c_str());
    const int err = errno;
    Log("rename " + from + " -> " + to + (rc == 0 ? "" : " errno " + std::to_string(err)));
    // When the target is the node itself, the rename is a case change and must succeed. The model
    // then records the new spelling.
    if (target != nullptr && target != node) {
      if (from.rfind(to + "/", 0) == 0) {
        // The target is an ancestor of the entry (the kernel sees it only under the same case).
        ASSERT_EQ(rc, -1) << from << " -> " << to;
        ASSERT_EQ(err, ENOTEMPTY) << std::strerror(err);
        return;
      }
      // A folder onto a file must give ENOTDIR, and a file onto a folder must give EISDIR.
      if (node->isDir != target->isDir) {
        ASSERT_EQ(rc, -1) << from << " -> " << to;
        ASSERT_EQ(err, node->isDir ? ENOTDIR : EISDIR) << std::strerror(err);
        return;
      }
      if (target->isDir && !target->children.empty()) {
        ASSERT_EQ(rc, -1) << from << " -> " << to;
        // Either errno is accepted for a non-empty folder target.
        ASSERT_TRUE(err == ENOTEMPTY || err == EEXIST) << std::strerror(err);
        return;
      }
    }
    ASSERT_EQ(rc, 0) << from << " -> " << to << ": " << std::strerror(err);
    // Detach runs before the insert. A case-only rename inside one folder has the same folded key
    // at both ends, so inserting first would let Detach erase the new entry. A replaced target
    // node survives only through its handles.
    Detach(from);
    place.parent->children[Fold(name)] = node;
    place.parent->names[Fold(name)] = name;
  }

  void Reread() {
    auto files = Entries(false, true);
    if (files.empty()) return;
    const auto& [path, node] = files[rng_() % files.size()];
    Log("reread " + path);
    // Reads the whole file again through its path, apart from any kept descriptor.
    ASSERT_TRUE(SameBytes(ReadFileBytes(ToUtf16(Mounted(path))), node->content)) << path;
  }

  void CloseAll() {
    // Closes every kept descriptor, so that no descriptor is open across Unmount.
    for (const Handle& handle : handles_) ASSERT_EQ(close(handle.fd), 0);
    handles_.clear();
  }

  // ---- checks ----
  // The mounted tree lists exactly the model's names and holds its bytes.
  void CheckMountedTree(const NodePtr& folder, const std::string& path) {
    std::set<std::string> listed;
    // The root's empty path is listed as "/".
    DIR* dir = opendir(Mounted(path.empty() ? "/" : path).c_str());
    ASSERT_NE(dir, nullptr) << path;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") listed.insert(name);
    }
    closedir(dir);
    std::set<std::string> expected;
    for (const auto& [key, name] : folder->names) expected.insert(name);
    // The set comparison requires names in the case they were created with, and no extra entries.
    ASSERT_EQ(listed, expected) << "in " << path;
    for (const auto& [key, child] : folder->children) {
      const std::string childPath = path + "/" + folder->names.at(key);
      struct stat st {};
      ASSERT_EQ(stat(Mounted(childPath).c_str(), &st), 0) << childPath;
      ASSERT_EQ(S_ISDIR(st.st_mode), child->isDir) << childPath;
      if (child->isDir) {
        CheckMountedTree(child, childPath);
      } else {
        // The size reported by stat must match before the bytes are compared.
        ASSERT_EQ(static_cast<uint64_t>(st.st_size), child->content.size()) << childPath;
        ASSERT_TRUE(SameBytes(ReadFileBytes(ToUtf16(Mounted(childPath))), child->content))
            << childPath;
      }
    }
  }

  // Unmounted: every entry of the model is found in the backing folder under its encrypted
  // name, every file decrypts to the model's bytes, and nothing else is there.
  void CheckBacking() {
    // Opens the backing folder directly with the master key. This runs only while the vault is
    // unmounted, which Remount ensures.
    VaultFsCore core(VaultOptions{root_, false, 1ull << 30, u"Check"}, kMasterKey);
    CheckBackingFolder(core, tree_, u"", sys::LongPathForm(root_));
  }

  void CheckBackingFolder(VaultFsCore& core, const NodePtr& folder, const std::u16string& mounted,
                          const std::u16string& backing) {
    size_t onDisk = 0;
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(backing);
    ASSERT_TRUE(listing) << ToUtf8(backing);
    sys::FolderEntry entry;
    // Any backing folder other than the root that holds an entry "m" is treated as a shell, and
    // that entry is not counted as a child.
    const bool isShell = backing != sys::LongPathForm(root_) && sys::GetEntryInfo(backing + u"/m");
    while (listing->Next(entry)) {
      if (isShell && entry.name == u"m") continue;
      ++onDisk;
    }
    // Counting the backing entries against the model means no leftover encrypted entries may
    // remain.
    ASSERT_EQ(onDisk, folder->children.size()) << "entries in " << ToUtf8(mounted);
    for (const auto& [key, child] : folder->children) {
      // The core takes UTF-16 paths with backslashes. TranslateCI maps the name as created, and
      // ResolveFinal then reports the backing path or sets missing.
      const std::u16string path = mounted + u"\\" + ToUtf16(folder->names.at(key));
      OpenFileCtx ctx;
      core.ResolveFinal(core.TranslateCI(path), &ctx);
      ASSERT_FALSE(ctx.missing) << ToUtf8(path);
      if (child->isDir) {
        CheckBackingFolder(core, child, path, ctx.backingPath);
        continue;
      }
      VaultRandomAccessFile file;
      std::string err;
      ASSERT_TRUE(file.Open(ctx.backingPath, kMasterKey, false, err)) << ToUtf8(path) << ": " << err;
      // The whole plaintext is read in one ReadAt; SameBytes then compares it with the model.
      std::string data(file.PlainSize(), '\0');
      uint64_t done = 0;
      ASSERT_TRUE(file.ReadAt(0, data.data(), data.size(), done, err)) << err;
      ASSERT_TRUE(SameBytes(data, child->content)) << ToUtf8(path);
    }
  }

  // The order is: close, unmount, check the backing files, mount, check the tree. Closing first
  // releases unlinked files that were still open; their nodes leave the model with handles_.
  void Remount() {
    Log("remount");
    CloseAll();
    Unmount();
    CheckBacking();
    ASSERT_TRUE(Mount());
    CheckMountedTree(tree_, "");
  }

  // Long names are cut to their first letters (which carry the case) and their length.
  void Log(const std::string& line) {
    std::string shortened;
    size_t run = 0;
    // The loop runs one step past the end so that a final run of letters is flushed. For example,
    // "/long" plus 150 'q's becomes "/longqqqqqqqq~154".
    for (size_t i = 0; i <= line.size(); ++i) {
      const bool letter = i < line.size() && line[i] != '/' && line[i] != ' ';
      if (letter) {
        ++run;
        if (run <= 12) shortened += line[i];
        continue;
      }
      if (run > 12) shortened += "~" + std::to_string(run);
      run = 0;
      if (i < line.size()) shortened += line[i];
    }
    log_.push_back(shortened);
    // Keeps only the last 200 lines for the failure report.
    if (log_.size() > 200) log_.erase(log_.begin());
  }

  std::string RecentLog() const {
    std::string text;
    for (const std::string& line : log_) text += "  " + line + "\n";
    return text;
  }

  // One operation, picked by weight.
  void RandomOperation() {
    static const std::pair<int, void (VaultModelTest::*)()> kOperations[] = {
        {14, &VaultModelTest::CreateFileOp}, {5, &VaultModelTest::CreateFolderOp},
        {8, &VaultModelTest::OpenFile},      {18, &VaultModelTest::WriteFile},
        {14, &VaultModelTest::ReadFile},     {7, &VaultModelTest::Truncate},
        {10, &VaultModelTest::RenameEntry},  {6, &VaultModelTest::Remove},
        {8, &VaultModelTest::CloseHandle},   {2, &VaultModelTest::Sync},
        {4, &VaultModelTest::Reread},        {1, &VaultModelTest::RemountOp},
    };
    CallByWeight(*this, rng_, kOperations);
  }

  std::unique_ptr<MountedVault> vault_;
  std::mt19937_64 rng_;
  // The model's root folder, which starts empty like the fresh vault.
  NodePtr tree_ = std::make_shared<Node>(Node{true, {}, {}, {}});
  std::vector<Handle> handles_;
  std::vector<std::string> log_;
};

TEST_F(VaultModelTest, RandomOperationsMatchTheModel) {
  // Setting the seed reproduces the operations of a failed run, which is reported with its seed.
  const uint64_t seed = ModelEnvNumber("TSN_MODEL_SEED", 20240611);
  const auto budget = std::chrono::seconds(ModelEnvNumber("TSN_MODEL_SECONDS", 4));
  rng_.seed(seed);
  ASSERT_TRUE(Mount());
  const auto end = Clock::now() + budget;
  uint64_t count = 0;
  // The run is bounded by time, so the number of operations varies, but the sequence for a seed is
  // always the same prefix.
  while (Clock::now() < end) {
    RandomOperation();
    ++count;
    // Stops at the first failure, reporting the operation number and the recent log.
    if (HasFailure()) {
      FAIL() << "seed " << seed << ", operation " << count << "; the last operations:\n"
             << RecentLog();
    }
  }
  // A final remount checks both the backing files and the mounted tree against the model.
  Remount();
  ASSERT_FALSE(HasFailure()) << "seed " << seed << "; the last operations:\n" << RecentLog();
  CloseAll();
  Unmount();
  std::printf("[ model ] seed %llu: %llu operations\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(count));
}

}  // namespace
}  // namespace tsn::test
