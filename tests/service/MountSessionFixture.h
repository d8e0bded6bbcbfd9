// The mount-session tests' surroundings: a logged-in user and a custody vault on the fake
// service, a private application-data folder, drive folders under a private runtime folder, the
// mount-time environment variables cleared, and a thread-safe record of the mount events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/MountSession.h"
#include "tests/service/KeyFixtures.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

struct RecordedEvent {
  MountEvent event;
  std::string text;
  long long number;
};

class EventLog {
 public:
  MountNotifyFn Notify() {
    return [this](MountEvent event, const std::string& text, long long number) {
      std::lock_guard<std::mutex> guard(mutex_);
      events_.push_back({event, text, number});
      changed_.notify_all();
    };
  }

  std::vector<RecordedEvent> All() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

  // The event numbers in the order they came.
  std::vector<int> Numbers() const {
    std::vector<int> numbers;
    for (const RecordedEvent& e : All()) numbers.push_back(static_cast<int>(e.event));
    return numbers;
  }

  // The first event of that kind, waiting up to `timeout` for it.
  std::optional<RecordedEvent> WaitFor(MountEvent event,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<RecordedEvent> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const RecordedEvent& e : events_) {
        if (e.event == event) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

class MountSessionTest : public testing::Test {
 protected:
  static constexpr char kVaultId[] = "10234";

  void SetUp() override {
    ASSERT_TRUE(fake.Start());
    fake.AddToken("tok");
    StoreLogin(fake.BaseUrl(), "tok");
    FakeVault vault = FakeVault::Custody(kVaultId, "工作", KeyBase64(MakeKey(3)));
    vault.offlineGraceHours = 1;
    fake.PutVault(vault);
  }

  MountSessionConfig Config() const {
    MountSessionConfig config;
    config.apiBase = fake.BaseUrl();
    config.vaultId = kVaultId;
    config.backingDir = backing.Child(u"vaults/10234");
    return config;
  }

  // A new session with the event log as its notify callback.
  std::unique_ptr<MountSession> NewSession() {
    auto session = std::make_unique<MountSession>();
    session->SetNotify(events.Notify());
    return session;
  }

  // The session identifier the service was given by the mount request.
  std::string MountedSessionId() const {
    const auto mounts = fake.Requests(FakeRoute::Mount);
    if (mounts.empty()) return {};
    return nlohmann::json::parse(mounts.back().body).value("sessionId", "");
  }

  // The session identifiers of the release requests, in order.
  std::vector<std::string> ReleasedSessionIds() const {
    std::vector<std::string> ids;
    for (const RecordedRequest& r : fake.Requests(FakeRoute::Unmount)) {
      ids.push_back(nlohmann::json::parse(r.body).value("sessionId", ""));
    }
    return ids;
  }

  TempAppData appData;
  TempDir runtime;
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Native()};
  ScopedEnv graceEnv{"TESSARINE_OFFLINE_GRACE_SECONDS", std::nullopt};
  ScopedEnv intervalEnv{"TESSARINE_BEAT_INTERVAL_SECONDS", std::nullopt};
  ScopedEnv simulateEnv{"TESSARINE_SIMULATE_OFFLINE", std::nullopt};
  TempDir backing;
  FakeVaultService fake;
  EventLog events;
};

}  // namespace tsn::test
