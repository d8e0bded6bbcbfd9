// The client of the vault service's vault endpoints: list, create, rename, change the wrap mode
// and delete vaults, and the mount session calls (mount, heartbeat, unmount). One synchronous
// request per operation, authorised by the bearer token the object was built with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/CryptoUtil.h"
#include "platform/HttpTransport.h"

namespace tsn {

// Wrap modes as the service names them.
extern const char kWrapCustody[];        // "SERVER_CUSTODY": the service hands out the key
extern const char kWrapZeroKnowledge[];  // "USER_PASSWORD": the key comes wrapped

struct VaultInfo {
  std::string vaultId;
  std::string vaultName;
  std::string wrapMode;  // empty when the service sends none
  int32_t algoVer = 0;
};

struct MountResult {
  std::string vaultId;    // the answer's identifier, else the requested one
  std::string wrapMode;
  std::string kdfParams;  // KDF-parameter JSON text (zero-knowledge vaults)
  std::string sessionId;  // made by the client for this mount
  int32_t algoVer = 0;
  int32_t offlineGraceHours = 0;
  int32_t offlineCacheHours = 0;
  SecureBuffer masterKey{32};  // custody vaults; written in place, never resized
  std::string keyBlob;         // wrapped master key (zero-knowledge vaults)
};

enum class BeatStatus : int {
  Ok = 0,
  Transient = 1,  // no answer, or HTTP status 500 or above
  Conflict = 2,   // HTTP status or code 409
  Rejected = 3,   // any other refusal, or a body that is not a JSON object
};

class TessarineApi;

// Told the session identifier of a mount request just before the request is sent, with the
// client that sends it, so that the caller can release that session should it not wait for the
// answer.
using MountAskedFn = std::function<void(const TessarineApi& api, const std::string& vaultId,
                                        const std::string& sessionId)>;

class TessarineApi {
 public:
  TessarineApi(std::string apiBase, std::string token);

  // Sends one request and reads the envelope: the data of a code-200 answer (an empty object
  // when it carries none), JSON null on failure with `err` set. `httpStatus` gets the HTTP
  // status (0: no answer) before anything is judged.
  nlohmann::json CallJson(const char* method, const std::string& path,
                          const nlohmann::json* body, std::string& err,
                          int* httpStatus = nullptr) const;

  // On failure `vaults` is left as it was.
  bool ListVaults(std::vector<VaultInfo>& vaults, std::string& err) const;
  bool CreateVaultEx(const std::string& name, const std::string& wrapMode,
                     const std::string& keyBlob, const std::string& kdfParams,
                     std::string& vaultIdOut, std::string& err) const;
  // A custody vault under a fresh random key (fetch the key later through Mount).
  bool CreateVault(const std::string& name, std::string& vaultIdOut, std::string& err) const;
  bool RenameVault(const std::string& vaultId, const std::string& newName, std::string& err) const;
  bool ChangeWrapMode(const std::string& vaultId, const std::string& wrapMode,
                      const std::string& keyBlob, const std::string& kdfParams,
                      std::string& err) const;
  bool DeleteVault(const std::string& vaultId, std::string& err) const;

  // Opens a service mount session under a new session identifier and takes the key material.
  // An answer whose key material is unusable releases the session at once. `serverUnreachable`
  // is set when the call failed with no answer or a status of 500 or above. `asked`, when
  // set, is told the new session identifier before the request goes out.
  bool Mount(const std::string& vaultId, MountResult& result, std::string& err,
             bool* serverUnreachable = nullptr, const MountAskedFn& asked = nullptr) const;
  BeatStatus Heartbeat(const std::string& vaultId, const std::string& sessionId,
                       std::string& err) const;
  // Releases a service mount session. False when the service did not take it (no answer, a
  // refusal, or an answer with "released": false: it held no such session, perhaps not yet),
  // with the reason in `err` when it is given; callers that only try may ignore it.
  // `httpStatus` gets the answer's HTTP status (0: no answer, or no request sent).
  bool Unmount(const std::string& vaultId, const std::string& sessionId,
               std::string* err = nullptr, int* httpStatus = nullptr) const;

  std::string apiBase;
  std::string token;
  // Limits of each request; the defaults are the programs' own.
  sys::HttpTimeouts timeouts;
};

}  // namespace tsn
