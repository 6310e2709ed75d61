// The access rules.
#include "web/access.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace maillist::web {
namespace {

// Decides whether a request may use the server. An Access holds the token and the port.
// check_origin judges the names by which a request says where it is addressed and where it comes
// from, and check_token judges the secret it carries. Both return a Verdict: status 0 lets the
// request go on, and otherwise it holds the HTTP status and message to answer. The helpers here
// make the token and pick it out of a Cookie header.
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of `name` in a Cookie header, or empty.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the loop would never get past the last
    // pair.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' must follow the name directly: "maillist_token_8080=x" starts with
    // "maillist_token_80", but an '8' comes next, so it is no match for port 80.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return {};
}

bool is_read(const std::string& method) { return method == "GET" || method == "HEAD"; }

}  // namespace

std::string new_token() {
  std::array<std::uint8_t, 33> bytes{};  // a multiple of 3: no padding to leave off
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes for the token");
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top: 4D 61 6E gives 19, 22,
    // 5, 46, which is "TWFu". The 33 bytes thus become 44 characters.
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) token += kBase64Url[(v >> shift) & 63];
  }
  return token;
}

std::string cookie_name(int port) { return "maillist_token_" + std::to_string(port); }

bool Access::is_token(std::string_view candidate) const {
  if (candidate.size() != token_.size()) return false;
  unsigned diff = 0;
  // There is no early exit: a differing character leaves a bit set in diff, and the time taken
  // does not tell where the first mismatch is.
  for (std::size_t i = 0; i < candidate.size(); ++i) diff |= static_cast<unsigned char>(candidate[i] ^ token_[i]);
  return diff == 0;
}

Verdict Access::check_origin(const httplib::Request& req) const {
  const std::string port = ":" + std::to_string(port_);
  const std::string host = req.get_header_value("Host");
  // Exactly one Host is accepted, since a second could contradict the one read here. The port is
  // required, so a bare "localhost" gets 421.
  if (req.get_header_value_count("Host") != 1 ||
      (host != "127.0.0.1" + port && host != "localhost" + port && host != "[::1]" + port))
    return {421, "this server answers to 127.0.0.1" + port + ", localhost" + port + " and [::1]" + port + " only"};
  if (req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (req.get_header_value_count("Origin") != 1 ||
        (origin != "http://127.0.0.1" + port && origin != "http://localhost" + port && origin != "http://[::1]" + port))
      return {403, "requests from another site are refused"};
  }
  // A browser says where a request comes from; only this server's own page,
  // or the user's own address bar, may use it.
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    // "same-site" is refused too, because a page on another port of localhost counts as that.
    if (site != "same-origin" && site != "none") return {403, "requests from another site are refused"};
  }
  return {};
}

Verdict Access::check_token(const httplib::Request& req) const {
  constexpr std::string_view kBearer = "Bearer ";
  const std::string authorization = req.get_header_value("Authorization");
  // An Authorization header decides alone: if it is wrong, a good cookie does not help.
  if (!authorization.empty()) {
    if (authorization.compare(0, kBearer.size(), kBearer) == 0 && is_token(std::string_view(authorization).substr(kBearer.size())))
      return {};
    return {403, "the token is wrong"};
  }
  // This must stand before the cookie loop, or a cookie alone would permit a change.
  if (!is_read(req.method)) return {403, "a change needs the token in the Authorization header"};
  const std::string name = cookie_name(port_);
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i)
    if (is_token(cookie_value(req.get_header_value("Cookie", i), name))) return {};
  return {401, "open the address that maillist serve printed, with its token"};
}

}  // namespace maillist::web
