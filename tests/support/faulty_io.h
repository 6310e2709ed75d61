// An I/O seam for tests that fails the Nth call: with an errno (ENOSPC,
// EIO, ...) or as a short write, once (transient) or from then on
// (persistent).  Every other call goes to the real file system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/io.h"

namespace maillist::test {

class FaultyIo : public Io {
 public:
  enum class Kind { error, short_write };

  explicit FaultyIo(Io& inner) : inner_(inner) {}

  // Fail call number n (counted from 1 over every call of the seam).
  void fail_at(long n, int error, Kind kind = Kind::error, bool persistent = false) {
    fail_at_ = n;
    error_ = error;
    kind_ = kind;
    persistent_ = persistent;
  }
  void clear_faults() { fail_at_ = 0; }
  long calls() const { return calls_; }
  void reset_count() { calls_ = 0; }
  bool fault_hit() const { return hit_; }
  // The names of the calls made, in order ("open MAILDAT", "pwrite", ...).
  const std::vector<std::string>& log() const { return log_; }

  int open(const char* name, int flags, mode_t mode = 0) override;
  int fcntl(int fd, int cmd, int arg) override;
  ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) override;
  ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) override;
  ssize_t write(int fd, const void* buf, std::size_t n) override;
  int fstat(int fd, struct stat* st) override;
  int lstat(const char* name, struct stat* st) override;
  int fsync(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int fchmod(int fd, mode_t mode) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* name) override;
  int sync_directory(const char* name) override;
  ssize_t readlink(const char* name, char* buf, std::size_t n) override;

 private:
  // True when this call is to fail (errno is then set).
  bool should_fail(const std::string& what);

  Io& inner_;
  long calls_ = 0;
  long fail_at_ = 0;
  int error_ = 0;
  Kind kind_ = Kind::error;
  bool persistent_ = false;
  bool hit_ = false;
  std::vector<std::string> log_;
};

}  // namespace maillist::test
