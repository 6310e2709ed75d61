// maillist serve: the web page's server on the user's own machine.  It
// listens on loopback alone (127.0.0.1, and [::1] on the same port where
// the machine has IPv6), tells the address with a fresh token once it
// listens, and runs until SIGINT or SIGTERM, when the requests in flight
// are finished first.
#pragma once

#include <functional>
#include <string>

#include "core/record/record.h"
#include "core/store/io.h"

namespace maillist::web {

inline constexpr int kDefaultPort = 8463;

struct ServeOptions {
  int port = kDefaultPort;  // 0: a free one
  std::string data = kDataFileName;
};

struct ServeResult {
  enum class Outcome { stopped, port_in_use, cannot_listen };
  Outcome outcome = Outcome::stopped;
  std::string message;
};

// Serves the data file until an ending signal comes: SIGINT, SIGTERM,
// SIGHUP or SIGQUIT, blocked in every thread of the server and taken in
// the calling one (a signal ignored at start stays ignored).  `listening` is
// told the page's address, token and all, before the first request is
// taken.
[[nodiscard]] ServeResult serve(Io& io, const ServeOptions& options,
                                const std::function<void(const std::string& url)>& listening);

}  // namespace maillist::web
