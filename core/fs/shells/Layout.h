// The on-disk layout of a long-name shell. An entry whose disk name is shortened is stored as a
// folder under that name holding the meta file "m" (the kind of the entry and its full encrypted
// name) and, for a file, the content file "c"; a folder shell holds the folder's own entries
// beside "m". A new "m" is written under "m.tmp" first and then replaces the old one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsn {

class ShellLayout {
 public:
  // The kind byte of the meta file.
  static constexpr char kFolderKind = 'D';
  static constexpr char kFileKind = 'F';
  static constexpr char KindOf(bool isDirectory) { return isDirectory ? kFolderKind : kFileKind; }

  // The meta file and the content file of a shell folder.
  static std::u16string MetaOf(const std::u16string& shell);
  static std::u16string ContentOf(const std::u16string& shell);
  // The temporary name of a meta file being written.
  static std::u16string TempMetaOf(const std::u16string& shell);
  // The shell folder of a content file "c", or empty for a path that names no content file.
  static std::u16string ShellOfContent(const std::u16string& content);
  // Names that the layout puts into a shell folder: the meta file alone, or either file.
  static bool IsMetaName(std::u16string_view name);
  static bool IsLayoutName(std::u16string_view name);
  // The temporary name of the meta file.
  static bool IsTempMetaName(std::u16string_view name);

  // Reads the meta file of a shell: false when it cannot be opened, is larger than 4096 bytes,
  // cannot be read whole or does not parse. A new record waiting under the temporary name is
  // taken instead when the shell's disk name is its digest and not the old one's (a shell moved
  // to another long name before its new record took the old one's place).
  static bool ReadMeta(const std::u16string& shell, char& kind, std::vector<uint8_t>& bytes);
  // Writes the meta file of a shell through its temporary name, so that a reader sees the old
  // file or the new one, never part of one. `winErr` (optional) gets the Windows error of a
  // failure; the previous meta file is then untouched and no temporary file remains. With
  // `syncFirst` the new record is on the disk before it takes the name, so that a power cut
  // leaves the old record or the new one: every record that replaces one, or that a moved entry
  // takes, is written so. Without it (the record of a shell just made, whose content is new
  // too) the sync is left to an fsync of the entry or of its folder; a cut before then may leave
  // the record empty, and the shell is then told and listed under its disk name.
  static bool WriteMeta(const std::u16string& shell, char kind, const std::vector<uint8_t>& bytes,
                        uint32_t* winErr = nullptr, bool syncFirst = true);
  // The two halves of WriteMeta: the new record written whole under the temporary name (none
  // left there on failure), and moved over the meta file.
  static bool WriteTempMeta(const std::u16string& shell, char kind,
                            const std::vector<uint8_t>& bytes, uint32_t* winErr = nullptr,
                            bool syncFirst = true);
  static bool SettleTempMeta(const std::u16string& shell, uint32_t* winErr = nullptr);
};

}  // namespace tsn
