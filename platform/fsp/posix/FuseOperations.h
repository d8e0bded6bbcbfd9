// The FUSE requests the bridge serves, each driving the callbacks the way the Windows driver would.
#pragma once

#include "platform/fsp/posix/FuseBridge.h"

namespace tsn::sys::fuse_bridge {

// Opened files: FuseFileOperations.cpp.
void OpOpen(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi);
// Registered as the create operation, so a file can be made and opened in one request; fi carries
// the open that results.
void OpCreate(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t mode, fuse_file_info* fi);
void OpRead(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi);
void OpWrite(fuse_req_t req, fuse_ino_t node, const char* buffer, size_t size, off_t offset,
             fuse_file_info* fi);
// toSet is a mask of FUSE_SET_ATTR_* bits naming which fields of attr to apply; fi is null unless
// the change came through an open file.
void OpSetattr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int toSet, fuse_file_info* fi);
// Serves fsyncdir as well as fsync; dataOnly is nonzero when only the data, not the metadata, must
// reach storage.
void OpFsync(fuse_req_t req, fuse_ino_t node, int dataOnly, fuse_file_info* fi);
void OpFlush(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi);
// Serves both release and releasedir in the operations table, so it must take the handle of an
// opened file or of an opened folder.
void OpRelease(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi);

// Names and directories: FuseNameOperations.cpp.
void OpLookup(fuse_req_t req, fuse_ino_t folder, const char* name);
// count is how many lookups of node the kernel drops at once; a forget gets no reply.
void OpForget(fuse_req_t req, fuse_ino_t node, uint64_t count);
// The batched form of OpForget: forgets holds count pairs of node and lookup count.
void OpForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets);
void OpGetattr(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi);
void OpMkdir(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t mode);
void OpUnlink(fuse_req_t req, fuse_ino_t folder, const char* name);
void OpRmdir(fuse_req_t req, fuse_ino_t folder, const char* name);
// flags are rename2's flags, zero for a plain rename.
void OpRename(fuse_req_t req, fuse_ino_t folder, const char* name, fuse_ino_t newFolder,
              const char* newName, unsigned int flags);
void OpLink(fuse_req_t req, fuse_ino_t node, fuse_ino_t newFolder, const char* newName);
void OpSymlink(fuse_req_t req, const char* link, fuse_ino_t folder, const char* name);
void OpMknod(fuse_req_t req, fuse_ino_t folder, const char* name, mode_t mode, dev_t device);
void OpOpendir(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi);
void OpReaddir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi);
// OpInit asks for readdirplus on every page where the kernel offers it, so such listings come
// here, each entry with its attributes.
void OpReaddirPlus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, fuse_file_info* fi);
void OpStatfs(fuse_req_t req, fuse_ino_t node);

}  // namespace tsn::sys::fuse_bridge
