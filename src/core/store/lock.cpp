// Taking the data file's lock: open, lock, check the name, retry.
#include "core/store/lock.h"

#include "core/store/paths.h"

#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace maillist {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryEvery{10};
constexpr std::chrono::seconds kTellAfter{1};

// Opens the file itself: O_CREAT makes it only when no file is there, so
// that the caller can tell a file it made (whose name must be synced).
int open_file(Io& io, const char* path, int flags, bool& created, std::string& made_in) {
  created = false;
  const int plain = (flags & ~(O_CREAT | O_EXCL)) | O_NONBLOCK | O_NOCTTY;
  for (int tries = 0; tries < kCreateTries; ++tries) {
    int fd = io.open(path, plain);
    if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT)) return fd;
    // A link that names nothing is followed: the file is made where it points.
    const std::optional<std::string> made = creation_name(io, path);
    if (!made) return -1;
    fd = io.open(made->c_str(), plain | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      made_in = folder_of(*made);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EAGAIN;
  return -1;
}

void close_keeping_errno(Io& io, int fd) {
  int saved = errno;
  io.close(fd);
  errno = saved;
}

// Whether `path` still names the file open on `fd` (st): a rename over it
// since the open means the lock guards a file nobody will read again.
// 0: it does; 1: it does not; -1: it could not be told (errno set).
int names_other_file(Io& io, const char* path, const struct stat& st) {
  int probe = io.open(path, O_PATH);
  if (probe < 0) return errno == ENOENT ? 1 : -1;
  struct stat now;
  int r = io.fstat(probe, &now);
  close_keeping_errno(io, probe);
  if (r != 0) return -1;
  return now.st_dev == st.st_dev && now.st_ino == st.st_ino ? 0 : 1;
}

// Waits out another holder of the lock on `fd`; `told` carries whether the
// operator has been told across the retries of one lock_file call.
LockOutcome wait_for_lock(Io& io, int fd, int operation, const LockWaiting& waiting, Clock::time_point start,
                          bool& told) {
  for (;;) {
    if (io.flock(fd, operation | LOCK_NB) == 0) return LockOutcome::locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockOutcome::error;
    auto waited = Clock::now() - start;
    if (waiting.limit >= std::chrono::milliseconds::zero() && waited >= waiting.limit) return LockOutcome::timed_out;
    if (!told && waited >= kTellAfter) {
      told = true;
      if (waiting.began) waiting.began();
    }
    if (waiting.give_up && waiting.give_up()) return LockOutcome::given_up;
    auto pause = kRetryEvery;
    if (waiting.limit >= std::chrono::milliseconds::zero()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waiting.limit - waited);
      if (left < pause) pause = left + std::chrono::milliseconds(1);
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  return s;
}

bool stamp_of(Io& io, int fd, FileStamp& stamp) {
  struct stat st;
  if (io.fstat(fd, &st) != 0) return false;
  stamp = stamp_of(st);
  return true;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    io_ = other.io_;
    fd_ = std::exchange(other.fd_, -1);
    created_ = other.created_;
    created_in_ = std::move(other.created_in_);
    stamp_ = other.stamp_;
  }
  return *this;
}

bool FileLock::refresh_stamp() { return fd_ >= 0 && stamp_of(*io_, fd_, stamp_); }

int FileLock::release_descriptor() { return std::exchange(fd_, -1); }

bool FileLock::release() {
  if (fd_ < 0) return true;
  // Closing the only descriptor of the open file ends the lock.
  return io_->close(std::exchange(fd_, -1)) == 0;
}

LockOutcome lock_file(Io& io, const char* path, int flags, LockKind kind, const LockWaiting& waiting,
                      FileLock& lock) {
  lock.release();
  const int operation = kind == LockKind::exclusive ? LOCK_EX : LOCK_SH;
  const Clock::time_point start = Clock::now();
  bool told = false;
  auto finish = [&](LockOutcome outcome) {
    if (told && waiting.ended) {
      int saved = errno;
      waiting.ended();
      errno = saved;
    }
    return outcome;
  };
  for (;;) {
    bool created = false;
    std::string made_in;
    int fd = open_file(io, path, flags, created, made_in);
    if (fd < 0) return finish(errno == ENOENT ? LockOutcome::missing : LockOutcome::cannot_open);
    struct stat st;
    if (io.fstat(fd, &st) != 0) {
      close_keeping_errno(io, fd);
      return finish(LockOutcome::error);
    }
    if (!S_ISREG(st.st_mode)) {
      io.close(fd);
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return finish(LockOutcome::error);
    }
    LockOutcome got = wait_for_lock(io, fd, operation, waiting, start, told);
    if (got != LockOutcome::locked) {
      close_keeping_errno(io, fd);
      return finish(got);
    }
    // The stamp is taken under the lock: from here on only this holder changes the file.
    int moved = io.fstat(fd, &st) == 0 ? names_other_file(io, path, st) : -1;
    if (moved == 0) {
      lock.io_ = &io;
      lock.fd_ = fd;
      lock.created_ = created;
      lock.created_in_ = std::move(made_in);
      lock.stamp_ = stamp_of(st);
      return finish(LockOutcome::locked);
    }
    close_keeping_errno(io, fd);
    if (moved < 0) return finish(LockOutcome::error);
    // Replaced while this instance waited (a sort's rename): lock the new file.
  }
}

}  // namespace maillist
