// Following names to the files they lead to.
#include "core/store/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace maillist {
namespace {

// As the kernel does, give up on a chain of links this long: it loops.
constexpr int kMaxLinks = 40;

}  // namespace

// The doubled slashes go first: taking "./" off ".//a" before that would leave "/a", a name at the
// root. A bare "./" is kept, since only a longer name loses its front, so this step never leaves
// an empty name.
std::string plain_path(const std::string& path) {
  std::string p;
  for (char c : path)
    if (!(c == '/' && !p.empty() && p.back() == '/')) p += c;
  while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
  return p;
}

std::optional<std::string> follow_links(Io& io, const std::string& start) {
  std::string path = plain_path(start);
  for (int hops = 0;; ++hops) {
    char target[4096];
    const ssize_t got = io.readlink(path.c_str(), target, sizeof target);
    if (got < 0) {
      // EINVAL: no link, the file itself; ENOENT: nothing there (yet).
      if (errno == EINVAL || errno == ENOENT) return path;
      return std::nullopt;
    }
    // Forty links are followed and a forty-first is refused. readlink cuts a long target without
    // saying so, so an answer that fills the buffer may be incomplete and is not followed.
    if (hops == kMaxLinks || static_cast<std::size_t>(got) >= sizeof target) return std::nullopt;
    const std::string_view link(target, static_cast<std::size_t>(got));
    const auto slash = path.rfind('/');
    // From "lists/now", a link to "../old/a" gives "lists/../old/a". The ".." stays for the kernel
    // to resolve, as "lists" may itself be a link.
    if (link.empty() || link.front() == '/' || slash == std::string::npos)
      path = std::string(link);
    else
      path = path.substr(0, slash + 1) + std::string(link);
    path = plain_path(path);
  }
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::optional<std::string> creation_name(Io& io, const std::string& path) {
  struct stat st {};
  if (io.lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::optional<std::string> end = follow_links(io, path);
  // The hop limit and the length check in follow_links set no errno, so one is set here for every
  // chain that fails.
  if (!end) errno = ELOOP;
  return end;
}

FileKind kind_of(Io& io, const std::string& path) {
  struct stat st {};
  if (io.stat(path.c_str(), &st) != 0) return FileKind::unknown;
  if (S_ISREG(st.st_mode)) return FileKind::plain;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISFIFO(st.st_mode)) return FileKind::fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::device;
  return FileKind::other;
}

std::string kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::plain:
    case FileKind::unknown: return {};
    case FileKind::directory: return "is a directory";
    case FileKind::fifo: return "is a FIFO";
    case FileKind::device: return "is a device";
    case FileKind::other: return "is no plain file";
  }
  return {};
}

bool is_the_data_file(Io& io, const std::string& output, const std::string& data) {
  if (output == "-" || data == "-" || output.empty()) return false;
  struct stat out {};
  struct stat in {};
  const bool out_there = io.stat(output.c_str(), &out) == 0;
  const bool in_there = io.stat(data.c_str(), &in) == 0;
  if (out_there && in_there) return out.st_dev == in.st_dev && out.st_ino == in.st_ino;
  // With either file missing there are no two inodes to compare, so the names decide: output
  // "./list.dat" and data "list.dat" both come out as "list.dat" and count as one file.
  const std::optional<std::string> a = follow_links(io, output);
  const std::optional<std::string> b = follow_links(io, data);
  return !a || !b || *a == *b;
}

}  // namespace maillist
