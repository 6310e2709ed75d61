// `maillist serve` as a child process for the end-to-end tests, and a
// plain HTTP/1.1 client over a socket of its own, so that a test can send
// exactly the bytes it means (a foreign Host, a header too many, a body
// announced and never sent).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace maillist::test {

struct HttpResponse {
  int status = 0;  // 0: no answer (the connection closed first, or the deadline passed)
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The text with every byte but letters and digits as %XX, for a query.
std::string url_encoded(const std::string& text);

// Sends `request` as it is to 127.0.0.1:port (or [::1] when `ipv6`) and
// reads one answer, waiting at most `deadline`.
HttpResponse http_raw(int port, const std::string& request,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20), bool ipv6 = false);

class ServeProcess {
 public:
  // Starts `maillist serve ARGS` in `dir`, with `env` (NAME=VALUE) added to
  // its environment, and waits for its first line.
  ServeProcess(const std::string& dir, const std::vector<std::string>& args = {"--port", "0"},
               const std::vector<std::string>& env = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  int pid() const { return pid_; }
  // What it wrote on standard error so far (all of it once it has ended).
  std::string err();
  // Sends `signal` and waits for the end; the exit status, or -1 on timeout.
  int stop(int signal = 15, std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Waits for the end without a signal.
  int wait(std::chrono::milliseconds deadline);

  // A request with the Host this server answers to and, when `token`, the
  // Authorization header; `extra` is more header lines, each ending CR LF.
  HttpResponse request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::string& extra = "", bool token = true);

 private:
  int pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string url_, token_, err_text_;
  int port_ = 0;
  int status_ = -1;
};

}  // namespace maillist::test
