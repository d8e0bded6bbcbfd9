// The heartbeat of a mounted vault's service session, sent with the account's current login: a
// beat refused while the stored login has changed since (a logout and a login again while the
// drive stays mounted) is sent once more with the stored token, which the later beats keep.
#pragma once

#include <mutex>
#include <string>

#include "service/TessarineApi.h"

namespace tsn {

// When the stored login's token is another than the one `api` carries, takes it into `api` and
// returns true.
bool TakeNewerLogin(TessarineApi& api);

class SessionBeat {
 public:
  SessionBeat(const TessarineApi& api, std::string vaultId, std::string sessionId);

  // One heartbeat (TessarineApi::Heartbeat); may be called from any thread.
  BeatStatus operator()(std::string& err);

 private:
  std::mutex mutex_;
  TessarineApi api_;
  const std::string vaultId_;
  const std::string sessionId_;
};

}  // namespace tsn
