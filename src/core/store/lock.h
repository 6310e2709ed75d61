// One writer at a time on the data file.  Every change to a data file runs
// under an exclusive flock(2) on the data file itself; no lock file is made,
// so the folder holds the same files as without it.  A sort replaces the file
// by a rename, so a lock taken on the old inode would guard nothing: taking
// the lock opens the path, locks it, and checks that the path still names the
// inode it locked, opening and locking afresh when it does not.
//
// A lock is never held while the program waits for a key.  A caller that may
// wait for it says how long, and hears when the wait passes one second, so
// that the operator can be told who is being waited for.
//
// A FileStamp (inode, size, modification time) is what an instance knows of
// the file as it last read or wrote it: a view whose stamp no longer matches
// the file must not be written through.
//
//   FileLock lock;
//   LockWaiting waiting;
//   waiting.limit = std::chrono::seconds(30);
//   waiting.began = [] { std::fputs(kLockWaitingMessage, stderr); };
//   switch (lock_file(io, "MAILDAT", O_RDWR, LockKind::exclusive, waiting, lock)) {
//     case LockOutcome::locked:     ... write through lock.fd() ...; break;
//     case LockOutcome::timed_out:  ... "another maillist still holds it" ...
//     case LockOutcome::missing:    ... no such file (and no O_CREAT) ...
//     case LockOutcome::given_up:   ... `give_up` said stop (a signal) ...
//     case LockOutcome::cannot_open:
//     case LockOutcome::error:      ... errno tells why ...
//   }
//
// The lock goes with the descriptor: FileLock's destructor (or release())
// closes it, and that ends the lock.  To read and write through a DataFile,
// hand it over: data.adopt(io, std::move(lock)); closing the DataFile ends
// the lock, data.unlock() ends it and keeps the file open.  A whole rewrite
// (core/store/data_replace.h) keeps the DataFile open, so the lock is held until
// the rename is done.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/store/io.h"

namespace maillist {

// The words shown, on the screen's last row or on standard error, while an
// instance waits more than a second for the lock.
inline constexpr const char* kLockWaitingMessage = "Waiting for another maillist to finish with MAILDAT...";

// What an instance knows of the data file: which file it is and how it stood.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool same_file(const FileStamp& other) const { return device == other.device && inode == other.inode; }
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.same_file(b) && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

[[nodiscard]] FileStamp stamp_of(const struct stat& st);
// The stamp of an open file; false (errno set) when it cannot be asked.
[[nodiscard]] bool stamp_of(Io& io, int fd, FileStamp& stamp);

enum class LockKind { shared, exclusive };

enum class LockOutcome {
  locked,     // held; the path names the locked file
  timed_out,  // another holder kept it past the limit
  missing,    // the file does not exist (and the flags do not create it)
  given_up,     // `give_up` asked to stop waiting
  cannot_open,  // it is there but may not be opened so (EACCES, ...): errno says why
  error,        // it could not be asked or locked, or is no regular file: errno says why
};

inline constexpr std::chrono::milliseconds kWaitForever{-1};

struct LockWaiting {
  // How long to wait for another holder; kWaitForever, or 0 for one try.
  std::chrono::milliseconds limit = kWaitForever;
  // Called once when the lock has not come within a second.
  std::function<void()> began;
  // Called once when a wait that `began` ends, however it ends.
  std::function<void()> ended;
  // Asked between tries while waiting; true abandons the wait (given_up).
  std::function<bool()> give_up;
};

// A held lock and the descriptor it is held on.  Moves, never copies.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(FileLock&& other) noexcept { *this = std::move(other); }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Whether this open made the file (O_CREAT found none).
  bool created() const { return created_; }
  // The folder that holds the name it made, whose entry is not yet synced.
  const std::string& created_in() const { return created_in_; }
  // The stamp of the file as it stood when the lock was taken, or as last refreshed.
  const FileStamp& stamp() const { return stamp_; }
  // Takes the stamp afresh (after a write of one's own); false when it cannot be asked.
  [[nodiscard]] bool refresh_stamp();

  // Hands the descriptor, still locked, to the caller, who closes it to end
  // the lock.
  [[nodiscard]] int release_descriptor();
  // Ends the lock and closes the descriptor; false when the close failed.
  bool release();

 private:
  friend LockOutcome lock_file(Io&, const char*, int, LockKind, const LockWaiting&, FileLock&);
  Io* io_ = nullptr;
  int fd_ = -1;
  bool created_ = false;
  std::string created_in_;
  FileStamp stamp_;
};

// Opens `path` with `flags` (O_RDWR, O_RDONLY, ..., O_CREAT to make it with
// mode 0666 when missing) and takes the lock of `kind` on it, waiting as
// `waiting` says.  On `locked`, `lock` holds it; otherwise `lock` holds
// nothing and errno tells why for `cannot_open` and `error`.
[[nodiscard]] LockOutcome lock_file(Io& io, const char* path, int flags, LockKind kind, const LockWaiting& waiting,
                                    FileLock& lock);

}  // namespace maillist
