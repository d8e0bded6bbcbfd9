// The operations table and the settings the bridge asks of libfuse and the kernel.
#include "platform/fsp/posix/FuseOperations.h"

namespace tsn::sys::fuse_bridge {

namespace {

void* OpInit(fuse_conn_info* connection, fuse_config* config) {
  auto* backend = static_cast<FspFileSystemBackend*>(fuse_get_context()->private_data);
  const double timeout = backend->volumeParams.FileInfoTimeout / 1000.0;
  config->entry_timeout = timeout;
  config->attr_timeout = timeout;
  config->negative_timeout = 0;
  // A file unlinked while open is hidden by libfuse, so that requests without an open (fstat
  // sends none) still reach it by a name (FuseHiddenFiles.cpp).
  config->hard_remove = 0;
  config->nullpath_ok = 1;  // operations on an open use its file context only
  config->use_ino = 0;
  config->readdir_ino = 0;
  config->direct_io = 0;
  config->kernel_cache = 0;
  config->auto_cache = 0;
  config->intr = 0;
  config->remember = 0;
  config->set_uid = config->set_gid = config->set_mode = 0;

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
  return backend;
}

fuse_operations MakeOperations() {
  fuse_operations ops{};
  ops.getattr = OpGetattr;
  ops.mknod = OpMknod;
  ops.mkdir = OpMkdir;
  ops.unlink = OpUnlink;
  ops.rmdir = OpRmdir;
  ops.symlink = OpLink;
  ops.rename = OpRename;
  ops.link = OpLink;
  ops.chmod = OpChmod;
  ops.chown = OpChown;
  ops.truncate = OpTruncate;
  ops.open = OpOpen;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.statfs = OpStatfs;
  ops.flush = OpFlush;
  ops.release = OpRelease;
  ops.fsync = OpFsync;
  ops.opendir = OpOpendir;
  ops.readdir = OpReaddir;
  ops.releasedir = OpRelease;
  ops.fsyncdir = OpFsync;
  ops.init = OpInit;
  ops.create = OpCreate;
  ops.utimens = OpUtimens;
  return ops;
}

}  // namespace

const fuse_operations& Operations() {
  static const fuse_operations operations = MakeOperations();
  return operations;
}

}  // namespace tsn::sys::fuse_bridge
