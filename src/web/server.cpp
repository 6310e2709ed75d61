// The server: two listeners on loopback, the access rules before every
// route, and the ending signals taken in one thread.
#include "web/server.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "core/store/signal_hold.h"
#include "web/connection.h"
#include "web/context.h"
#include "web/import_api.h"
#include "web/labels_api.h"
#include "web/list_api.h"
#include "web/page_routes.h"
#include "web/records_api.h"

namespace maillist::web {
namespace {

constexpr std::size_t kWorkers = 8;

// Whether this machine can listen on [::1].
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The checks every request passes before its route: where it comes from,
// then its token; the address with the token trades it for the cookie.
httplib::Server::HandlerResponse admit(const Access& access, const httplib::Request& req, httplib::Response& res) {
  using Handled = httplib::Server::HandlerResponse;
  Verdict verdict = access.check_origin(req);
  if (verdict.status == 0 && req.path == "/" && req.has_param("token") && (req.method == "GET" || req.method == "HEAD")) {
    if (!access.is_token(req.get_param_value("token"))) {
      verdict = {403, "the token is wrong"};
    } else {
      res.status = 303;
      res.set_header("Location", "/");
      res.set_header("Set-Cookie",
                     cookie_name(access.port()) + "=" + access.token() + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_content("", "text/plain");
      return Handled::Handled;
    }
  }
  if (verdict.status == 0) verdict = access.check_token(req);
  if (verdict.status == 0) return Handled::Unhandled;
  send_error(res, verdict.status, verdict.message);
  return Handled::Handled;
}

void install(BoundedServer& server, Context& context) {
  server.set_pre_routing_handler(
      [&context](const httplib::Request& req, httplib::Response& res) { return admit(context.access, req, res); });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) send_error(res, res.status, res.status == 404 ? "not found" : "the request was refused");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_error(res, 500, "the server failed to answer");
  });
  add_record_routes(server, context);
  add_list_routes(server, context);
  add_labels_routes(server, context);
  add_import_routes(server, context);
  add_page_routes(server, context);
}

}  // namespace

ServeResult serve(Io& io, const ServeOptions& options, const std::function<void(const std::string& url)>& listening) {
  using Outcome = ServeResult::Outcome;
  // The ending signals are blocked before any thread of the server begins,
  // so that every thread inherits the block; they are taken in this one
  // alone, and the mask is given back at the end.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  struct Unblock {
    sigset_t mask;
    ~Unblock() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } unblock{before};
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return {Outcome::cannot_listen, "cannot make the stop event"};
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_stop{stop_fd};

  ConnectionLimits limits;
  const bool ipv6 = has_ipv6_loopback();
  std::unique_ptr<BoundedServer> v4, v6;
  int port = options.port;
  // A free port is one free on both loopback addresses: a few tries.
  for (int attempt = 0;; ++attempt) {
    v4 = std::make_unique<BoundedServer>(limits, stop_fd, kWorkers);
    v6 = ipv6 ? std::make_unique<BoundedServer>(limits, stop_fd, kWorkers) : nullptr;
    if (options.port == 0) {
      port = v4->bind_to_any_port("127.0.0.1");
      if (port <= 0) return {Outcome::cannot_listen, "cannot listen on 127.0.0.1"};
    } else if (!v4->bind_to_port("127.0.0.1", port)) {
      return {Outcome::port_in_use, "cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is in use"};
    }
    if (!v6 || v6->bind_to_port("::1", port)) break;
    if (options.port != 0 || attempt == 10)
      return {Outcome::port_in_use, "cannot listen on [::1]:" + std::to_string(port) + ": the port is in use"};
  }

  Context context{io, options.data, Access(new_token(), port), {}};
  install(*v4, context);
  if (v6) install(*v6, context);

  std::vector<std::thread> listeners;
  for (BoundedServer* server : {v4.get(), v6.get()}) {
    if (!server) continue;
    server->widen_backlog();
    listeners.emplace_back([server] { server->listen_after_bind(); });
  }
  // A stop before a listener runs would be lost: both run before the
  // address is told (the connections that come meanwhile wait in the backlog).
  for (int waited = 0; waited < 5000 && !(v4->is_running() && (!v6 || v6->is_running())); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  listening("http://127.0.0.1:" + std::to_string(port) + "/?token=" + context.access.token());

  int sig = 0;
  while (sigwait(&ending, &sig) != 0) {
  }
  // Idle connections close at once; a request under way is answered first.
  const std::uint64_t one = 1;
  (void)!::write(stop_fd, &one, sizeof one);
  v4->stop();
  if (v6) v6->stop();
  for (std::thread& t : listeners) t.join();
  return {Outcome::stopped, {}};
}

}  // namespace maillist::web
