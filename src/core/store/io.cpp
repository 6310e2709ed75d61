// The real file system behind the I/O seam.
#include "core/store/io.h"

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace maillist {

// Passes calls on to the kernel, resolving relative names against `dir_` through the *at
// functions, so the process's current directory matters only when `dir_` is AT_FDCWD. Opening by
// name, reading and writing repeat a call that a signal interrupted; elsewhere EINTR goes back to
// the caller. The directory calls open a descriptor of their own and close it before they return.
int PosixIo::open(const char* name, int flags, mode_t mode) {
  int fd;
  // O_CLOEXEC keeps the descriptor out of programs started by exec, where an inherited copy would
  // also keep a flock alive.
  do fd = ::openat(dir_, name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int PosixIo::fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }

ssize_t PosixIo::pread(int fd, void* buf, std::size_t n, off_t offset) {
  ssize_t r;
  do r = ::pread(fd, buf, n, offset);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t PosixIo::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  ssize_t r;
  do r = ::pwrite(fd, buf, n, offset);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t PosixIo::write(int fd, const void* buf, std::size_t n) {
  ssize_t r;
  // Only a failed call is repeated: a short count is returned as it is, and the caller must send
  // the rest.
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

int PosixIo::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int PosixIo::lstat(const char* name, struct stat* st) { return ::fstatat(dir_, name, st, AT_SYMLINK_NOFOLLOW); }
int PosixIo::stat(const char* name, struct stat* st) { return ::fstatat(dir_, name, st, 0); }
int PosixIo::fsync(int fd) { return ::fsync(fd); }
int PosixIo::start_write_back(int fd, off_t offset, off_t n) {
  return ::sync_file_range(fd, offset, n, SYNC_FILE_RANGE_WRITE);
}
int PosixIo::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int PosixIo::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int PosixIo::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
// Not repeated on EINTR: Linux has already freed the number, which another thread may have been
// given since.
int PosixIo::close(int fd) { return ::close(fd); }
int PosixIo::rename(const char* from, const char* to) { return ::renameat(dir_, from, dir_, to); }
int PosixIo::unlink(const char* name) { return ::unlinkat(dir_, name, 0); }

int PosixIo::sync_directory(const char* name) {
  int fd = ::openat(dir_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  // The close may overwrite the errno of a failed fsync.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return r;
}

// EINTR is left to wait_for_lock, which tries again.
int PosixIo::flock(int fd, int operation) { return ::flock(fd, operation); }

ssize_t PosixIo::readlink(const char* name, char* buf, std::size_t n) { return ::readlinkat(dir_, name, buf, n); }

int PosixIo::link_open_file(int fd, const char* name) {
  // Through /proc: linking by the descriptor itself (AT_EMPTY_PATH) needs a
  // privilege that this path does not.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // The /proc entry is itself a symbolic link; without AT_SYMLINK_FOLLOW the link would be to that
  // entry, not the open file.
  return ::linkat(AT_FDCWD, path, dir_, name, AT_SYMLINK_FOLLOW);
}

int PosixIo::list_directory(const char* name, std::vector<std::string>& names) {
  names.clear();
  int fd = ::openat(dir_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // On success the stream owns `fd` and closedir closes it; only a failure leaves it to be closed
  // here.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return -1;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  ::closedir(d);
  return 0;
}

}  // namespace maillist
