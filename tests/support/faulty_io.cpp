// Fault injection through the I/O seam.
#include "support/faulty_io.h"

#include <cerrno>

namespace maillist::test {

bool FaultyIo::should_fail(const std::string& what) {
  ++calls_;
  log_.push_back(what);
  if (fail_at_ <= 0) return false;
  if (calls_ == fail_at_ || (persistent_ && calls_ > fail_at_)) {
    hit_ = true;
    errno = error_;
    return true;
  }
  return false;
}

int FaultyIo::open(const char* name, int flags, mode_t mode) {
  if (should_fail(std::string("open ") + name)) return -1;
  return inner_.open(name, flags, mode);
}

int FaultyIo::fcntl(int fd, int cmd, int arg) {
  if (should_fail("fcntl")) return -1;
  return inner_.fcntl(fd, cmd, arg);
}

ssize_t FaultyIo::pread(int fd, void* buf, std::size_t n, off_t offset) {
  if (should_fail("pread")) return -1;
  return inner_.pread(fd, buf, n, offset);
}

ssize_t FaultyIo::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  if (should_fail("pwrite")) {
    if (kind_ == Kind::short_write && n > 1) return inner_.pwrite(fd, buf, n / 2, offset);
    return -1;
  }
  return inner_.pwrite(fd, buf, n, offset);
}

ssize_t FaultyIo::write(int fd, const void* buf, std::size_t n) {
  if (should_fail("write")) {
    if (kind_ == Kind::short_write && n > 1) return inner_.write(fd, buf, n / 2);
    return -1;
  }
  return inner_.write(fd, buf, n);
}

int FaultyIo::fstat(int fd, struct stat* st) {
  if (should_fail("fstat")) return -1;
  return inner_.fstat(fd, st);
}

int FaultyIo::lstat(const char* name, struct stat* st) {
  if (should_fail(std::string("lstat ") + name)) return -1;
  return inner_.lstat(name, st);
}

int FaultyIo::fsync(int fd) {
  if (should_fail("fsync")) return -1;
  return inner_.fsync(fd);
}

int FaultyIo::ftruncate(int fd, off_t length) {
  if (should_fail("ftruncate")) return -1;
  return inner_.ftruncate(fd, length);
}

int FaultyIo::fchmod(int fd, mode_t mode) {
  if (should_fail("fchmod")) return -1;
  return inner_.fchmod(fd, mode);
}

int FaultyIo::close(int fd) {
  // A failed close still releases the descriptor, as close(2) does on Linux.
  if (should_fail("close")) {
    int saved = errno;
    inner_.close(fd);
    errno = saved;
    return -1;
  }
  return inner_.close(fd);
}

int FaultyIo::rename(const char* from, const char* to) {
  if (should_fail(std::string("rename ") + from + " " + to)) return -1;
  return inner_.rename(from, to);
}

int FaultyIo::unlink(const char* name) {
  if (should_fail(std::string("unlink ") + name)) return -1;
  return inner_.unlink(name);
}

int FaultyIo::sync_directory(const char* name) {
  if (should_fail(std::string("sync_directory ") + name)) return -1;
  return inner_.sync_directory(name);
}

ssize_t FaultyIo::readlink(const char* name, char* buf, std::size_t n) {
  if (should_fail(std::string("readlink ") + name)) return -1;
  return inner_.readlink(name, buf, n);
}

}  // namespace maillist::test
