// Opening a regular file by path on POSIX systems, shared by the file service, the backing
// folder lock and the installer's writes.
#pragma once

#include <sys/stat.h>

namespace tsn::sys {

// Closes a descriptor without touching errno, which the caller still has to read.
void CloseKeepingErrno(int fd);

// Opens `path` with `flags` and `mode`, retrying when interrupted, and keeps the descriptor only
// when it names a regular file: anything else is closed again and fails with EACCES. Pass
// O_NONBLOCK so that a FIFO cannot block the open. `*st` gets the open file's status. Returns
// the descriptor, or -1 with errno set.
int OpenRegularFile(const char* path, int flags, mode_t mode, struct stat* st);

// The check of OpenRegularFile for a descriptor opened otherwise: `fd` is kept when it names a
// regular file, else closed (EISDIR for a folder, EACCES for the rest). A negative `fd` passes
// through with errno as it is.
int KeepRegularFile(int fd, struct stat* st);

}  // namespace tsn::sys
