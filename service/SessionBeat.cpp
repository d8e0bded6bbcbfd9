/*
 * Sends one vault session heartbeat under a mutex. When the service rejects it and the stored
 * login holds a different token, it adopts that token into its own client copy and sends once
 * more. Later beats keep that token.
 */
#include "service/SessionBeat.h"

#include <utility>

#include "service/AuthClient.h"

namespace tsn {

SessionBeat::SessionBeat(const TessarineApi& api, std::string vaultId, std::string sessionId)
    : api_(api), vaultId_(std::move(vaultId)), sessionId_(std::move(sessionId)) {}

bool TakeNewerLogin(TessarineApi& api) {
  AuthClient stored(api.apiBase);
  if (!stored.Load() || stored.token.empty() || stored.token == api.token) return false;
  api.token = stored.token;
  return true;
}

BeatStatus SessionBeat::operator()(std::string& err) {
  std::lock_guard<std::mutex> lock(mutex_);
  const BeatStatus status = api_.Heartbeat(vaultId_, sessionId_, err);
  if (status != BeatStatus::Rejected) return status;
  if (!TakeNewerLogin(api_)) return status;
  std::string retryErr;
  const BeatStatus retried = api_.Heartbeat(vaultId_, sessionId_, retryErr);
  // The retry's error text replaces the first beat's, even when it is empty.
  err = std::move(retryErr);
  return retried;
}

}  // namespace tsn
