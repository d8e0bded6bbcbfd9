// The operations table and the settings the bridge asks of libfuse and the kernel.
#include "platform/fsp/posix/FuseOperations.h"

namespace tsn::sys::fuse_bridge {

namespace {

void OpInit(void* userdata, fuse_conn_info* connection) {
  auto* backend = static_cast<FspFileSystemBackend*>(userdata);
  connection->want &= ~(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_SPLICE_READ);
  if ((connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // Every page of a listing brings its entries' attributes (they cost the file system nothing
  // more), not only the first one: `ls -l` of a big folder then needs no look-up per name.
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  }
  connection->max_read = kMaxTransfer;  // must match the max_read mount option
  connection->max_readahead = kMaxTransfer;
  connection->max_write = kMaxTransfer;
  backend->initialized.store(true);
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = OpInit;
  ops.lookup = OpLookup;
  ops.forget = OpForget;
  ops.forget_multi = OpForgetMulti;
  ops.getattr = OpGetattr;
  ops.setattr = OpSetattr;
  ops.mknod = OpMknod;
  ops.mkdir = OpMkdir;
  ops.unlink = OpUnlink;
  ops.rmdir = OpRmdir;
  ops.symlink = OpSymlink;
  ops.rename = OpRename;
  ops.link = OpLink;
  ops.open = OpOpen;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.statfs = OpStatfs;
  ops.flush = OpFlush;
  ops.release = OpRelease;
  ops.fsync = OpFsync;
  ops.opendir = OpOpendir;
  ops.readdir = OpReaddir;
  ops.readdirplus = OpReaddirPlus;
  ops.releasedir = OpRelease;
  ops.fsyncdir = OpFsync;
  ops.create = OpCreate;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& Operations() {
  static const fuse_lowlevel_ops operations = MakeOperations();
  return operations;
}

}  // namespace tsn::sys::fuse_bridge
