// The FUSE operations of the bridge, each driving the callbacks the way the Windows driver would.
#pragma once

#include "platform/fsp/posix/FuseBridge.h"

namespace tsn::sys::fuse_bridge {

// Opened files: FuseFileOperations.cpp.
int OpOpen(const char* path, fuse_file_info* fi);
int OpCreate(const char* path, mode_t mode, fuse_file_info* fi);
int OpRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi);
int OpWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi);
int OpTruncate(const char* path, off_t size, fuse_file_info* fi);
int OpFsync(const char* path, int dataOnly, fuse_file_info* fi);
int OpFlush(const char* path, fuse_file_info* fi);
int OpRelease(const char* path, fuse_file_info* fi);
int OpUtimens(const char* path, const timespec times[2], fuse_file_info* fi);
int OpChmod(const char* path, mode_t mode, fuse_file_info* fi);
int OpChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi);

// Names and directories: FuseNameOperations.cpp.
int OpGetattr(const char* path, struct stat* st, fuse_file_info* fi);
int OpMkdir(const char* path, mode_t mode);
int OpUnlink(const char* path);
int OpRmdir(const char* path);
int OpRename(const char* from, const char* to, unsigned int flags);
int OpLink(const char* from, const char* to);
int OpMknod(const char* path, mode_t mode, dev_t device);
int OpOpendir(const char* path, fuse_file_info* fi);
int OpReaddir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
              fuse_file_info* fi, fuse_readdir_flags flags);
int OpStatfs(const char* path, struct statvfs* st);

}  // namespace tsn::sys::fuse_bridge
