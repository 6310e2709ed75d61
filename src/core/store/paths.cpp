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
    if (hops == kMaxLinks || static_cast<std::size_t>(got) >= sizeof target) return std::nullopt;
    const std::string_view link(target, static_cast<std::size_t>(got));
    const auto slash = path.rfind('/');
    if (link.empty() || link.front() == '/' || slash == std::string::npos)
      path = std::string(link);
    else
      path = path.substr(0, slash + 1) + std::string(link);
    path = plain_path(path);
  }
}

bool is_the_data_file(Io& io, const std::string& output, const std::string& data) {
  if (output == "-" || data == "-" || output.empty()) return false;
  struct stat out {};
  struct stat in {};
  const bool out_there = io.stat(output.c_str(), &out) == 0;
  const bool in_there = io.stat(data.c_str(), &in) == 0;
  if (out_there && in_there) return out.st_dev == in.st_dev && out.st_ino == in.st_ino;
  const std::optional<std::string> a = follow_links(io, output);
  const std::optional<std::string> b = follow_links(io, data);
  return !a || !b || *a == *b;
}

}  // namespace maillist
