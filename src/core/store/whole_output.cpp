// Output files written to a fresh file and renamed over the old one.
#include "core/store/whole_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "core/store/fresh_file.h"

namespace maillist {
namespace {

// The directory that holds `name`, for syncing the rename.
std::string directory_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// How `target` is to be written: in place when it is, or a link names, a
// thing that is no plain file; else afresh, with the permission bits of the
// plain file it replaces.  False, errno set, when that cannot be told.
bool classify(Io& io, const std::string& target, bool& in_place, std::optional<mode_t>& mode) {
  in_place = false;
  mode.reset();
  struct stat st {};
  if (io.lstat(target.c_str(), &st) != 0) return errno == ENOENT;
  // A link to nothing is replaced like a link to a plain file.
  if (S_ISLNK(st.st_mode) && io.stat(target.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
  else in_place = true;
  return true;
}

}  // namespace

WholeOutput::~WholeOutput() { abandon(); }

bool WholeOutput::failed(int error) {
  if (error_ == 0) error_ = error;
  errno = error_;
  return false;
}

bool WholeOutput::open(const std::string& target) {
  abandon();
  target_ = target;
  error_ = 0;
  bool in_place = false;
  std::optional<mode_t> mode;
  if (!classify(io_, target, in_place, mode)) return false;
  // A device or a FIFO is written as it is: it is not made, emptied or removed.
  if (in_place) return out_.open(io_, target.c_str(), O_WRONLY | O_NOCTTY);
  // Held from before the fresh file exists until it is renamed or gone.
  hold_.emplace();
  if (!open_fresh_file(io_, target, mode, out_, fresh_)) {
    const int saved = errno;
    hold_.reset();
    errno = saved;
    return false;
  }
  return true;
}

bool WholeOutput::write(const void* bytes, std::size_t n) {
  if (error_ != 0) return failed(error_);
  if (!out_.is_open()) return failed(EBADF);
  if (!out_.write(static_cast<const std::uint8_t*>(bytes), n)) return failed(errno);
  return true;
}

bool WholeOutput::commit() {
  bool ok = error_ == 0 && out_.is_open();
  if (ok && !fresh_.empty() && !out_.sync()) ok = failed(errno);
  if (!out_.close() && ok) ok = failed(errno);
  if (ok && !fresh_.empty()) {
    if (io_.rename(fresh_.c_str(), target_.c_str()) != 0) {
      ok = failed(errno);
    } else {
      fresh_.clear();
      // The rename is made; a directory that will not sync leaves it made.
      if (io_.sync_directory(directory_of(target_).c_str()) != 0) ok = failed(errno);
    }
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
  if (!fresh_.empty()) io_.unlink(fresh_.c_str());
  fresh_.clear();
  errno = saved;
}

}  // namespace maillist
