#include "gui/app/AvatarLoader.h"

#include <vector>

#include "platform/Env.h"
#include "platform/File.h"
#include "platform/FolderPath.h"
#include "platform/Path.h"
#include "platform/ReadOnlyFile.h"
#include "platform/WinError.h"
#include "platform/common/HttpTransportText.h"
#include "service/HttpClient.h"

namespace tsn {
namespace {

const char kBadUrl[] = "头像 URL 非法";
const char kCacheWriteFailed[] = "头像缓存写入失败";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

struct CachePaths {
  std::u16string address;  // "avatar.url": the resolved address of the cached image
  std::u16string image;    // "avatar.bin": the image file as downloaded
};

// The cache folder "avatar" in the application-data folder, made when missing; nothing when
// there is no application-data folder.
std::optional<CachePaths> CacheFolder() {
  const std::u16string appData = AppDataDir();
  if (appData.empty()) return std::nullopt;
  const std::u16string folder = sys::JoinPath(appData, u"avatar");
  (void)sys::CreateFolderPath(folder);
  return CachePaths{sys::JoinPath(folder, u"avatar.url"), sys::JoinPath(folder, u"avatar.bin")};
}

// A whole file of 1 byte to kAvatarMaxBytes.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::u16string& path) {
  auto bytes = sys::ReadWholeFile(path, kAvatarMaxBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> CachedImage(const CachePaths& cache,
                                                const std::string& address) {
  const auto held = ReadFileBytes(cache.address);
  if (!held || std::string(held->begin(), held->end()) != address) return std::nullopt;
  return ReadFileBytes(cache.image);
}

bool IsMissing(uint32_t winErr) {
  return winErr == sys::kErrFileNotFound || winErr == sys::kErrPathNotFound;
}

// Whether the download failed at its file rather than on the network.
bool IsFileFailure(const std::string& err) {
  return StartsWith(err, sys::kHttpCreateFailed) || StartsWith(err, sys::kHttpWriteFailed);
}

// Downloads `address` into the cache and returns its bytes.
std::optional<std::vector<uint8_t>> Download(const std::optional<CachePaths>& cache,
                                             const std::string& address, std::string& err) {
  std::string host;
  std::string path;
  uint16_t port = 0;
  bool https = false;
  if (!HttpClient::SplitFullUrl(address, host, port, https, path)) {
    err = "头像地址无法解析";
    return std::nullopt;
  }
  if (!https && !HttpClient::IsHostAllowed(host, false)) {
    err = "头像不允许走明文 http";
    return std::nullopt;
  }
  // The address record goes before the image can change, so that no crash in between leaves
  // it naming an image it did not fetch.
  if (!cache || (!sys::RemoveFile(cache->address) &&
                 !IsMissing(sys::LastWinError()))) {
    err = kCacheWriteFailed;
    return std::nullopt;
  }

  // The image replaces the cached one only once it has arrived whole; the transfer stops as
  // soon as it is known to be over the limit.
  bool tooLarge = false;
  const auto limit = [&tooLarge](uint64_t done, uint64_t total) {
    tooLarge = done > kAvatarMaxBytes || total > kAvatarMaxBytes;
    return !tooLarge;
  };
  const HttpResponse response =
      HttpClient(host, port, https).DownloadToFile(path, cache->image, limit, err);
  if (tooLarge) {
    err = "头像过大";
    return std::nullopt;
  }
  if (response.status < 200 || response.status > 299) {
    if (IsFileFailure(err)) err = kCacheWriteFailed;
    else if (err.empty()) err = sys::HttpStatusText(response.status);
    return std::nullopt;
  }
  auto bytes = sys::ReadWholeFile(cache->image, kAvatarMaxBytes);
  if (!bytes || bytes->empty()) {
    err = bytes ? sys::HttpStatusText(response.status) : kCacheWriteFailed;
    return std::nullopt;
  }
  // Only now does the address name the new image; a failure leaves the cache merely empty.
  if (auto record = sys::File::Open(cache->address, sys::kAccessWrite, sys::kShareNone,
                                    sys::Disposition::kCreateAlways)) {
    (void)record->WriteAt(0, address.data(), address.size());
  }
  return bytes;
}

}  // namespace

std::optional<std::string> ResolveAvatarUrl(const std::string& url, const std::string& apiBase) {
  if (url.empty()) return std::nullopt;
  if (StartsWith(url, "https://") || StartsWith(url, "http://")) return url;
  const size_t schemeEnd = apiBase.find("://");
  if (schemeEnd == std::string::npos) return std::nullopt;
  const std::string scheme = apiBase.substr(0, schemeEnd);
  const std::string origin = apiBase.substr(0, apiBase.find('/', schemeEnd + 3));
  if (StartsWith(url, "//")) return scheme + ":" + url;
  if (url[0] == '/') return origin + url;
  return origin + "/" + url;
}

bool LoadAvatar(const std::string& url, const std::string& apiBase, const AvatarDecodeFn& decode,
                AvatarImage& out, std::string& err) {
  const auto address = ResolveAvatarUrl(url, apiBase);
  if (!address) {
    err = kBadUrl;
    return false;
  }
  const auto cache = CacheFolder();
  auto bytes = cache ? CachedImage(*cache, *address) : std::nullopt;
  if (!bytes) bytes = Download(cache, *address, err);
  if (!bytes) return false;
  AvatarImage image;
  if (!decode) {
    err = "WIC 工厂不可用";
    return false;
  }
  if (!decode(*bytes, image, err)) return false;
  out = std::move(image);
  return true;
}

}  // namespace tsn
