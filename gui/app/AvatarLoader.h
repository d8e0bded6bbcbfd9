// The avatar loader: the profile's avatar address, resolved against the service, fetched once
// into a one-entry cache under the application-data folder and decoded into a small bitmap.
// Runs on the task-queue worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gui/app/AvatarImage.h"

namespace tsn {

// The largest avatar download and cached file.
inline constexpr uint64_t kAvatarMaxBytes = 4u << 20;

// An absolute "https://" or "http://" address as it stands; otherwise the address taken
// relative to the service base: "//host/p" gets the base's scheme, "/p" and "p" its scheme,
// host and port. Nothing for an empty address, or a relative one when the base has no "://".
std::optional<std::string> ResolveAvatarUrl(const std::string& url, const std::string& apiBase);

// Resolves `url`, takes the cached image when the cache holds that address, else downloads it
// (at most kAvatarMaxBytes; plain http only to the local development hosts) into the cache, and
// decodes it with `decode`. False with the reason in `err`; `out` changes only on success.
bool LoadAvatar(const std::string& url, const std::string& apiBase, const AvatarDecodeFn& decode,
                AvatarImage& out, std::string& err);

// As above with the system's decoder.
inline bool LoadAvatar(const std::string& url, const std::string& apiBase, AvatarImage& out,
                       std::string& err) {
  return LoadAvatar(url, apiBase, DecodeAvatarImage, out, err);
}

}  // namespace tsn
