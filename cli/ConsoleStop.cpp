#include "cli/ConsoleStop.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/Console.h"
#include "platform/ConsoleOutput.h"
#include "service/KeyAcquisition.h"

namespace tsn {
namespace {

// Told once the stop is asked: the output may be gone (a pipe whose reader the same Ctrl+C
// ended), and a failed write is dropped.
void Say(const std::string& line) {
  sys::WriteOut(line);
  std::fflush(stdout);
}

}  // namespace

ConsoleStop::ConsoleStop(int exitCode) : exitCode_(exitCode) {
  watching_ = watch_.Start([this] { OnPress(false); }, [this] { OnEnding(); },
                           [this] { OnPress(true); });
}

ConsoleStop::~ConsoleStop() {
  watch_.Stop();  // no press is handled any more
  {
    std::lock_guard<std::mutex> guard(lock_);
    requestOut_ = false;
    waiting_ = false;
  }
  changed_.notify_all();
  if (waiter_.joinable()) waiter_.join();
}

bool ConsoleStop::Asked() const {
  std::lock_guard<std::mutex> guard(lock_);
  return asked_;
}

MountAskedFn ConsoleStop::MountAsked() {
  return [this](const TessarineApi& api, const std::string& vaultId, const std::string& sessionId) {
    auto client = std::make_shared<TessarineApi>(api);
    std::lock_guard<std::mutex> guard(lock_);
    client_ = std::move(client);
    vaultId_ = vaultId;
    sessionId_ = sessionId;
    requestOut_ = true;
  };
}

std::function<bool()> ConsoleStop::KeepGoing() {
  return [this] {
    std::unique_lock<std::mutex> guard(lock_);
    if (requestOut_) {  // the request has come back
      requestOut_ = false;
      answered_ = true;
      changed_.notify_all();
    }
    // The stop's thread is ending the program: nothing more is done here.
    changed_.wait(guard, [this] { return !leaving_; });
    return !asked_;
  };
}

void ConsoleStop::HandTo(std::function<void()> press, std::function<void()> hangUp,
                         std::function<void()> ending) {
  std::lock_guard<std::mutex> calls(callLock_);
  press_ = std::move(press);
  hangUp_ = std::move(hangUp);
  ending_ = std::move(ending);
}

void ConsoleStop::TakeBack() {
  std::lock_guard<std::mutex> calls(callLock_);
  press_ = hangUp_ = ending_ = nullptr;
}

void ConsoleStop::OnPress(bool hangUp) {
  {
    std::lock_guard<std::mutex> calls(callLock_);
    const std::function<void()>& handed = hangUp ? hangUp_ : press_;
    if (handed) {
      handed();
      return;
    }
  }
  std::unique_lock<std::mutex> guard(lock_);
  if (hangUp && asked_) return;  // a stop is under way: a hang-up adds nothing
  if (++presses_ == 1) {
    const bool out = requestOut_;
    if (out) waiting_ = true;
    guard.unlock();
    // Said before the command can see the stop, so that the line it ends with comes last.
    if (!out) {
      Say("\n收到退出信号，正在停止…\n");
    } else {
      Say("\n收到退出信号：等服务应答挂载请求，再释放它打开的会话（最多 " +
          std::to_string(kAnswerWait.count()) + " 秒；再按一次 Ctrl+C 立即退出）…\n");
    }
    guard.lock();
    asked_ = true;
    guard.unlock();
    sys::CancelHiddenInput();  // a prompt waiting now ends as cancelled
    if (!out) return;
    guard.lock();
    if (waiter_.joinable()) return;
    try {
      waiter_ = std::thread([this] { WaitForAnswer(); });
    } catch (const std::system_error&) {
      waiting_ = false;  // the answer is waited for as long as the request takes
    }
    return;
  }
  asked_ = true;
  if (hangUp) return;
  // A second press: nothing mounted yet, and nothing left to wait for.
  if (waiting_) {
    forced_ = true;
    changed_.notify_all();
    return;
  }
  // Once an answer may have opened a session, the command itself releases it on its way out.
  if (!requestOut_ && !answered_) {
    guard.unlock();
    Leave("\n再次收到退出信号，立即退出（未挂载）\n");
  }
}

void ConsoleStop::OnEnding() {
  {
    std::lock_guard<std::mutex> calls(callLock_);
    if (ending_) {
      ending_();
      return;
    }
  }
  OnPress(false);
}

void ConsoleStop::WaitForAnswer() {
  std::unique_lock<std::mutex> guard(lock_);
  const auto answered = [this] { return !requestOut_ || forced_; };
  changed_.wait_for(guard, kAnswerWait, answered);
  if (!requestOut_) {  // answered: the command releases what it opened
    waiting_ = false;
    return;
  }
  const std::shared_ptr<TessarineApi> client = client_;
  const std::string vaultId = vaultId_;
  const std::string sessionId = sessionId_;
  guard.unlock();
  // The release may reach the service before the request does and find nothing: only a
  // release the service took ends the program.
  const bool released = client && ReleaseAfterStop(*client, vaultId, sessionId);
  guard.lock();
  if (!requestOut_) {
    waiting_ = false;
    return;
  }
  if (released) {
    leaving_ = true;
    guard.unlock();
    Leave("已停止：挂载请求未等到应答，已按本次会话标识释放会话（未挂载）\n");
  }
  guard.unlock();
  Say("⚠️ 会话释放未被服务接受（挂载请求可能尚未到达服务）：挂载请求的应答一到就再次释放；"
      "再按一次 Ctrl+C 不再等待（会话将由服务端在超时后结束）\n");
  guard.lock();
  changed_.wait(guard, answered);
  if (!requestOut_) {
    waiting_ = false;
    return;
  }
  leaving_ = true;
  guard.unlock();
  Leave("再次收到退出信号，不再等服务应答：会话将由服务端在超时后结束（未挂载）\n");
}

void ConsoleStop::Leave(const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    leaving_ = true;
  }
  Say(line);
  std::fflush(stderr);
  // The main thread is waiting on the service (or on this stop): nothing of the command is
  // half done, so the program ends here.
  std::_Exit(exitCode_);
}

}  // namespace tsn
