// The fake vault service as a program of its own, for end-to-end tests of the console program.
//
//   tsn-fake-vault-service [--token T]... [--vault ID NAME KEY_BASE64]... [--pending-polls N]
//                          [--ticket-token T] [--latest JSON]
//
// Prints the port it listens on (127.0.0.1) as the first line of its output, then serves until
// its standard input ends or reads the line "quit". The line "requests" prints the request log,
// one JSON object per request, followed by the line "END".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/support/FakeVaultService.h"

namespace {

using tsn::test::FakeVaultService;

int Usage() {
  std::fprintf(stderr,
               "usage: tsn-fake-vault-service [--token T]... [--vault ID NAME KEY_BASE64]...\n"
               "       [--pending-polls N] [--ticket-token T] [--latest JSON]\n");
  return 2;
}

bool Configure(FakeVaultService& service, int argc, char** argv) {
  tsn::test::FakeTicketPlan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](int n) { return i + n < argc; };
    if (arg == "--token" && value(1)) {
      service.AddToken(argv[++i]);
    } else if (arg == "--vault" && value(3)) {
      tsn::test::FakeVault vault;
      vault.vaultId = argv[i + 1];
      vault.vaultName = argv[i + 2];
      vault.keyBlob = argv[i + 3];
      service.PutVault(vault);
      i += 3;
    } else if (arg == "--pending-polls" && value(1)) {
      plan.pendingPolls = std::atoi(argv[++i]);
    } else if (arg == "--ticket-token" && value(1)) {
      plan.token = argv[++i];
    } else if (arg == "--latest" && value(1)) {
      auto data = nlohmann::json::parse(argv[++i], nullptr, false);
      if (data.is_discarded()) return false;
      service.SetLatestRelease(data);
    } else {
      return false;
    }
  }
  service.SetTicketPlan(plan);
  return true;
}

void PrintRequests(const FakeVaultService& service) {
  for (const auto& r : service.Requests()) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : r.headers) headers[name] = value;
    const nlohmann::json line = {
        {"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}};
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  std::cout << "END" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  FakeVaultService service;
  if (!Configure(service, argc, argv)) return Usage();
  if (!service.Start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::cout << service.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    if (line == "requests") PrintRequests(service);
  }
  service.Stop();
  return 0;
}
