// Reading an input whole, a wait looking for the ending signals.
#include "core/store/whole_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/store/signal_hold.h"

namespace maillist {
namespace {

// Gathers input in rounds of poll, signal check and read: a blocked signal does not interrupt
// poll, so the timeout bounds how long one goes unseen.
constexpr int kSignalLookEvery = 200;  // milliseconds

}  // namespace

WholeInput read_whole(int fd, std::string& text) {
  char buf[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int r = ::poll(&ready, 1, kSignalLookEvery);
    if (r < 0 && errno != EINTR) return WholeInput::failed;
    // Comes before the result of poll is used, so input that keeps arriving cannot put a signal
    // off.
    if (pending_ending_signal()) return WholeInput::interrupted;
    if (r <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // With O_NONBLOCK a read may find nothing after all; that means another wait, not the end.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return WholeInput::failed;
    if (n == 0) return WholeInput::read;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

WholeInput read_whole(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return WholeInput::cannot_open;
  const WholeInput got = read_whole(fd, text);
  // close may overwrite the errno of a failed read.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return got;
}

}  // namespace maillist
