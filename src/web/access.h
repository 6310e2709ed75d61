// Who may use the server: the rules that keep every other web site out.
// A request must name this server in its Host (127.0.0.1, localhost or
// [::1] with the server's port: a name that another site's DNS points here
// is refused, which stops DNS rebinding), carry no Origin but the server's
// own, and show the token: the cookie that visiting the printed URL set,
// or an Authorization header.  Anything but a read needs the header: a
// form or an image on another site can make the browser send the cookie,
// never a header.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace maillist::web {

// A fresh token: 32 random bytes in base64url without padding.
[[nodiscard]] std::string new_token();

// The name of the cookie that holds the token; it names the port, since a
// browser keeps one set of cookies for every port of a host.
[[nodiscard]] std::string cookie_name(int port);

struct Verdict {
  int status = 0;  // 0: the request may go on
  std::string message;
};

class Access {
 public:
  Access(std::string token, int port) : token_(std::move(token)), port_(port) {}
  const std::string& token() const { return token_; }
  int port() const { return port_; }

  // Host, Origin and the fetch's site: a request from anywhere but this server's own page is refused.
  [[nodiscard]] Verdict check_origin(const httplib::Request& req) const;
  // The token, by cookie or header; a change needs the header.
  [[nodiscard]] Verdict check_token(const httplib::Request& req) const;
  // Whether `candidate` is the token, compared in constant time.
  [[nodiscard]] bool is_token(std::string_view candidate) const;

 private:
  std::string token_;
  int port_;
};

}  // namespace maillist::web
