// Fault injection through the I/O seam.
#include "support/faulty_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

namespace maillist::test {

// Counts and logs the call before deciding, so a call that then fails still appears in the log.
// The fault is matched against the counter its Counted mode selects. With `at` 2 counting writes,
// the sequence open, pwrite, fsync, pwrite is hit at the last pwrite, which is call 4 but write 2.
// Runs with `mutex_` held by apply.
bool FaultyIo::reached(const std::string& what, Change change) {
  ++calls_;
  log_.push_back(what);
  // The action is emptied out before it runs, so it can't run twice even if the count is reset.
  // The lock is held meanwhile, so the action must not call through this same object.
  if (calls_ == meanwhile_at_ && meanwhile_) std::exchange(meanwhile_, nullptr)();
  if (change != Change::none) ++changes_;
  if (change == Change::write) ++writes_;
  if (fault_.at <= 0) return false;
  long n = calls_;
  if (fault_.counted == Counted::changes) {
    // A call of an uncounted sort passes even after a persistent fault has begun.
    if (change == Change::none) return false;
    n = changes_;
  } else if (fault_.counted == Counted::writes) {
    if (change != Change::write) return false;
    n = writes_;
  }
  const bool from_then_on = fault_.persistent || fault_.kind == Kind::disk_full;
  return n == fault_.at || (from_then_on && n > fault_.at);
}

// For 30 bytes at offset 90 of a 100-byte file this gives 10. Asking `inner_` directly keeps the
// query out of the count and the log. The size test also keeps the unsigned subtraction from
// wrapping round.
std::size_t FaultyIo::in_place(int fd, off_t offset, std::size_t n) {
  struct stat st;
  if (inner_.fstat(fd, &st) != 0 || st.st_size <= offset) return 0;
  return std::min(n, static_cast<std::size_t>(st.st_size - offset));
}

// `call` is handed the number of bytes to do, but only the two write wrappers heed it; the others
// ignore it and run whole. `room` matters to disk_full alone.
template <class Call>
ssize_t FaultyIo::apply(const std::string& what, Change change, std::size_t n, std::size_t room, Call call) {
  // A large file is read by several threads at once: one call at a time
  // keeps the count and the log whole.
  const std::lock_guard<std::mutex> one_at_a_time(mutex_);
  if (!reached(what, change)) return call(n);
  switch (fault_.kind) {
    case Kind::error:
      hit_ = true;
      errno = fault_.error;
      return -1;
    case Kind::short_write:
      hit_ = true;
      // A single byte can't be halved into a partial write, so it fails with the error instead; 7
      // bytes become 3.
      if (change == Change::write && n > 1) return call(n / 2);
      errno = fault_.error;
      return -1;
    case Kind::disk_full: {
      // Matches the logged name exactly, so sync_directory still passes on a full disk.
      if (what == "fsync") {
        hit_ = true;
        errno = ENOSPC;
        return -1;
      }
      if (change != Change::write || room == n) return call(n);
      // The first write past the end gets half of what it asked for, past
      // what fits in place; every later one only what fits in place.
      hit_ = true;
      // For 40 bytes at offset 80 of a 100-byte file, `room` is 20 and the first grant is 20 + 10
      // = 30. The file then ends at 110, and repeating the write is granted only the 30 now in
      // place.
      std::size_t granted = room;
      if (!last_space_taken_ && n - room > 1) {
        last_space_taken_ = true;
        granted += (n - room) / 2;
      }
      // A grant of nothing must become an error, since a zero-byte write would not report a full
      // disk.
      if (granted > 0) return call(granted);
      errno = ENOSPC;
      return -1;
    }
    case Kind::crash: {
      hit_ = true;
      if (fault_.when == When::before) ::raise(SIGKILL);
      // Only pwrite and write are torn here; for any other call half_done does the same as after.
      ssize_t r = call(fault_.when == When::half_done ? n / 2 : n);
      ::raise(SIGKILL);
      return r;
    }
  }
  return call(n);
}

int FaultyIo::open(const char* name, int flags, mode_t mode) {
  return static_cast<int>(apply(std::string("open ") + name, Change::none, 0, 0,
                                [&](std::size_t) { return inner_.open(name, flags, mode); }));
}

int FaultyIo::fcntl(int fd, int cmd, int arg) {
  return static_cast<int>(apply("fcntl", Change::none, 0, 0, [&](std::size_t) { return inner_.fcntl(fd, cmd, arg); }));
}

ssize_t FaultyIo::pread(int fd, void* buf, std::size_t n, off_t offset) {
  return apply("pread", Change::none, n, n, [&](std::size_t) { return inner_.pread(fd, buf, n, offset); });
}

ssize_t FaultyIo::pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  const std::size_t room = fault_.kind == Kind::disk_full ? in_place(fd, offset, n) : n;
  return apply("pwrite", Change::write, n, room,
               [&](std::size_t part) { return inner_.pwrite(fd, buf, part, offset); });
}

ssize_t FaultyIo::write(int fd, const void* buf, std::size_t n) {
  // No offset is known here, so on a full disk every byte counts as growth.
  const std::size_t room = fault_.kind == Kind::disk_full ? 0 : n;
  return apply("write", Change::write, n, room, [&](std::size_t part) { return inner_.write(fd, buf, part); });
}

int FaultyIo::fstat(int fd, struct stat* st) {
  return static_cast<int>(apply("fstat", Change::none, 0, 0, [&](std::size_t) { return inner_.fstat(fd, st); }));
}

int FaultyIo::lstat(const char* name, struct stat* st) {
  return static_cast<int>(apply(std::string("lstat ") + name, Change::none, 0, 0,
                                [&](std::size_t) { return inner_.lstat(name, st); }));
}

int FaultyIo::stat(const char* name, struct stat* st) {
  return static_cast<int>(apply(std::string("stat ") + name, Change::none, 0, 0,
                                [&](std::size_t) { return inner_.stat(name, st); }));
}

int FaultyIo::fsync(int fd) {
  return static_cast<int>(apply("fsync", Change::other, 0, 0, [&](std::size_t) { return inner_.fsync(fd); }));
}

int FaultyIo::start_write_back(int fd, off_t offset, off_t n) {
  return static_cast<int>(apply("start_write_back", Change::none, 0, 0,
                                [&](std::size_t) { return inner_.start_write_back(fd, offset, n); }));
}

int FaultyIo::ftruncate(int fd, off_t length) {
  return static_cast<int>(
      apply("ftruncate", Change::other, 0, 0, [&](std::size_t) { return inner_.ftruncate(fd, length); }));
}

int FaultyIo::fchmod(int fd, mode_t mode) {
  return static_cast<int>(apply("fchmod", Change::none, 0, 0, [&](std::size_t) { return inner_.fchmod(fd, mode); }));
}

int FaultyIo::fchown(int fd, uid_t owner, gid_t group) {
  return static_cast<int>(
      apply("fchown", Change::none, 0, 0, [&](std::size_t) { return inner_.fchown(fd, owner, group); }));
}

int FaultyIo::close(int fd) {
  // Set by the lambda because `r` can't tell an injected failure from a real one, and a second
  // close might hit a descriptor number already reused.
  bool closed = false;
  const int r = static_cast<int>(apply("close", Change::none, 0, 0, [&](std::size_t) {
    closed = true;
    return inner_.close(fd);
  }));
  // A failed close still releases the descriptor, as close(2) does on Linux.
  if (!closed) {
    // The real close may overwrite the injected errno, which the caller must see.
    int saved = errno;
    inner_.close(fd);
    errno = saved;
  }
  return r;
}

int FaultyIo::rename(const char* from, const char* to) {
  return static_cast<int>(apply(std::string("rename ") + from + " " + to, Change::other, 0, 0,
                                [&](std::size_t) { return inner_.rename(from, to); }));
}

// Not counted among the changes, so unlinking does not shift a fault numbered by them.
int FaultyIo::unlink(const char* name) {
  return static_cast<int>(apply(std::string("unlink ") + name, Change::none, 0, 0,
                                [&](std::size_t) { return inner_.unlink(name); }));
}

int FaultyIo::sync_directory(const char* name) {
  return static_cast<int>(apply(std::string("sync_directory ") + name, Change::other, 0, 0,
                                [&](std::size_t) { return inner_.sync_directory(name); }));
}

ssize_t FaultyIo::readlink(const char* name, char* buf, std::size_t n) {
  return (apply(std::string("readlink ") + name, Change::none, n, n,
                                [&](std::size_t) { return inner_.readlink(name, buf, n); }));
}

int FaultyIo::flock(int fd, int operation) {
  return static_cast<int>(
      apply("flock", Change::none, 0, 0, [&](std::size_t) { return inner_.flock(fd, operation); }));
}

// Logged as "link" and counted among the changes.
int FaultyIo::link_open_file(int fd, const char* name) {
  return static_cast<int>(apply(std::string("link ") + name, Change::other, 0, 0,
                                [&](std::size_t) { return inner_.link_open_file(fd, name); }));
}

// When the fault fails this call, `names` is left as the caller passed it.
int FaultyIo::list_directory(const char* name, std::vector<std::string>& names) {
  return static_cast<int>(apply(std::string("list ") + name, Change::none, 0, 0,
                                [&](std::size_t) { return inner_.list_directory(name, names); }));
}

}  // namespace maillist::test
