// The sorted copy and the one-step replacement of the data file.
#include "sort/sorted_rewrite.h"

#include <cerrno>
#include <string_view>

#include "program.h"

namespace maillist {
namespace {

constexpr const char* kTempName = "temp";
// As the kernel does, give up on a chain of links this long: it loops.
constexpr int kMaxLinks = 40;

// "./x" names x in the current directory; strip it so the test below sees it.
std::string without_dot_prefix(std::string path) {
  while (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

}  // namespace

bool plan_rewrite(Io& io, RewritePlan& plan) {
  std::string path = kDataFileName;
  for (int hops = 0;; ++hops) {
    char target[4096];
    ssize_t got = io.readlink(path.c_str(), target, sizeof target);
    if (got < 0) {
      if (errno != EINVAL) return false;  // EINVAL: not a link, the file itself
      break;
    }
    if (hops == kMaxLinks || static_cast<std::size_t>(got) >= sizeof target) return false;
    std::string_view link(target, static_cast<std::size_t>(got));
    auto slash = path.rfind('/');
    if (link.empty() || link.front() == '/' || slash == std::string::npos)
      path = std::string(link);
    else
      path = path.substr(0, slash + 1) + std::string(link);
    path = without_dot_prefix(path);
  }
  plan.target = path;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    // The current directory: the one temporary name this program claims there.
    plan.directory = ".";
    plan.temp = kTempName;
  } else {
    // Another directory's "temp" is not ours to remove, and two lists kept
    // in one directory must not share a temporary file: name it after the
    // file it replaces.
    plan.directory = slash == 0 ? "/" : path.substr(0, slash);
    plan.temp = path + "." + kTempName;
  }
  return true;
}

bool open_sort_temp(Program& p, const RewritePlan& plan, mode_t mode) {
  // A copy left by an interrupted sort goes; unlink never follows a
  // symbolic link, so the file such a link names is never touched.
  p.io.unlink(plan.temp.c_str());
  OutStream& out = p.aux_stream;
  if (!out.open(p.io, plan.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode)) return false;
  // The creation mode passes through the umask; the copy must end up with
  // exactly the data file's bits, since it becomes the data file.
  if (p.io.fchmod(out.handle(), mode) == 0) return true;
  out.close();
  p.io.unlink(plan.temp.c_str());
  return false;
}

RewriteResult write_sorted_file(Program& p, const SortWork& work) {
  struct stat st {};
  bool measured = p.io.fstat(p.data_stream.handle(), &st) == 0;
  // Only read from, so a failed close cannot cost a byte; the descriptor is
  // released either way and no later action sees the replaced file.
  p.data_stream.close();
  RewritePlan plan;
  if (!measured || !plan_rewrite(p.io, plan) || !open_sort_temp(p, plan, st.st_mode & 0777))
    return RewriteResult::cannot_create;

  OutStream& out = p.aux_stream;
  bool written = true;
  // The records are gathered in key order from all over a large table:
  // asking for each one some keys ahead hides most of the wait for memory.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = work.keys.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) {
      const std::uint8_t* later = work.records.get() + sort_key_index(work.keys[k + kAhead]) * kRecordSize;
      __builtin_prefetch(later);
      __builtin_prefetch(later + 64);
    }
    p.current_offset = sort_key_index(work.keys[k]) * kRecordSize;
    if (!out.write(work.records.get() + p.current_offset, kRecordSize)) {
      written = false;
      break;
    }
  }
  written = written && out.sync();
  // Closed in every case; on the way to the rename its result counts too.
  written = out.close() && written;
  if (!written || p.io.rename(plan.temp.c_str(), plan.target.c_str()) != 0) {
    p.io.unlink(plan.temp.c_str());
    return RewriteResult::cannot_write;
  }
  // The rename is done and the data file sorted, but until the directory is
  // synced a crash may bring the old one back: that is still worth telling.
  if (p.io.sync_directory(plan.directory.c_str()) != 0) return RewriteResult::cannot_write;
  return RewriteResult::done;
}

}  // namespace maillist
