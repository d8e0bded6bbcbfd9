#include "cli/MountStop.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/ConsoleOutput.h"
#include "service/MountSession.h"

namespace tsn {
namespace {

// How long the drive may take to end by itself before the console says what it waits for.
constexpr std::chrono::seconds kBusyNotice{1};

void Say(const char* line) {
  sys::WriteOut(line);
  std::fflush(stdout);
}

}  // namespace

MountStop::~MountStop() { Ended(); }

void MountStop::Press() {
  std::unique_lock<std::mutex> guard(lock_);
  if (ended_ || releaseLeft_) return;
  if (gone_) {
    releaseLeft_ = true;
    guard.unlock();
    session_.RequestStop();  // asked before anything is told: the output may be gone
    Say("\n收到退出信号，不再等服务应答会话释放…\n");
    return;
  }
  if (forced_) return;
  if (++presses_ > 1) {
    // Only a stop that waits for open files can be hurried; a stop at once is under way.
    if (!waiting_) return;
    guard.unlock();
    Force("\n再次收到退出信号，立即强制卸载（仍在进行的读写将被中断）…\n");
    return;
  }
  guard.unlock();
  if (!session_.RequestGracefulStop()) {
    session_.RequestStop();
    Say("\n收到退出信号，正在优雅卸载…\n");
    return;
  }
  Say("\n收到退出信号，正在优雅卸载…\n");
  try {
    guard.lock();
    waiting_ = true;
    if (!ended_) waiter_ = std::thread([this] { WaitThenForce(); });
  } catch (const std::system_error&) {
    if (guard.owns_lock()) guard.unlock();
    Force("\n无法等待文件关闭，立即强制卸载（仍在进行的读写将被中断）…\n");
  }
}

void MountStop::HangUp() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_ || gone_ || forced_ || presses_ > 0) return;  // a stop is under way already
  }
  Press();
}

void MountStop::Ending() {
  std::unique_lock<std::mutex> guard(lock_);
  if (ended_) return;
  if (gone_) {
    releaseLeft_ = true;
    guard.unlock();
    session_.RequestStop();  // only the wait for the service is left: it ends
    return;
  }
  guard.unlock();
  Force("\n控制台正在关闭，立即卸载（打开的文件先写回）…\n");
}

void MountStop::WaitThenForce() {
  const std::string wait = std::to_string(kMountStopWait.count());
  std::unique_lock<std::mutex> guard(lock_);
  const auto done = [this] { return ended_ || forced_ || gone_; };
  if (changed_.wait_for(guard, kBusyNotice, done)) return;
  Say(("仍有程序在使用这个盘（工作目录在盘上，或打开着文件）：等它们离开后卸载（最多 " + wait +
       " 秒；再按一次 Ctrl+C 立即强制卸载）…\n").c_str());
  if (changed_.wait_for(guard, kMountStopWait - kBusyNotice, done)) return;
  guard.unlock();
  Force(("等了 " + wait + " 秒仍有程序在使用这个盘，强制卸载…\n").c_str());
}

void MountStop::Force(const char* line) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_ || forced_ || gone_) return;
    forced_ = true;
  }
  changed_.notify_all();
  // Counted just before the end: these are the files it cuts off.
  const std::optional<OpenFileCount> open = session_.OpenFiles();
  {
    std::lock_guard<std::mutex> guard(lock_);
    cutOff_ = open;
  }
  // Only the drive ends: it may already be gone by itself, and the release still goes out.
  session_.EndDrive();
  Say(line);  // told once the end is asked: the output may be gone
}

void MountStop::DriveGone() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    gone_ = true;
  }
  changed_.notify_all();
}

void MountStop::Ended() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
  }
  changed_.notify_all();
  if (waiter_.joinable() && waiter_.get_id() != std::this_thread::get_id()) waiter_.join();
}

bool MountStop::Forced() const {
  std::lock_guard<std::mutex> guard(lock_);
  return forced_;
}

std::optional<OpenFileCount> MountStop::CutOff() const {
  std::lock_guard<std::mutex> guard(lock_);
  return forced_ ? cutOff_ : std::nullopt;
}

}  // namespace tsn
