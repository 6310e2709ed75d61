// The sorted copy and the one-step replacement of the data file.
#include "core/sort/sorted_rewrite.h"

#include <cerrno>
#include <string_view>

#include "core/record/bytes.h"
#include "core/store/fresh_file.h"
#include "core/record/record.h"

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

std::optional<RewritePlan> plan_rewrite(Io& io) {
  RewritePlan plan;
  std::string path = kDataFileName;
  for (int hops = 0;; ++hops) {
    char target[4096];
    ssize_t got = io.readlink(path.c_str(), target, sizeof target);
    if (got < 0) {
      if (errno != EINVAL) return std::nullopt;  // EINVAL: not a link, the file itself
      break;
    }
    if (hops == kMaxLinks || static_cast<std::size_t>(got) >= sizeof target) return std::nullopt;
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
    // No name in another directory is ours to remove or to write through,
    // and two lists kept in one directory must not share a temporary file:
    // the copy gets a fresh name there, after the file it replaces.
    plan.directory = slash == 0 ? "/" : path.substr(0, slash);
    plan.temp = path + "." + kTempName;
    plan.fresh_name = true;
  }
  return plan;
}

DataFileRewrite::~DataFileRewrite() {
  if (!pending_) return;
  out_.close();
  io_.unlink(plan_.temp.c_str());
}

bool DataFileRewrite::begin(DataFile& data) {
  struct stat st {};
  bool measured = io_.fstat(data.handle(), &st) == 0;
  std::optional<RewritePlan> plan = measured ? plan_rewrite(io_) : std::nullopt;
  if (!plan) return false;
  plan_ = *plan;
  // The copy must end up with exactly the data file's bits, since it
  // becomes the data file.
  const mode_t mode = st.st_mode & 0777;
  if (plan_.fresh_name) {
    std::string made;
    if (!open_fresh_file(io_, plan_.temp, mode, out_, made)) return false;
    plan_.temp = std::move(made);
  } else {
    // A copy left by an interrupted rewrite goes; unlink never follows a
    // symbolic link, so the file such a link names is never touched, and
    // the copy is made where no file stands.
    io_.unlink(plan_.temp.c_str());
    if (!open_new_file(io_, plan_.temp, mode, out_)) return false;
  }
  // The copy is synced before the rename: its write-back may as well start
  // while it is being written.
  out_.write_behind();
  pending_ = true;
  return true;
}

RewriteResult DataFileRewrite::finish() {
  bool written = !out_.failed() && out_.sync();
  // Closed in every case; on the way to the rename its result counts too.
  written = out_.close() && written;
  pending_ = false;
  if (!written) error_ = out_.error() != 0 ? out_.error() : errno;
  if (written && io_.rename(plan_.temp.c_str(), plan_.target.c_str()) != 0) {
    error_ = errno;
    written = false;
  }
  if (!written) {
    io_.unlink(plan_.temp.c_str());
    errno = error_;
    return RewriteResult::cannot_write;
  }
  // The rename is done and the data file replaced, but until the directory
  // is synced a crash may bring the old one back: that is still worth telling.
  if (io_.sync_directory(plan_.directory.c_str()) != 0) {
    error_ = errno;
    return RewriteResult::cannot_write;
  }
  return RewriteResult::done;
}

RewriteResult replace_data_file(Io& io, DataFile& data, std::span<const std::uint8_t> records,
                                std::span<const std::size_t> order) {
  const std::size_t count = records.size() / kRecordSize;
  for (std::size_t index : order)
    if (index >= count) return RewriteResult::cannot_create;  // nothing to copy it from
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data)) return RewriteResult::cannot_create;
  for (std::size_t index : order)
    if (!rewrite.write(records.data() + index * kRecordSize)) break;
  return rewrite.finish();
}

RewriteResult replace_data_file(Io& io, DataFile& data, std::span<const std::uint8_t> records) {
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data)) return RewriteResult::cannot_create;
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize)
    if (!rewrite.write(records.data() + at)) break;
  return rewrite.finish();
}

RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work) {
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data)) return RewriteResult::cannot_create;
  // The records are gathered in key order from all over a large table:
  // asking for each one some keys ahead hides most of the wait for memory.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = work.keys.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) prefetch_record(work.records() + sort_key_index(work.keys[k + kAhead]) * kRecordSize);
    if (!rewrite.write(work.records() + sort_key_index(work.keys[k]) * kRecordSize)) break;
  }
  return rewrite.finish();
}

}  // namespace maillist
