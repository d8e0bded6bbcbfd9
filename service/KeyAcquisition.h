// Obtaining a vault's master key for a mount or a migration: from the vault service (the key
// itself, or the key wrapped under a password-derived key), from the offline cache when the
// service cannot be used, or from the local development key.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/KekCrypto.h"
#include "service/TessarineApi.h"

namespace tsn {

// Asks the user for the security password of a zero-knowledge vault and fills `kek` with the key
// derived from it under `params`. False with a message in `err`, or with `err` left empty when
// the user cancelled. Called at most once per acquisition, on the acquiring thread.
using PromptKekFn =
    std::function<bool(const KdfParams& params, unsigned char (&kek)[32], std::string& err)>;

// One progress line (UTF-8, no line end) per call. Never empty.
using LogFn = std::function<void(const std::string& line)>;

// The outcome of one acquisition. Created fresh for each call and kept by the caller; not copied.
// Destruction order: mountResult (its key wiped), the service client, then the key (wiped). The
// service session is not released here: the owner calls TessarineApi::Unmount first.
struct KeyAcquisition {
  KeyAcquisition() = default;
  KeyAcquisition(const KeyAcquisition&) = delete;
  KeyAcquisition& operator=(const KeyAcquisition&) = delete;

  SecureBuffer key{32};
  // The client of the open service session; null when the key came from the offline cache or
  // the development key.
  std::unique_ptr<TessarineApi> api;
  // The service's mount answer (its key material wiped once taken), or what the cache entry
  // restores of it.
  MountResult mountResult;
  bool offline = false;  // the key came from the offline cache
  // Set by the caller before the acquisition: told the service session it asks for.
  MountAskedFn mountAsked;
  // Set by the caller before the acquisition (optional): false once the caller has been asked
  // to stop. Looked at before the mount request and again as soon as the request has come back,
  // on the acquiring thread: a stop then sends no request, or releases at once the session the
  // answer opened, and the acquisition fails with kAcquisitionStoppedText.
  std::function<bool()> keepGoing;
};

// The message of an acquisition that a stop ended.
extern const char kAcquisitionStoppedText[];

// Releases a service session after a stop, asking the service for a few seconds at most: a stop
// never waits long on the service. False when the service did not take it.
bool ReleaseAfterStop(const TessarineApi& api, const std::string& vaultId,
                      const std::string& sessionId);

// The development key file in the application-data folder: one key for every vault, kept
// protected for the current user.
extern const char16_t kDevKeyFileName[];

// Fills `out` with the master key of `vaultId` (empty: the only vault on the service, or the only
// cached one). `vaultsOut`, when given, receives the service's list when no identifier was given
// and the list does not name exactly one vault. False with a message assigned to `err`. After a
// successful acquisition that fell back to the offline cache `err` holds the service's message;
// read it only after a false result. The development branch lets the random generator's
// exception through.
bool AcquireMasterKey(const std::string& apiBase, std::string vaultId, bool devOffline,
                      const PromptKekFn& promptKek, const LogFn& log, KeyAcquisition& out,
                      std::vector<VaultInfo>* vaultsOut, std::string& err);

}  // namespace tsn
