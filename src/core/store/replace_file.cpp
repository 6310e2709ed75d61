// New files taking the place of old ones.
#include "core/store/replace_file.h"
#include "core/store/paths.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace maillist {
namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
// Names are tried until one is free; so many taken in a row means something
// else is wrong.
constexpr int kAttempts = 100;

// The mark of every name this program makes for a new file, and the
// length of the unique ending's hexadecimal part.
constexpr char kMark[] = ".maillist-new-";
constexpr std::size_t kMarkLength = sizeof kMark - 1;
constexpr std::size_t kUniqueDigits = 16;

std::string unique_ending(int attempt) {
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%ld-%016llx", kMark, static_cast<long>(getpid()),
                now + static_cast<unsigned long long>(attempt));
  return buf;
}

// The name within its folder.
std::string base_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The process id in an ending unique_ending made
// (".maillist-new-4711-0000a1b2c3d4e5f6"), or 0 for an ending of any other shape.
long process_of(const std::string& ending) {
  if (ending.size() <= kMarkLength || ending.compare(0, kMarkLength, kMark) != 0) return 0;
  std::size_t i = kMarkLength;
  long pid = 0;
  for (; i < ending.size() && std::isdigit(static_cast<unsigned char>(ending[i])); ++i) {
    pid = pid * 10 + (ending[i] - '0');
    if (pid > 1L << 30) return 0;
  }
  if (i == kMarkLength || ending[kMarkLength] == '0' || i >= ending.size() || ending[i] != '-') return 0;
  if (ending.size() - i - 1 != kUniqueDigits) return 0;
  for (++i; i < ending.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(ending[i])) || std::isupper(static_cast<unsigned char>(ending[i])))
      return 0;
  return pid;
}

}  // namespace

bool open_new_file(Io& io, const std::string& name, std::optional<mode_t> exact_mode, OutStream& out) {
  if (!out.open(io, name.c_str(), kNewFileFlags, exact_mode.value_or(0666))) return false;
  // The creation mode passes through the umask.
  if (!exact_mode || io.fchmod(out.handle(), *exact_mode) == 0) return true;
  int saved = errno;
  out.close();
  io.unlink(name.c_str());
  errno = saved;
  return false;
}

bool open_fresh_file(Io& io, const std::string& stem, std::optional<mode_t> exact_mode, OutStream& out,
                     std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = stem + unique_ending(attempt);
    if (open_new_file(io, candidate, exact_mode, out)) {
      name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

void remove_leftovers(Io& io, const std::string& target) {
  const std::string folder = folder_of(target);
  const std::string stem = base_of(target);
  std::vector<std::string> names;
  const int saved = errno;
  if (io.list_directory(folder.c_str(), names) != 0) {
    errno = saved;
    return;
  }
  for (const std::string& name : names) {
    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
    const long pid = process_of(name.substr(stem.size()));
    // Gone: no such process.  One that is running may be writing it still.
    if (pid <= 0 || pid == getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    // Only a plain file of this user's can be one this program made.
    const std::string path = folder == "." ? name : folder + "/" + name;
    struct stat st {};
    if (io.lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    io.unlink(path.c_str());
  }
  errno = saved;
}

bool ReplaceFile::open_unnamed(std::optional<mode_t> mode) {
  // An unnamed file is given its name through /proc (link_open_file):
  // without it (a chroot, a container that lacks it) it could never be put
  // in place, so the named file is used.
  if (::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return false;
  }
  if (!out_.open(io_, folder_.c_str(), O_TMPFILE | O_WRONLY | O_NOCTTY, mode.value_or(0666))) return false;
  if (mode && io_.fchmod(out_.handle(), *mode) != 0) {
    const int saved = errno;
    out_.close();
    errno = saved;
    return false;
  }
  unnamed_ = true;
  return true;
}

bool ReplaceFile::open_named(std::optional<mode_t> mode, const char* fixed_name) {
  if (fixed_name == nullptr) return open_fresh_file(io_, target_, mode, out_, name_);
  // A file left by an interrupted run goes; unlink never follows a
  // symbolic link, so the file such a link names is never touched, and the
  // new file is made where no file stands.
  io_.unlink(fixed_name);
  if (!open_new_file(io_, fixed_name, mode, out_)) return false;
  name_ = fixed_name;
  return true;
}

bool ReplaceFile::take_owner_and_group(const Inherited& like) {
  if (!like.owner && !like.group) return true;
  struct stat st {};
  if (io_.fstat(out_.handle(), &st) != 0) return false;
  const uid_t owner = like.owner.value_or(st.st_uid);
  const gid_t group = like.group.value_or(st.st_gid);
  if (st.st_uid == owner && st.st_gid == group) return true;
  // Only root may give a file away; anyone may give one of his own a group
  // he is in.  The owner is kept where it can be, the group always.
  if (io_.fchown(out_.handle(), owner, group) == 0) return true;
  if (st.st_gid == group) return true;
  if (io_.fchown(out_.handle(), static_cast<uid_t>(-1), group) == 0) return true;
  unkept_group_ = group;
  return false;
}

bool ReplaceFile::begin(const std::string& target, const Inherited& like, const char* fixed_name) {
  abandon();
  target_ = target;
  folder_ = folder_of(target);
  unnamed_ = false;
  unkept_group_.reset();
  // Files a killed run left beside the target under its name go first.
  if (fixed_name == nullptr) remove_leftovers(io_, target_);
  bool opened = fixed_name == nullptr && open_unnamed(like.mode);
  // A file system without unnamed files says so in one of these ways.
  if (!opened && (fixed_name != nullptr || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    opened = open_named(like.mode, fixed_name);
  if (!opened) return false;
  if (!take_owner_and_group(like)) {
    abandon();
    return false;
  }
  // The file is synced before it takes the old one's place: its write-back
  // may as well start while it is being written.
  out_.write_behind();
  return true;
}

bool ReplaceFile::write(const void* bytes, std::size_t n) {
  if (out_.write(static_cast<const std::uint8_t*>(bytes), n)) return true;
  if (!out_.is_open()) errno = EBADF;
  return false;
}

bool ReplaceFile::give_name() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = target_ + unique_ending(attempt);
    if (io_.link_open_file(out_.handle(), candidate.c_str()) == 0) {
      name_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool ReplaceFile::commit(const std::function<bool()>& still_wanted) {
  if (!out_.is_open()) {
    errno = EBADF;
    return false;
  }
  bool ok = !out_.failed() && out_.sync();
  // An unnamed file is named while it is open, the moment before the rename.
  if (ok && unnamed_) ok = give_name();
  int error = errno;
  // Closed in every case; on the way to the rename its result counts too.
  if (!out_.close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok && still_wanted && !still_wanted()) {
    ok = false;
    error = errno;
  }
  if (ok && io_.rename(name_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    abandon();
    errno = error;
    return false;
  }
  name_.clear();
  // The rename is made, but until the folder is synced a crash may bring
  // the old file back: that is still worth telling.
  return io_.sync_directory(folder_.c_str()) == 0;
}

void ReplaceFile::abandon() {
  const int saved = errno;
  (void)out_.close();
  if (!name_.empty()) io_.unlink(name_.c_str());
  name_.clear();
  errno = saved;
}

std::string group_name(gid_t group) {
  std::vector<char> buf(4096);
  struct group entry {};
  struct group* found = nullptr;
  while (::getgrgid_r(group, &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found ? std::string(found->gr_name) : std::to_string(group);
}

}  // namespace maillist
