// The one fault-injection helper of the tests and the fuzzer: an I/O seam
// that passes every call to the real one below it, except the Nth, counted
// from 1 over every call (or over the calls that change a file, or over the
// writes alone).  That call fails with an errno (ENOSPC, EIO, ...), or is a
// short write, once (transient) or from then on (persistent); or the disk
// fills up there; or the process is killed before, half-way through or
// after it, as a crash would end it.  Beside the fault, another program may
// be set to act on the files just before a given call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/store/io.h"

namespace maillist::test {

// The real file system without the cost of fsync: durability is the crash
// tests' concern, and the fault loops and the fuzzer must stay cheap.  The
// seams of those tests derive from it, so that calls the seam gains later
// pass straight through.
class NoSyncIo : public PosixIo {
 public:
  using PosixIo::PosixIo;
  int fsync(int fd) override { return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0; }
  int sync_directory(const char*) override { return 0; }
  int start_write_back(int fd, off_t, off_t) override { return ::fcntl(fd, F_GETFD) < 0 ? -1 : 0; }
};

class FaultyIo : public Io {
 public:
  enum class Kind {
    error,        // the call fails with `error`
    short_write,  // a write takes half of its bytes; any other call fails with `error`
    // From the call on the disk is full: a write that would make a file
    // longer takes half of what does not fit once and then nothing
    // (ENOSPC), every fsync fails with ENOSPC; bytes rewritten in place,
    // truncate, unlink, rename and close still work.
    disk_full,
    crash,  // the process is killed with SIGKILL (see When)
  };
  enum class Counted {
    every_call,
    changes,  // pwrite, write, fsync, ftruncate, rename, sync_directory
    writes,   // pwrite and write
  };
  enum class When { before, half_done, after };  // a crash: half done is a write torn in two

  struct Fault {
    long at = 0;  // the call that fails, counted from 1; 0 for none
    Kind kind = Kind::error;
    int error = 0;
    bool persistent = false;  // every counted call from `at` on fails too
    Counted counted = Counted::every_call;
    When when = When::before;
  };

  explicit FaultyIo(Io& inner) : inner_(inner) {}

  void inject(const Fault& fault) { fault_ = fault; }
  // Fail call number n (counted from 1 over every call of the seam).
  void fail_at(long n, int error, Kind kind = Kind::error, bool persistent = false) {
    inject({n, kind, error, persistent});
  }
  // The disk fills up at call number n.
  void fill_disk_at(long n) { inject({n, Kind::disk_full, ENOSPC, true}); }
  void clear_faults() { fault_.at = 0; }
  // Another program at work, heedless of any lock: `act` runs once, just
  // before call number n (counted from 1 over every call) passes through.
  void meanwhile_at(long n, std::function<void()> act) {
    meanwhile_at_ = n;
    meanwhile_ = std::move(act);
  }
  long calls() const { return calls_; }
  void reset_count() { calls_ = changes_ = writes_ = 0; }
  // Whether the fault took effect (for a full disk: a write or an fsync was refused).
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
  enum class Change { none, write, other };
  // Counts the call; true when the fault takes it.
  bool reached(const std::string& what, Change change);
  // Runs `call` (which does n bytes or, given fewer, part of them) with the fault applied.
  template <class Call>
  ssize_t apply(const std::string& what, Change change, std::size_t n, std::size_t room, Call call);
  // How many of the n bytes at `offset` land inside the file as it is.
  std::size_t in_place(int fd, off_t offset, std::size_t n);

  Io& inner_;
  Fault fault_;
  long meanwhile_at_ = 0;
  std::function<void()> meanwhile_;
  long calls_ = 0;
  long changes_ = 0;
  long writes_ = 0;
  bool hit_ = false;
  bool last_space_taken_ = false;
  std::vector<std::string> log_;
  std::mutex mutex_;
};

}  // namespace maillist::test
