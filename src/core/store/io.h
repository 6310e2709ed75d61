// The seam through which every file of the program is opened, read, written,
// synced, renamed and removed.  Names are relative to one directory (the
// current directory in real use, a fresh temporary one in tests).  Calls
// return what the POSIX call returns and leave its errno; tests put a
// FaultyIo in place of PosixIo to fail the Nth call.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace maillist {

class Io {
 public:
  virtual ~Io() = default;
  virtual int open(const char* name, int flags, mode_t mode = 0) = 0;
  // fcntl(2) with an int argument (F_GETFL, F_SETFL, F_DUPFD_CLOEXEC).
  virtual int fcntl(int fd, int cmd, int arg) = 0;
  virtual ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) = 0;
  virtual ssize_t write(int fd, const void* buf, std::size_t n) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int lstat(const char* name, struct stat* st) = 0;
  // stat(2): through a symbolic link to what it names.
  virtual int stat(const char* name, struct stat* st) = 0;
  virtual int fsync(int fd) = 0;
  // Starts writing the n bytes at `offset` of the file to disk and returns
  // without waiting (sync_file_range), so that a later fsync finds less to
  // do.  A hint: nothing depends on its result.
  virtual int start_write_back(int fd, off_t offset, off_t n) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  // fchown(2): -1 leaves the owner or the group as it is.
  virtual int fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* name) = 0;
  // Makes the directory's entries (a rename, a new file) durable.
  virtual int sync_directory(const char* name) = 0;
  // The target of a symbolic link, or -1.
  virtual ssize_t readlink(const char* name, char* buf, std::size_t n) = 0;
  // flock(2): LOCK_EX, LOCK_SH or LOCK_UN, with LOCK_NB.
  virtual int flock(int fd, int operation) = 0;
  // Gives the open file `fd`, made without a name (O_TMPFILE), the name
  // `name`, which must not exist (linkat).
  virtual int link_open_file(int fd, const char* name) = 0;
  // The names in the directory `name`, "." and ".." left out; -1 when it
  // cannot be read.
  virtual int list_directory(const char* name, std::vector<std::string>& names) = 0;
};

class PosixIo : public Io {
 public:
  // `dir_fd` is the directory that names are relative to (AT_FDCWD by default).
  explicit PosixIo(int dir_fd = AT_FDCWD) : dir_(dir_fd) {}
  int open(const char* name, int flags, mode_t mode = 0) override;
  int fcntl(int fd, int cmd, int arg) override;
  ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) override;
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override;
  ssize_t write(int fd, const void* buf, std::size_t n) override;
  int fstat(int fd, struct stat* st) override;
  int lstat(const char* name, struct stat* st) override;
  int stat(const char* name, struct stat* st) override;
  int fsync(int fd) override;
  int start_write_back(int fd, off_t offset, off_t n) override;
  int ftruncate(int fd, off_t length) override;
  int fchmod(int fd, mode_t mode) override;
  int fchown(int fd, uid_t owner, gid_t group) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* name) override;
  int sync_directory(const char* name) override;
  ssize_t readlink(const char* name, char* buf, std::size_t n) override;
  int flock(int fd, int operation) override;
  int link_open_file(int fd, const char* name) override;
  int list_directory(const char* name, std::vector<std::string>& names) override;

 private:
  int dir_;
};

}  // namespace maillist
