// Output files written to a new file that takes the old one's place.
#include "core/store/whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/store/replace_file.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

// How often a FIFO that has no reader yet is tried again.
constexpr std::chrono::milliseconds kReaderLookEvery{20};

// How `target` is to be written: in place when it is, or a link names, a
// thing that is no plain file; else afresh, with the permission bits, owner
// and group of the plain file it replaces.  False, errno set, when that
// cannot be told.
bool classify(Io& io, const std::string& target, bool& in_place, Inherited& like) {
  in_place = false;
  like = Inherited();
  struct stat st {};
  if (io.lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  // A link to nothing is replaced like a link to a plain file.
  if (S_ISLNK(st.st_mode) && io.stat(target.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) like = Inherited::from(st);
  else in_place = true;
  return true;
}

}  // namespace

WholeOutput::~WholeOutput() { abandon(); }

bool WholeOutput::open_in_place(const std::string& target) {
  // A FIFO without a reader refuses a non-blocking open (ENXIO): the open
  // is tried again until a reader comes, and an ending signal (which the
  // caller may hold) ends the wait, as the interrupted open it stands for.
  while (!out_.open(io_, target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK)) {
    if (errno != ENXIO) return false;
    if (pending_ending_signal()) {
      errno = EINTR;
      return false;
    }
    std::this_thread::sleep_for(kReaderLookEvery);
  }
  // Once open, writes wait for a slow reader as they would on any file.
  const int flags = io_.fcntl(out_.handle(), F_GETFL, 0);
  if (flags != -1 && io_.fcntl(out_.handle(), F_SETFL, flags & ~O_NONBLOCK) != -1) return true;
  const int saved = errno;
  (void)out_.close();
  errno = saved;
  return false;
}

bool WholeOutput::failed(int error) {
  if (error_ == 0) error_ = error;
  errno = error_;
  return false;
}

bool WholeOutput::open(const std::string& target) {
  abandon();
  error_ = 0;
  Inherited like;
  if (!classify(io_, target, in_place_, like)) return false;
  // A device or a FIFO is written as it is: it is not made, emptied or removed.
  if (in_place_) return open_in_place(target);
  // Held from before the new file exists until it is in place or gone.
  hold_.emplace();
  if (!file_.begin(target, like)) {
    const int saved = errno;
    hold_.reset();
    errno = saved;
    return false;
  }
  return true;
}

bool WholeOutput::write(const void* bytes, std::size_t n) {
  if (error_ != 0) return failed(error_);
  if (!is_open()) return failed(EBADF);
  const bool put = in_place_ ? out_.write(static_cast<const std::uint8_t*>(bytes), n) : file_.write(bytes, n);
  return put || failed(errno);
}

bool WholeOutput::commit() {
  bool ok = error_ == 0 && is_open();
  if (in_place_) {
    if (!out_.close() && ok) ok = failed(errno);
  } else if (ok && !file_.commit()) {
    ok = failed(errno);
  }
  if (!ok && error_ == 0) error_ = EBADF;
  abandon();
  hold_.reset();
  if (!ok) errno = error_;
  return ok;
}

void WholeOutput::abandon() {
  const int saved = errno;
  (void)out_.close();
  file_.abandon();
  errno = saved;
}

}  // namespace maillist
