// The files of a set put in place together, by way of the list beside them.
//
// The list is text, one file a line after its first:
//   maillist pages
//   = sheet-1.png                       a file of the set
//   > sheet-2.png<TAB>sheet-2.png.4711-1a2b3c   a fresh file to take its place
//   - sheet-9.png                       a file of the last run, to go
// Lines of the last two kinds stand in it only while a commit runs.
#include "core/store/file_set.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include "core/store/replace_file.h"
#include "core/store/paths.h"

namespace maillist {
namespace {

constexpr std::string_view kHeader = "maillist pages\n";
// A list longer than this is not one this program wrote.
constexpr std::size_t kLongestList = std::size_t{16} << 20;

bool read_small(Io& io, const std::string& name, std::string& text) {
  const int fd = io.open(name.c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = io.pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kLongestList) {
      errno = EINVAL;
      ok = false;
      break;
    }
  }
  const int saved = errno;
  io.close(fd);
  errno = saved;
  return ok;
}

bool plain_name(const std::string& name) {
  return !name.empty() && name.find_first_of("\t\n/") == std::string::npos;
}

}  // namespace

std::string FileSet::path(const std::string& name) const { return folder_ == "." ? name : folder_ + "/" + name; }

bool FileSet::begin() {
  folder_ = folder_of(manifest_);
  last_.clear();
  std::string text;
  if (!read_small(io_, manifest_, text)) return errno == ENOENT;
  if (text.compare(0, kHeader.size(), kHeader) != 0) {
    errno = EINVAL;
    return false;
  }
  std::vector<Entry> put;
  std::vector<std::string> remove;
  std::vector<Entry> set;
  std::size_t at = kHeader.size();
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || end - at < 3 || text[at + 1] != ' ') {
      errno = EINVAL;
      return false;
    }
    const char kind = text[at];
    const std::string line = text.substr(at + 2, end - at - 2);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    Entry e{line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)};
    if (!plain_name(e.name) || (kind == '>') != !e.fresh.empty() || (!e.fresh.empty() && !plain_name(e.fresh)) ||
        (kind != '=' && kind != '>' && kind != '-')) {
      errno = EINVAL;
      return false;
    }
    if (kind == '-') {
      remove.push_back(e.name);
      continue;
    }
    if (kind == '>') put.push_back(e);
    set.push_back({e.name, {}});
  }
  // A commit cut short: finished now, and the list made the set's alone.
  if (!put.empty() || !remove.empty()) {
    if (!carry_out(put, remove) || !write_list(set, {})) return false;
    removed_ = 0;
  }
  for (const Entry& e : set) {
    last_.push_back(e.name);
    remove_leftovers(io_, path(e.name));
  }
  return true;
}

bool FileSet::open(const std::string& name) {
  if (out_.is_open() && !close()) return false;
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!plain_name(base) || folder_of(name) != folder_) {
    errno = EINVAL;
    return false;
  }
  remove_leftovers(io_, path(base));
  std::string fresh;
  if (!open_fresh_file(io_, path(base), std::nullopt, out_, fresh)) return false;
  out_.write_behind();
  files_.push_back({base, folder_ == "." ? fresh : fresh.substr(folder_.size() + 1)});
  return true;
}

bool FileSet::write(const void* bytes, std::size_t n) {
  if (out_.write(static_cast<const std::uint8_t*>(bytes), n)) return true;
  if (!out_.is_open()) errno = EBADF;
  return false;
}

bool FileSet::close() {
  if (!out_.is_open()) return true;
  bool ok = !out_.failed() && out_.sync();
  int error = ok ? 0 : (out_.error() != 0 ? out_.error() : errno);
  if (!out_.close() && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) errno = error;
  return ok;
}

bool FileSet::write_list(const std::vector<Entry>& put, const std::vector<std::string>& remove) {
  std::string text(kHeader);
  for (const Entry& e : put) text += e.fresh.empty() ? "= " + e.name + "\n" : "> " + e.name + "\t" + e.fresh + "\n";
  for (const std::string& name : remove) text += "- " + name + "\n";
  ReplaceFile list(io_);
  return list.begin(manifest_, std::nullopt) && list.write(text.data(), text.size()) && list.commit();
}

bool FileSet::carry_out(const std::vector<Entry>& put, const std::vector<std::string>& remove) {
  struct stat st;
  for (const Entry& e : put) {
    // A fresh file gone was put in place before the run was cut short.
    if (io_.lstat(path(e.fresh).c_str(), &st) != 0) continue;
    if (io_.rename(path(e.fresh).c_str(), path(e.name).c_str()) != 0) return false;
  }
  for (const std::string& name : remove) {
    if (io_.unlink(path(name).c_str()) == 0) {
      ++removed_;
    } else if (errno != ENOENT) {
      return false;
    }
  }
  return io_.sync_directory(folder_.c_str()) == 0;
}

bool FileSet::commit() {
  if (!close()) {
    const int saved = errno;
    abandon();
    errno = saved;
    return false;
  }
  std::set<std::string> names;
  for (const Entry& e : files_) names.insert(e.name);
  std::vector<std::string> remove;
  for (const std::string& name : last_)
    if (!names.count(name)) remove.push_back(name);
  removed_ = 0;
  if (!write_list(files_, remove)) {
    const int saved = errno;
    abandon();
    errno = saved;
    return false;
  }
  // From here the list finishes the commit should this run be cut short.
  const bool done = carry_out(files_, remove);
  const int saved = errno;
  for (Entry& e : files_) e.fresh.clear();
  if (!done) {
    files_.clear();
    errno = saved;
    return false;
  }
  const bool listed = write_list(files_, {});
  last_.clear();
  for (const Entry& e : files_) last_.push_back(e.name);
  files_.clear();
  return listed;
}

void FileSet::abandon() {
  const int saved = errno;
  (void)out_.close();
  for (const Entry& e : files_)
    if (!e.fresh.empty()) io_.unlink(path(e.fresh).c_str());
  files_.clear();
  errno = saved;
}

}  // namespace maillist
