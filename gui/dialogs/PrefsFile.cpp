#include "gui/dialogs/PrefsFile.h"

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace tsn {

std::u16string AppDataFilePath(const std::u16string& name) {
  const std::u16string folder = AppDataDir();
  if (folder.empty()) return {};
  return sys::JoinPath(folder, name);
}

std::u16string PrefsFilePath(const std::u16string& overridePath, const std::u16string& name) {
  return overridePath.empty() ? AppDataFilePath(name) : overridePath;
}

std::string PrefsText(const nlohmann::json& object) {
  return object.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WritePrefsFile(const std::u16string& path, const std::string& text) {
  if (path.empty()) return;
  const std::u16string tmp = path + u".tmp";
  auto file = sys::File::Open(tmp, sys::kAccessWrite, sys::kShareNone,
                              sys::Disposition::kCreateAlways);
  if (!file) return;
  if (!file->WriteAt(0, text.data(), text.size())) {
    file->Close();
    sys::RemoveFile(tmp);
    return;
  }
  file->Close();
  sys::MoveEntry(tmp, path, sys::kMoveReplaceExisting | sys::kMoveWriteThrough);
}

std::optional<std::string> ReadPrefsFile(const std::u16string& path) {
  if (path.empty()) return std::nullopt;
  auto file = sys::File::Open(path, sys::kAccessRead, sys::kShareRead | sys::kShareWrite,
                              sys::Disposition::kOpenExisting);
  if (!file) return std::nullopt;
  std::string text;
  char piece[2048];
  for (;;) {
    size_t done = 0;
    if (!file->ReadAt(text.size(), piece, sizeof piece, &done)) return std::nullopt;
    text.append(piece, done);
    if (done < sizeof piece) return text;
  }
}

}  // namespace tsn
