/*
 * Runs the fake vault service over cpp-httplib, with one Impl holding all state behind a single
 * mutex. Every GET, POST, PUT and DELETE goes to Dispatch, which matches and logs the request,
 * applies any scripted fault for that route, then asks the route logic for an answer and sends it
 * whole or in the fault's chosen shape. Delays and hangs wait on the condition variable `wake`,
 * which Stop and ReleaseHangs signal. The public methods seed and inspect state under the same
 * mutex, so tests can change it while requests are in flight.
 */
#include "tests/support/FakeVaultService.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "tests/support/FakeVaultServiceImpl.h"
#include "tests/support/ServerSocket.h"

namespace tsn::test {
namespace {

// cpp-httplib stores connection details among the request headers under these names; they are left
// out of the recorded headers.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Characters go through unsigned char, since std::tolower on a negative char is
           // undefined.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.target;
  for (const auto& [name, value] : req.headers) {
    if (!IsPseudoHeader(name)) r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  return r;
}

}  // namespace

// Returns the first match in recorded order.
std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

// True once the full wait passes; false as soon as `stopping` is set, even before the wait begins.
bool FakeVaultService::Impl::Sleep(int ms) {
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
}

void FakeVaultService::Impl::WaitForRelease() {
  std::unique_lock lock(mutex);
  // Only a release that happens after this snapshot wakes the caller; a hang that starts later
  // waits for the next ReleaseHangs.
  const uint64_t seen = hangRelease;
  wake.wait(lock, [&] { return stopping || hangRelease != seen; });
}

void FakeVaultService::Impl::Dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record = Record(req);
  const std::string rawPath = req.target.substr(0, req.target.find('?'));
  std::string param;
  std::optional<FakeFault> fault;
  {
    std::lock_guard lock(mutex);
    // Matching and logging happen before any fault, so faulted and aborted requests still show in
    // the log.
    record.route = MatchRoute(req.method, rawPath, files, param);
    log.push_back(record);
    const auto it = faults.find(record.route);
    // times 0 means used up, a negative count never runs out; the fault is copied so later changes
    // do not affect this request.
    if (it != faults.end() && it->second.times != 0) {
      fault = it->second;
      if (it->second.times > 0) --it->second.times;
    }
  }

  using Kind = FakeFault::Kind;
  if (fault) {
    // A false Sleep means the service is stopping, and the connection is aborted instead of
    // answered.
    const bool waited = fault->delayMs <= 0 || Sleep(fault->delayMs);
    if (waited && fault->kind == Kind::Hang) WaitForRelease();
    if (!waited || fault->kind == Kind::Hang || fault->kind == Kind::CloseBeforeAnswer) {
      AbortConnection(req.local_port, req.remote_port);
      return;
    }
  }

  FakeAnswer answer;
  // A fault body replaces Route altogether, so no state changes; otherwise Route runs after any
  // delay, which is why a delayed mount opens its session late.
  if (fault && fault->body) {
    answer.body = *fault->body;
  } else {
    std::lock_guard lock(mutex);
    answer = Route(record.route, param, record);
  }
  if (fault && fault->status != 0) answer.status = fault->status;
  res.status = answer.status;

  if (fault && fault->kind == Kind::CloseMidBody) {
    // The full length is announced; half of the body goes out, then the connection closes.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(body->size(), answer.contentType,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               // For a 10-byte body, 5 bytes go out; returning false ends the
                               // provider, so the announced length is never reached.
                               if (offset == 0 && body->size() >= 2) {
                                 sink.write(body->data(), body->size() / 2);
                               }
                               return false;
                             });
    return;
  }
  if (fault && fault->kind == Kind::Trickle) {
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const int pause = fault->trickleMs;
    res.set_content_provider(body->size(), answer.contentType,
                             [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                               // Each call sends the byte at `offset` and pauses, ending early if
                               // a write fails or the service stops.
                               return sink.write(body->data() + offset, 1) && Sleep(pause);
                             });
    return;
  }
  if (fault && fault->kind == Kind::Chunked) {
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_chunked_content_provider(
        answer.contentType, [body](size_t offset, httplib::DataSink& sink) {
          // A 150 KiB body goes out as 64, 64 and 22 KiB, then done(); an empty body calls done()
          // at once.
          const size_t piece = std::min<size_t>(body->size() - offset, 64 * 1024);
          if (piece > 0 && !sink.write(body->data() + offset, piece)) return false;
          if (offset + piece == body->size()) sink.done();
          return true;
        });
    return;
  }
  res.set_content(answer.body, answer.contentType);
}

FakeVaultService::FakeVaultService() : impl_(std::make_unique<Impl>()) {
  IgnoreBrokenPipe();
  auto* impl = impl_.get();
  const auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Dispatch(req, res);
  };
  // The ".*" pattern sends every path of these four methods to Dispatch, which does all matching
  // itself.
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  impl->server.Put(".*", handler);
  impl->server.Delete(".*", handler);
  // One request per connection, as the clients make it: nothing lingers when the service stops.
  impl->server.set_keep_alive_max_count(1);
  // Sixteen worker threads, so a hanging request does not hold up the others.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
}

FakeVaultService::~FakeVaultService() { Stop(); }

bool FakeVaultService::Start(const std::string& host) {
  impl_->host = host;
  // bind_to_any_port picks a free port and gives a non-positive value on failure.
  impl_->port = impl_->server.bind_to_any_port(host);
  if (impl_->port <= 0) return false;
  impl_->listener = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // Polls up to 500 times, 2 ms apart, about one second, for the listener thread to come up.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return impl_->server.is_running();
}

void FakeVaultService::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // `stopping` is set under the lock before notifying, so a waiter cannot check it and then miss
    // the wake-up.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  // Safe to reach twice, as the destructor does after an explicit Stop: join is guarded by
  // joinable.
  if (impl_->listener.joinable()) impl_->listener.join();
}

int FakeVaultService::Port() const { return impl_->port; }

std::string FakeVaultService::BaseUrl() const {
  const bool ipv6 = impl_->host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + impl_->host + "]" : impl_->host) + ":" +
         std::to_string(impl_->port);
}

void FakeVaultService::AddToken(const std::string& token, nlohmann::json profile) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[token] = std::move(profile);
}

bool FakeVaultService::HasToken(const std::string& token) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens.count(token) != 0;
}

// Only tickets created after this call use the new plan.
void FakeVaultService::SetTicketPlan(FakeTicketPlan plan) {
  std::lock_guard lock(impl_->mutex);
  impl_->ticketPlan = std::move(plan);
}

std::vector<std::string> FakeVaultService::Tickets() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> ids;
  for (const auto& t : impl_->tickets) ids.push_back(t.id);
  return ids;
}

int FakeVaultService::TicketPolls(const std::string& ticket) const {
  std::lock_guard lock(impl_->mutex);
  const auto* t = impl_->FindTicket(ticket);
  return t ? t->polls : 0;
}

void FakeVaultService::ConfirmTicket(const std::string& ticket) {
  std::lock_guard lock(impl_->mutex);
  if (auto* t = impl_->FindTicket(ticket)) t->confirmed = true;
}

void FakeVaultService::PutVault(FakeVault vault) {
  std::lock_guard lock(impl_->mutex);
  if (auto* existing = impl_->FindVault(vault.vaultId)) {
    *existing = std::move(vault);
  } else {
    impl_->vaults.push_back(std::move(vault));
  }
}

// Returns a copy, so the test can read it while requests change the service.
std::optional<FakeVault> FakeVaultService::Vault(const std::string& vaultId) const {
  std::lock_guard lock(impl_->mutex);
  const auto* v = impl_->FindVault(vaultId);
  return v ? std::optional<FakeVault>(*v) : std::nullopt;
}

std::vector<FakeVault> FakeVaultService::Vaults() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->vaults;
}

std::vector<FakeSession> FakeVaultService::Sessions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions;
}

int FakeVaultService::SessionsOpened() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessionsOpened;
}

void FakeVaultService::SetLatestRelease(nlohmann::json data) {
  std::lock_guard lock(impl_->mutex);
  impl_->latest = std::move(data);
}

void FakeVaultService::PutFile(const std::string& path, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = std::move(bytes);
}

void FakeVaultService::SetFault(FakeRoute route, FakeFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[route] = std::move(fault);
}

void FakeVaultService::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void FakeVaultService::ReleaseHangs() {
  {
    std::lock_guard lock(impl_->mutex);
    // Bumping the counter releases every hang waiting now; WaitForRelease compares against the
    // value it saw.
    ++impl_->hangRelease;
  }
  impl_->wake.notify_all();
}

std::vector<RecordedRequest> FakeVaultService::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Filters the log by the route matched at dispatch time, in arrival order.
std::vector<RecordedRequest> FakeVaultService::Requests(FakeRoute route) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.route == route) out.push_back(r);
  }
  return out;
}

void FakeVaultService::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace tsn::test
