// The page's routes.
#include "web/page_routes.h"

#include "web/assets.h"

namespace maillist::web {
namespace {

constexpr std::string_view kTokenMark = "@TOKEN@";

std::string_view type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

void add_page_routes(BoundedServer& server, Context& context) {
  for (const PageFile& file : page_files()) {
    const std::string path = file.path == "/index.html" ? "/" : std::string(file.path);
    std::string body(file.bytes);
    // The token goes into the page for its own script: it is base64url, so
    // it needs no escaping in the attribute.
    if (const std::size_t at = body.find(kTokenMark); at != std::string::npos)
      body.replace(at, kTokenMark.size(), context.access.token());
    const std::string type(type_of(file.path));
    server.Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type.c_str());
    });
  }
  // The page has no icon: the browser's question gets no answer body.
  server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
}

}  // namespace maillist::web
