// The server as a child process, and the plain HTTP client.
#include "support/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#include "support/e2e.h"

namespace maillist::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the server as a child process, learns its port and token from the first line it prints,
// and talks to it over plain sockets. The constructor must have parsed that line before requests
// make sense; each request is then built as text and sent on a fresh connection. The exit status
// is kept once the child is reaped, and waiting, stopping, reading errors and destruction all
// consult it. Reads from the child's pipes append to a string up to a deadline, and report end of
// file, error and timeout alike as false.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

// The unsigned char matters: tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      // High half first, then low: a blank (0x20) becomes %20. The unsigned type keeps bytes above
      // 127 from giving a negative index.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

HttpResponse http_raw(int port, const std::string& request, std::chrono::milliseconds wait, bool ipv6) {
  HttpResponse r;
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return r;
  int ok = -1;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (ok != 0) {
    ::close(fd);
    return r;
  }
  // Bounds the exchange as a whole, not each read; the connect above is not counted.
  const Clock::time_point deadline = Clock::now() + wait;
  // The request goes out while the answer is read: a server that answers
  // before it has read everything (413) must not block the writer.
  std::size_t sent = 0;
  std::string in;
  bool done_sending = request.empty();
  std::size_t header_end = std::string::npos;
  std::size_t length = std::string::npos;
  while (Clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (done_sending ? 0 : POLLOUT)), 0};
    // Short slices bring the loop back to its deadline test even when the socket stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & POLLIN) {
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      // Searches everything received so far, so a blank line split between two reads is found;
      // once it is found, the header is not parsed again.
      if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
        const std::string head = lower(in.substr(0, header_end));
        const std::size_t at = head.find("\r\ncontent-length:");
        // 17 is the length of the search text, line break and colon included; stoul skips the
        // blank after it.
        if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
      }
      // With header_end 100 and length 12 the answer is complete at 116 bytes. Without a
      // Content-Length, reading goes on until the server closes or time runs out.
      if (header_end != std::string::npos && length != std::string::npos && in.size() >= header_end + 4 + length)
        break;
    } else if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, request.data() + sent, std::min<std::size_t>(request.size() - sent, 1 << 16),
                               MSG_NOSIGNAL);
      // A failed send ends only the sending: the loop still reads an answer the server may have
      // given early. MSG_NOSIGNAL makes a closed connection such a failure instead of a SIGPIPE.
      if (n <= 0) done_sending = true;
      else sent += static_cast<std::size_t>(n);
      if (sent == request.size()) done_sending = true;
    } else if (p.revents & (POLLERR | POLLHUP)) {
      break;
    }
  }
  ::close(fd);
  if (header_end == std::string::npos) return r;
  std::string head = in.substr(0, header_end);
  // "HTTP/1.1 200" is 12 characters, with the code at offset 9; anything shorter leaves status 0.
  if (head.size() < 12) return r;
  r.status = std::stoi(head.substr(9, 3));
  std::size_t line = head.find("\r\n");
  // `line` stands on the line break before each header; the last header has none after it, so it
  // runs to the end of head.
  while (line != std::string::npos) {
    const std::size_t next = head.find("\r\n", line + 2);
    const std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace(lower(h.substr(0, colon)), value);
    }
    line = next;
  }
  r.body = in.substr(header_end + 4);
  // Drops bytes past the announced length; the min keeps a body cut short from being padded with
  // zero bytes.
  if (length != std::string::npos) r.body.resize(std::min(r.body.size(), length));
  return r;
}

ServeProcess::ServeProcess(const std::string& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the server; the copies dup2 makes on 1 and
  // 2 lack the flag and survive.
  if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    // Set after the fork, so the test's own environment is untouched. An entry without "=" ends
    // the child with 126.
    for (const std::string& setting : env) {
      const std::size_t eq = setting.find('=');
      if (eq == std::string::npos || ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1) != 0)
        _exit(126);
    }
    std::vector<std::string> all = {kBinary, "serve"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  std::string text;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos && read_some(out_, text, deadline)) {
  }
  const std::size_t end = text.find('\n');
  // Returns instead of throwing: port_ stays 0, so started() is false, and the destructor still
  // runs to end the child.
  if (end == std::string::npos) return;
  url_ = text.substr(0, end);
  const std::size_t colon = url_.find(':', 7), slash = url_.find('/', 7), eq = url_.find("?token=");
  if (colon == std::string::npos || slash == std::string::npos || eq == std::string::npos) return;
  port_ = std::stoi(url_.substr(colon + 1, slash - colon - 1));
  token_ = url_.substr(eq + 7);
}

ServeProcess::~ServeProcess() {
  if (status_ < 0 && pid_ > 0) stop(SIGKILL);
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::string ServeProcess::err() {
  // Each read gets a fresh limit: 10 ms while the server is not known to have ended, so a quiet
  // one does not hold the test up, and a second once it has been reaped.
  while (read_some(err_, err_text_, Clock::now() + std::chrono::milliseconds(status_ >= 0 ? 1000 : 10))) {
  }
  return err_text_;
}

int ServeProcess::wait(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Never negative, so -1 can go on meaning "not reaped yet".
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ServeProcess::stop(int signal, std::chrono::milliseconds limit) {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (status_ >= 0) return status_;
  ::kill(pid_, signal);
  const int st = wait(limit);
  // The server outlived the limit: it is killed and reaped, yet the caller still gets -1, while
  // status_ keeps 137 for later calls.
  if (st < 0) {
    ::kill(pid_, SIGKILL);
    (void)wait(std::chrono::seconds(10));
  }
  return st;
}

HttpResponse ServeProcess::request(const std::string& method, const std::string& target, const std::string& body,
                                   const std::string& extra, bool token) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  if (token) text += "Authorization: Bearer " + token_ + "\r\n";
  text += extra;
  // A POST or PUT with an empty body still announces a length of 0.
  if (!body.empty() || method == "POST" || method == "PUT")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Asking the server to close lets an answer without a Content-Length end at the close, not at
  // the deadline.
  text += "Connection: close\r\n\r\n" + body;
  return http_raw(port_, text);
}

}  // namespace maillist::test
