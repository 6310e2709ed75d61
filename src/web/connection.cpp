// The bounded connection loop under cpp-httplib.
#include "web/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/interchange/text_encoding.h"

namespace maillist::web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPolicy =
    "default-src 'self'; frame-ancestors 'none'; img-src 'self' blob:; base-uri 'none'; form-action 'self'";

enum class Wait { ready, timed_out, stopping, failed };

// Waits until `fd` can be read or written (`events`), the deadline passes
// or the stop descriptor fires.
Wait wait_for(int fd, short events, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::timed_out;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::failed;
    if (n == 0) continue;
    if (fds[0].revents != 0) return Wait::ready;
    return Wait::stopping;
  }
}

// The socket, read through a buffer that holds what the header check read
// ahead; the library reads the request from it as from the socket.
class BufferedSocket : public httplib::Stream {
 public:
  BufferedSocket(int fd, std::chrono::seconds patience) : fd_(fd), patience_(patience) {}

  bool is_readable() const override {
    return pos_ < buffer_.size() || wait_for(fd_, POLLIN, -1, Clock::now() + patience_) == Wait::ready;
  }
  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, -1, Clock::now() + patience_) == Wait::ready;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < buffer_.size()) {
      const std::size_t n = std::min(size, buffer_.size() - pos_);
      std::memcpy(ptr, buffer_.data() + pos_, n);
      pos_ += n;
      if (pos_ == buffer_.size()) buffer_.clear(), pos_ = 0;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    for (;;) {
      const ssize_t got = ::recv(fd_, ptr, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t put = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      return put;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return fd_; }

  // Reads on until the buffer holds a whole header section (true), checking
  // its lines as they come; `refusal` is the status to answer otherwise (0:
  // the peer left or the server stops, and nothing is answered).
  bool read_header_section(const ConnectionLimits& limits, int stop_fd, int& refusal, std::size_t& declared_body,
                           bool& chunked);

 private:
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = local ? ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = 0;
    if (r != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  int fd_;
  std::chrono::seconds patience_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

bool header_named(std::string_view line, std::string_view name, std::string_view& value) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  if (!ascii_iequals(line.substr(0, name.size()), name)) return false;
  value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return true;
}

bool BufferedSocket::read_header_section(const ConnectionLimits& limits, int stop_fd, int& refusal,
                                         std::size_t& declared_body, bool& chunked) {
  refusal = 0;
  declared_body = 0;
  chunked = false;
  // Blank lines before a request are skipped, as RFC 9112 allows.
  std::size_t scanned = pos_;  // where the next unchecked line begins
  std::size_t lines = 0;
  Clock::time_point deadline = Clock::now() + limits.patience;
  bool begun = false;
  for (;;) {
    // Check every whole line in the buffer.
    for (;;) {
      const std::size_t end = buffer_.find('\n', scanned);
      const std::size_t limit = limits.line_bytes + 2;
      if (end == std::string::npos) {
        if (buffer_.size() - scanned > limit) {
          refusal = lines == 0 ? 414 : 431;
          return false;
        }
        break;
      }
      std::string_view line(buffer_.data() + scanned, end - scanned);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > limits.line_bytes) {
        refusal = lines == 0 ? 414 : 431;
        return false;
      }
      scanned = end + 1;
      if (line.empty()) {
        if (lines == 0) {
          pos_ = scanned;  // a blank line before the request
          continue;
        }
        return true;
      }
      if (lines > limits.header_lines) {
        refusal = 431;
        return false;
      }
      ++lines;
      std::string_view value;
      if (header_named(line, "Content-Length", value)) {
        std::size_t n = 0;
        const bool digits = !value.empty() && value.size() <= 19 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) {
          refusal = 400;
          return false;
        }
        for (char c : value) n = n * 10 + static_cast<std::size_t>(c - '0');
        if (n > limits.body_bytes) {
          refusal = 413;
          return false;
        }
        declared_body = n;
      }
      if (header_named(line, "Transfer-Encoding", value)) chunked = true;
    }
    if (!begun && pos_ < buffer_.size()) {
      // The request has begun: from here it must come whole in time.
      begun = true;
      deadline = Clock::now() + limits.patience;
    }
    // A request begun is read to its end, stopping or not.
    const Wait w = wait_for(fd_, POLLIN, begun ? -1 : stop_fd, deadline);
    if (w == Wait::stopping) return false;
    if (w != Wait::ready) {
      refusal = begun ? 408 : 0;
      return false;
    }
    char piece[16 * 1024];
    const ssize_t got = ::recv(fd_, piece, sizeof piece, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (pos_ > 0 && pos_ == buffer_.size()) {
      buffer_.clear();
      scanned -= pos_;
      pos_ = 0;
    }
    buffer_.append(piece, static_cast<std::size_t>(got));
  }
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// An answer written here, without the library: the connection closes after it.
void refuse(BufferedSocket& socket, int status) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : common_headers()) text += name + ": " + value + "\r\n";
  const std::string body = std::string(reason(status)) + "\n";
  text += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = socket.write(text.data() + done, text.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

httplib::Headers common_headers() {
  return {
      {"Content-Security-Policy", kPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
  };
}

BoundedServer::BoundedServer(ConnectionLimits limits, int stop_fd, std::size_t workers)
    : limits_(limits), stop_fd_(stop_fd) {
  // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which
  // would let another program listen on the same port beside this one.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_default_headers(common_headers());
  // An answer's headers and body go out at once, never held back for an ACK.
  set_tcp_nodelay(true);
  set_payload_max_length(limits.body_bytes);
  set_read_timeout(limits.patience);
  set_write_timeout(limits.patience);
  set_keep_alive_timeout(limits.patience.count());
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

void BoundedServer::widen_backlog() {
  // listen() again on a listening socket only changes its backlog.
  if (svr_sock_ != INVALID_SOCKET) (void)::listen(svr_sock_, SOMAXCONN);
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  BufferedSocket stream(sock, limits_.patience);
  for (std::size_t served = 0; served < limits_.requests_per_connection; ++served) {
    int refusal = 0;
    std::size_t body = 0;
    bool chunked = false;
    if (!stream.read_header_section(limits_, stop_fd_, refusal, body, chunked)) {
      if (refusal != 0) refuse(stream, refusal);
      break;
    }
    if (chunked) {
      refuse(stream, 411);
      break;
    }
    pollfd stop{stop_fd_, POLLIN, 0};
    const bool stopping = ::poll(&stop, 1, 0) > 0;
    const bool last = stopping || served + 1 == limits_.requests_per_connection;
    bool closed = false;
    const bool ok = process_request(stream, last, closed, [](httplib::Request&) {});
    if (!ok || closed || last) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace maillist::web
