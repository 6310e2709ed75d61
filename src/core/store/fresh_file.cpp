// Fresh files beside the files they replace.
#include "core/store/fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace maillist {
namespace {

constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
// Names are tried until one is free; so many taken in a row means something
// else is wrong.
constexpr int kAttempts = 100;

std::string unique_suffix(int attempt) {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  char buf[64];
  std::snprintf(buf, sizeof buf, ".%ld-%llx%x", static_cast<long>(getpid()), static_cast<unsigned long long>(now),
                static_cast<unsigned>(attempt));
  return buf;
}

}  // namespace

bool open_new_file(Io& io, const std::string& name, std::optional<mode_t> exact_mode, OutStream& out) {
  if (!out.open(io, name.c_str(), kFlags, exact_mode.value_or(0666))) return false;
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
    std::string candidate = stem + unique_suffix(attempt);
    if (open_new_file(io, candidate, exact_mode, out)) {
      name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace maillist
