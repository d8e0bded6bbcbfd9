// The user's account session with the vault service: the bearer token and the profile, the
// browser login by ticket, validation, logout, and the token file "auth.bin" that keeps them
// between runs (shared by both programs, protected for the current user).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tsn {

class AuthClient {
 public:
  explicit AuthClient(std::string base);

  // The token file in the application-data folder; empty when there is no such folder.
  static std::u16string StoragePath();

  // Writes {"profile", "token"} to the token file, protected for the current user.
  bool Save(std::string& err) const;
  // Reads the token file; true when it holds a token. Every failure is plain false and leaves
  // the object as it was.
  bool Load();
  // Asks the service for a login ticket, opens its page in the browser and polls until the
  // user confirms, then saves the token. Blocks until then (or until the ticket's time runs
  // out). Prints the page's address and the greeting to the standard output.
  bool Login(const std::u16string& deviceName, std::string& err);
  // Checks the token against the service and refreshes the profile (and the token file).
  bool Validate(std::string& err);
  // Tells the service (best effort), forgets token and profile and deletes the token file.
  bool Logout();

  std::string apiBase;
  std::string token;       // empty: not logged in
  nlohmann::json profile;  // as the service sent it; null until set

  // Waits between login polls (milliseconds). Tests replace it to run the poll loop at once.
  std::function<void(uint32_t)> pollSleep;
};

}  // namespace tsn
