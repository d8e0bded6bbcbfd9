// Writing the file entries of an archive under a folder.
#include <string>

#include "cli/ZipExtract.h"
#include "cli/ZipPath.h"
#include "platform/InstallFiles.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

// "/" counts as a separator too, so a folder path ending in either one gets no second separator.
bool IsSeparator(char16_t c) { return c == u'/' || c == sys::kPathSeparator; }

// Creates the missing folders between `dir` and the file at `full`. Failures are left for the
// file's creation to report.
void CreateFolders(const std::u16string& dir, const std::u16string& full) {
  // Starts after `dir` and the separator that follows it, and creates each folder prefix, parents
  // first: for "C:\d" and "C:\d\a\b\f.txt" it makes "C:\d\a" and then "C:\d\a\b".
  for (size_t i = dir.size() + 1; i < full.size(); ++i) {
    if (full[i] != sys::kPathSeparator) continue;
    const std::u16string folder = full.substr(0, i);
    // Only missing entries are created; the result is discarded, and a failure surfaces when the
    // file itself is created.
    if (sys::QueryEntryKind(folder) == sys::EntryKind::kMissing) (void)sys::CreateOneFolder(folder);
  }
}

}  // namespace

// Walks the same folder prefixes as CreateFolders; `dir` itself and the final file are not tested.
bool NoLinkBelow(const std::u16string& dir, const std::u16string& full) {
  for (size_t i = dir.size() + 1; i < full.size(); ++i) {
    if (full[i] == sys::kPathSeparator &&
        sys::QueryEntryKind(full.substr(0, i)) == sys::EntryKind::kLink) {
      return false;
    }
  }
  return true;
}

std::u16string ZipTargetPath(const std::u16string& dir, const std::u16string& relative) {
  std::u16string full = dir;
  // For example, "C:\d" and "a/b.txt" become "C:\d\a\b.txt" when the native separator is a
  // backslash.
  if (!full.empty() && !IsSeparator(full.back())) full += sys::kPathSeparator;
  full += relative;
  for (char16_t& c : full) {
    if (c == u'/') c = sys::kPathSeparator;
  }
  return full;
}

bool ExtractZipToDir(const std::u16string& zipPath, const std::u16string& dir, int& count,
                     std::string& err) {
  count = 0;
  ZipArchive archive;
  if (!archive.Open(zipPath, err)) return false;
  // Uses default write options: no flush and the system's default permissions.
  return ExtractZipToDir(archive, dir, ZipWriteOptions{}, count, err);
}

bool ExtractZipToDir(const ZipArchive& archive, const std::u16string& dir,
                     const ZipWriteOptions& options, int& count, std::string& err) {
  count = 0;
  std::vector<uint8_t> content;
  for (const ZipEntryInfo& entry : archive.entries) {
    // Folder entries write nothing, so a folder appears only when some file lies inside it.
    if (entry.IsDirectory()) continue;
    // The name, whose backslashes Parse already turned into "/", is checked again here and decoded
    // as UTF-8 whatever its flag says.
    const std::u16string relative = SafeRelPath(entry.name, true);
    if (relative.empty()) {
      err = "条目路径非法（绝对路径/盘符/..）: " + entry.name;
      return false;
    }
    const std::u16string full = ZipTargetPath(dir, relative);
    // A symbolic link on the way could lead the file out of `dir`.
    if (!NoLinkBelow(dir, full)) {
      err = "创建文件失败: " + ToUtf8(full) + " err=" +
            std::to_string(sys::kErrCantResolveFilename);
      return false;
    }
    // Folders are created before extraction, so a folder that could not be made is reported as the
    // file's create failure.
    CreateFolders(dir, full);
    if (!archive.ExtractToMemory(entry, content, err)) return false;
    // The callback is asked once per file, with that file's full path.
    const auto permissions = options.permissions ? options.permissions(full) : std::nullopt;
    const sys::WriteOutcome written =
        sys::WriteWholeFile(full, content.data(), content.size(), permissions, options.flush);
    if (written.failedAt == sys::WriteStage::kCreate) {
      err = "创建文件失败: " + ToUtf8(full) + " err=" + std::to_string(written.winErr);
      return false;
    }
    if (written.failedAt == sys::WriteStage::kWrite) {
      err = "写入文件失败: " + ToUtf8(full);
      return false;
    }
    ++count;
  }
  return true;
}

}  // namespace tsn
