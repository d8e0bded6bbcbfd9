// Inside of the fake vault service, shared by its plumbing and its route logic.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/FakeVaultService.h"

namespace tsn::test {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
};

struct FakeTicket {
  std::string id;
  FakeTicketPlan plan;
  int polls = 0;
  bool confirmed = false;
};

struct FakeVaultService::Impl {
  httplib::Server server;
  std::thread listener;
  std::string host;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  uint64_t hangRelease = 0;  // bumped by ReleaseHangs

  std::map<std::string, nlohmann::json> tokens;  // token -> profile
  FakeTicketPlan ticketPlan;
  std::vector<FakeTicket> tickets;
  std::vector<FakeVault> vaults;
  std::vector<FakeSession> sessions;
  int sessionsOpened = 0;
  nlohmann::json latest;
  std::map<std::string, std::string> files;
  std::map<FakeRoute, FakeFault> faults;
  std::vector<RecordedRequest> log;
  int serial = 0;  // for tickets, tokens and vault identifiers

  void Dispatch(const httplib::Request& req, httplib::Response& res);
  // Waits `ms` (false when the service stops meanwhile) or until hangs are released.
  bool Sleep(int ms);
  void WaitForRelease();

  // The route's own answer; runs with `mutex` held. `param` is the decoded ticket or vault
  // identifier, or the file path.
  FakeAnswer Route(FakeRoute route, const std::string& param, const RecordedRequest& request);
  FakeTicket* FindTicket(const std::string& id);
  FakeVault* FindVault(const std::string& id);
  std::string NextId(const char* prefix) { return prefix + std::to_string(++serial); }
};

// The route a request takes; `param` receives the decoded path parameter.
FakeRoute MatchRoute(const std::string& method, const std::string& rawPath,
                     const std::map<std::string, std::string>& files, std::string& param);

}  // namespace tsn::test
