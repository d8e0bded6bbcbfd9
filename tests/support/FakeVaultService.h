// A stand-in for the vault service on 127.0.0.1 (a free port): the account routes (login
// ticket, poll, current user, logout), the vault routes (list, create, rename, wrap mode,
// delete, mount, heartbeat, unmount), the latest-version route and plain files, with state
// (tokens, tickets, vaults, open mount sessions), a log of every request and scripted faults.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsn::test {

enum class FakeRoute {
  Ticket,          // POST /api/software/auth/ticket
  TicketPoll,      // GET  /api/software/auth/ticket/{ticket}
  LoginPage,       // GET  /login/{ticket}: what the browser opens; confirms the ticket
  Me,              // GET  /api/software/auth/me
  Logout,          // POST /api/software/auth/logout
  ListVaults,      // GET    /api/software/tessarine/vaults
  CreateVault,     // POST   /api/software/tessarine/vaults
  RenameVault,     // PUT    .../vaults/{id}/name
  ChangeWrapMode,  // PUT    .../vaults/{id}/wrap-mode
  DeleteVault,     // DELETE .../vaults/{id}
  Mount,           // POST   .../vaults/{id}/mount
  Heartbeat,       // POST   .../vaults/{id}/heartbeat
  Unmount,         // POST   .../vaults/{id}/unmount
  LatestVersion,   // GET /api/tessarine/version/latest
  File,            // GET of a path registered with PutFile
  Unknown,         // anything else: 404
};

struct RecordedRequest {
  std::string method;
  std::string path;  // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  FakeRoute route = FakeRoute::Unknown;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> Header(const std::string& name) const;
};

struct FakeFault {
  enum class Kind {
    Answer,             // answer (after the delay), with the status and body below
    Hang,               // never answer; the connection closes at ReleaseHangs or Stop
    CloseBeforeAnswer,  // read the request, then close without a byte of answer
    CloseMidBody,       // send the status, headers and half the body, then close
    Chunked,            // answer in pieces of at most 64 KiB, with no length announced
    Trickle,            // announce the whole length, then send the body a byte at a time,
                        // trickleMs apart
  };
  Kind kind = Kind::Answer;
  int status = 0;                   // replaces the status; 0 keeps the route's own
  std::optional<std::string> body;  // the whole answer body; the route itself is then not run
  int delayMs = 0;                  // wait this long before doing anything else
  int trickleMs = 0;                // Trickle: the pause after each byte of the body
  int times = -1;                   // how many requests it applies to; -1: every one

  static FakeFault Answer(int status, std::string body) {
    FakeFault f;
    f.status = status;
    f.body = std::move(body);
    return f;
  }
  static FakeFault Of(Kind kind) {
    FakeFault f;
    f.kind = kind;
    return f;
  }
  static FakeFault Trickle(int ms, std::string body) {
    FakeFault f = Answer(200, std::move(body));
    f.kind = Kind::Trickle;
    f.trickleMs = ms;
    return f;
  }
  static FakeFault Delay(int ms) {
    FakeFault f;
    f.delayMs = ms;
    return f;
  }
};

struct FakeVault {
  std::string vaultId;
  std::string vaultName;
  std::string wrapMode = "SERVER_CUSTODY";
  std::string keyBlob;    // custody: Base64 of the 32-byte key; zero-knowledge: the wrapped key
  std::string kdfParams;  // zero-knowledge only
  int algoVer = 2;
  int offlineGraceHours = 0;
  int offlineCacheHours = 0;

  static FakeVault Custody(std::string id, std::string name, std::string keyBase64) {
    FakeVault v;
    v.vaultId = std::move(id);
    v.vaultName = std::move(name);
    v.keyBlob = std::move(keyBase64);
    return v;
  }
  static FakeVault ZeroKnowledge(std::string id, std::string name, std::string blob,
                                 std::string kdf) {
    FakeVault v = Custody(std::move(id), std::move(name), std::move(blob));
    v.wrapMode = "USER_PASSWORD";
    v.kdfParams = std::move(kdf);
    return v;
  }
};

// How tickets made from now on behave when polled.
struct FakeTicketPlan {
  int pendingPolls = 0;  // polls answered "pending" before the final status; -1: until the
                         // ticket is confirmed (ConfirmTicket or the login page)
  std::string finalStatus = "confirmed";
  std::string token;  // the token handed out on confirmation; empty: a fresh one
  nlohmann::json profile = {{"nickName", "测试用户"}};
  nlohmann::json expiresIn = 300;  // sent as it stands; null leaves the member out
};

struct FakeSession {
  std::string vaultId;
  std::string sessionId;
  int heartbeats = 0;
};

class FakeVaultService {
 public:
  FakeVaultService();
  ~FakeVaultService();
  FakeVaultService(const FakeVaultService&) = delete;
  FakeVaultService& operator=(const FakeVaultService&) = delete;

  // Listens on `host` (127.0.0.1, or ::1) at a free port; false when that fails.
  bool Start(const std::string& host = "127.0.0.1");
  // Releases hanging requests and stops listening. Called by the destructor.
  void Stop();
  int Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>" or "http://[::1]:<port>"

  // Accounts: a token is valid until logout.
  void AddToken(const std::string& token,
                nlohmann::json profile = {{"nickName", "测试用户"}});
  bool HasToken(const std::string& token) const;

  // Tickets.
  void SetTicketPlan(FakeTicketPlan plan);
  std::vector<std::string> Tickets() const;  // in the order they were made
  int TicketPolls(const std::string& ticket) const;
  void ConfirmTicket(const std::string& ticket);

  // Vaults; PutVault adds or replaces by identifier.
  void PutVault(FakeVault vault);
  std::optional<FakeVault> Vault(const std::string& vaultId) const;
  std::vector<FakeVault> Vaults() const;

  // Open mount sessions, and how many were ever opened (a delayed mount answer opens its
  // session once its delay is over).
  std::vector<FakeSession> Sessions() const;
  int SessionsOpened() const;

  // The "data" of the latest-version answer (null: no release).
  void SetLatestRelease(nlohmann::json data);

  // Serves `bytes` to GET requests for `path` (no query).
  void PutFile(const std::string& path, std::string bytes);

  // Faults, per route; a new fault replaces the old one of that route.
  void SetFault(FakeRoute route, FakeFault fault);
  void ClearFaults();
  // Closes the connections of hanging requests.
  void ReleaseHangs();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(FakeRoute route) const;
  void ClearRequests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tsn::test
