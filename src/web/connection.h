// cpp-httplib's server with the bounds a page on the user's own machine
// needs, enforced before the library reads anything: the request line and
// each header line at most 8 KiB, at most 100 header lines (431), a body
// declared longer than 64 MiB refused with 413 and the connection closed
// before a byte of it is read, no chunked bodies (411), and a connection
// closed when a request does not arrive whole within 30 s or none comes
// for 30 s.  The header section is read here, a bounded buffer at a time,
// and then handed to the library together with the rest of the stream.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace maillist::web {

struct ConnectionLimits {
  std::size_t line_bytes = 8 * 1024;
  std::size_t header_lines = 100;
  std::size_t body_bytes = std::size_t{64} << 20;
  std::chrono::seconds patience{30};  // for a whole header section, each read of a body, an idle connection
  std::size_t requests_per_connection = 100;
};

// The headers every answer carries, the refusals written here included.
httplib::Headers common_headers();

class BoundedServer : public httplib::Server {
 public:
  // `stop_fd` becomes readable when the server is to stop: idle
  // connections are closed at once, and one in the middle of a request
  // answers it and then closes.
  BoundedServer(ConnectionLimits limits, int stop_fd, std::size_t workers);
  // Once bound: room for as many waiting connections as the system allows
  // (the library's own backlog is five).
  void widen_backlog();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  int stop_fd_;
};

}  // namespace maillist::web
