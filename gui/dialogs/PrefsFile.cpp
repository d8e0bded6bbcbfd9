/*
 * Locates, reads and writes the JSON preference files, with every read and write going through a
 * PrefsFileGuard. Read records which path it looked at and whether that file existed but failed.
 * LoadPrefsObject flags text that is not a JSON object to be moved to ".bad". Write checks that
 * state before replacing the file through a temporary.
 */
#include "gui/dialogs/PrefsFile.h"

#include <utility>

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "service/ServiceJson.h"

namespace tsn {
namespace {

// "：" and the system's words for the error, at the end of a message.
std::u16string ErrorPart(uint32_t winErr) { return ToUtf16("：" + sys::WinErrorText(winErr)); }

// A missing file or a missing folder counts as nothing being there, not as a failure.
bool Absent(uint32_t winErr) {
  return winErr == sys::kErrFileNotFound || winErr == sys::kErrPathNotFound;
}

// Writes the temporary file and moves it into place; false with the error number.
bool WriteThroughTemporary(const std::u16string& path, const std::string& text,
                           uint32_t& winErr) {
  const std::u16string tmp = path + u".tmp";
  auto file = sys::File::Open(tmp, sys::kAccessWrite, sys::kShareNone,
                              sys::Disposition::kCreateAlways);
  if (!file) {
    winErr = sys::LastWinError();
    return false;
  }
  // The bytes reach the disk before the name points at them: a crash never leaves an empty file.
  if (!file->WriteAt(0, text.data(), text.size()) || !file->Flush()) {
    winErr = sys::LastWinError();
    file->Close();
    sys::RemoveFile(tmp);
    return false;
  }
  file->Close();
  // Replace lets the move overwrite the existing file; on failure the temporary is removed so none
  // is left behind.
  if (!sys::MoveEntry(tmp, path, sys::kMoveReplaceExisting | sys::kMoveWriteThrough)) {
    winErr = sys::LastWinError();
    sys::RemoveFile(tmp);
    return false;
  }
  return true;
}

}  // namespace

std::u16string AppDataFilePath(const std::u16string& name) {
  const std::u16string folder = AppDataDir();
  if (folder.empty()) return {};
  return sys::JoinPath(folder, name);
}

std::u16string PrefsFilePath(const std::u16string& overridePath, const std::u16string& name) {
  return overridePath.empty() ? AppDataFilePath(name) : overridePath;
}

std::string PrefsText(const nlohmann::json& object) {
  // Indent of one space, ensure_ascii off, and invalid UTF-8 replaced rather than throwing.
  return object.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> PrefsFileGuard::Read(const std::u16string& path) {
  // Each Read resets the guard, so its state always describes the last path read.
  path_ = path;
  unreadError_ = 0;
  setAside_ = false;
  if (path.empty()) return std::nullopt;
  auto file = sys::File::Open(path, sys::kAccessRead, sys::kShareRead | sys::kShareWrite,
                              sys::Disposition::kOpenExisting);
  if (!file) {
    const uint32_t winErr = sys::LastWinError();
    // A zero error is mapped to a general failure, so a non-zero unreadError_ reliably marks an
    // unreadable file.
    if (!Absent(winErr)) unreadError_ = winErr != 0 ? winErr : sys::kErrGenFailure;
    return std::nullopt;
  }
  std::string text;
  char piece[2048];
  for (;;) {
    size_t done = 0;
    // Reading continues at the current length: a 5000-byte file takes pieces of 2048, 2048 and
    // 904, and the short piece ends the loop.
    if (!file->ReadAt(text.size(), piece, sizeof piece, &done)) {
      const uint32_t winErr = sys::LastWinError();
      unreadError_ = winErr != 0 ? winErr : sys::kErrGenFailure;
      return std::nullopt;
    }
    text.append(piece, done);
    if (done < sizeof piece) return text;
  }
}

void PrefsFileGuard::SetAside(const std::u16string& path) {
  // Only the path the last Read looked at can be set aside.
  if (path != path_ || path.empty()) return;
  setAside_ = true;
  // A failed move leaves setAside_ true, so Write retries the move and refuses to write while it
  // still fails.
  SetAsideNow(nullptr);
}

bool PrefsFileGuard::SetAsideNow(std::u16string* why) const {
  if (!setAside_) return true;
  const bool moved = sys::MoveEntry(path_, path_ + u".bad",
                                    sys::kMoveReplaceExisting | sys::kMoveWriteThrough);
  const uint32_t winErr = moved ? sys::kErrSuccess : sys::LastWinError();
  // A file removed meanwhile is out of the way too.
  if (!moved && !Absent(winErr)) {
    if (why != nullptr) {
      *why = u"无法把不能解析的 " + path_ + u" 移到 .bad，为免丢失其中的设置未写入" +
             ErrorPart(winErr);
    }
    return false;
  }
  // Cleared so that a later write does not move the freshly written file to .bad.
  setAside_ = false;
  return true;
}

bool PrefsFileGuard::Write(const std::u16string& path, const std::string& text,
                           std::u16string* why) const {
  std::u16string reason;
  if (path.empty()) {
    reason = u"找不到用户数据目录，设置未保存";
  } else if (path == path_ && unreadError_ != 0) {
    reason = path + u" 存在但无法读取，为免丢失其中的设置未写入" + ErrorPart(unreadError_);
  } else if (path != path_ || SetAsideNow(&reason)) {
    uint32_t winErr = 0;
    if (WriteThroughTemporary(path, text, winErr)) return true;
    reason = u"写入 " + path + u" 失败" + ErrorPart(winErr);
  }
  if (why != nullptr) *why = reason;
  return false;
}

std::optional<nlohmann::json> LoadPrefsObject(PrefsFileGuard& guard, const std::u16string& path) {
  const auto text = guard.Read(path);
  if (!text) return std::nullopt;
  auto root = ParseJson(*text);
  if (!root || !root->is_object()) {
    guard.SetAside(path);
    return std::nullopt;
  }
  return root;
}

bool SavePrefsObject(const PrefsFileGuard& guard, const std::u16string& path,
                     const nlohmann::json& object, std::u16string* why) {
  return guard.Write(path, PrefsText(object), why);
}

}  // namespace tsn
