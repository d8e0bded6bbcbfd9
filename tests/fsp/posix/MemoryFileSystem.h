// A small file system held in memory, written directly against the callback table, for driving
// the FUSE bridge in tests. Names are compared exactly. A few names trigger faults:
// "throw-alloc" and "throw-error" make Open and Create throw, "alloc-fault-N" makes the N-th
// allocation after its Create, on the same thread, fail, and "undeletable" ignores deletion.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/fsp/WinFsp.h"

namespace tsn::test {

class MemoryFileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem();  // closes what the dispatcher never closed
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  const FSP_FILE_SYSTEM_INTERFACE* Interface() const { return &interface_; }

  // The content of a file, or nothing when the path names no file.
  std::optional<std::string> FileData(const std::u16string& path);
  bool Exists(const std::u16string& path);
  uint64_t LastWriteTime(const std::u16string& path);

  std::atomic<int> dispatcherStopped{0};
  std::atomic<int> openContexts{0};
  std::atomic<int> unknownCloses{0};  // Close of a context not open
  std::atomic<int> createCalls{0};
  std::atomic<int> openCalls{0};
  std::atomic<int> readCalls{0};
  std::atomic<ULONG> largestRead{0};
  std::atomic<ULONG> largestWrite{0};
  std::atomic<int> readDirectoryCalls{0};
  std::atomic<int> flushCalls{0};

 private:
  struct Node {
    bool directory = false;
    std::string data;
    UINT64 creationTime = 0;
    UINT64 lastAccessTime = 0;
    UINT64 lastWriteTime = 0;
  };
  struct Context {
    std::u16string path;
    std::shared_ptr<Node> node;
  };

  static MemoryFileSystem& Self(FSP_FILE_SYSTEM* fileSystem);
  static void Fill(const Node& node, FSP_FSCTL_FILE_INFO* info);
  NTSTATUS NewContext(const std::u16string& path, std::shared_ptr<Node> node, PVOID* context,
                      FSP_FSCTL_FILE_INFO* info);

  static NTSTATUS GetVolumeInfo(FSP_FILE_SYSTEM*, FSP_FSCTL_VOLUME_INFO*);
  static NTSTATUS Create(FSP_FILE_SYSTEM*, PWSTR, UINT32, UINT32, UINT32, PSECURITY_DESCRIPTOR,
                         UINT64, PVOID*, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS Open(FSP_FILE_SYSTEM*, PWSTR, UINT32, UINT32, PVOID*, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS Overwrite(FSP_FILE_SYSTEM*, PVOID, UINT32, BOOLEAN, UINT64, FSP_FSCTL_FILE_INFO*);
  static VOID Cleanup(FSP_FILE_SYSTEM*, PVOID, PWSTR, ULONG);
  static VOID Close(FSP_FILE_SYSTEM*, PVOID);
  static NTSTATUS Read(FSP_FILE_SYSTEM*, PVOID, PVOID, UINT64, ULONG, PULONG);
  static NTSTATUS Write(FSP_FILE_SYSTEM*, PVOID, PVOID, UINT64, ULONG, BOOLEAN, BOOLEAN, PULONG,
                        FSP_FSCTL_FILE_INFO*);
  static NTSTATUS Flush(FSP_FILE_SYSTEM*, PVOID, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS GetFileInfo(FSP_FILE_SYSTEM*, PVOID, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS SetBasicInfo(FSP_FILE_SYSTEM*, PVOID, UINT32, UINT64, UINT64, UINT64, UINT64,
                               FSP_FSCTL_FILE_INFO*);
  static NTSTATUS SetFileSize(FSP_FILE_SYSTEM*, PVOID, UINT64, BOOLEAN, FSP_FSCTL_FILE_INFO*);
  static NTSTATUS CanDelete(FSP_FILE_SYSTEM*, PVOID, PWSTR);
  static NTSTATUS Rename(FSP_FILE_SYSTEM*, PVOID, PWSTR, PWSTR, BOOLEAN);
  static NTSTATUS ReadDirectory(FSP_FILE_SYSTEM*, PVOID, PWSTR, PWSTR, PVOID, ULONG, PULONG);
  static VOID DispatcherStopped(FSP_FILE_SYSTEM*, BOOLEAN);

  bool HasChildrenLocked(const std::u16string& path) const;

  FSP_FILE_SYSTEM_INTERFACE interface_{};
  std::mutex lock_;
  std::map<std::u16string, std::shared_ptr<Node>> nodes_;
  std::set<Context*> contexts_;
};

}  // namespace tsn::test
