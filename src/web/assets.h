// The page's own files (src/web/page: HTML, CSS, JavaScript), built into
// the binary as they stand in the source tree.
#pragma once

#include <span>
#include <string_view>

namespace maillist::web {

struct PageFile {
  std::string_view path;   // "/index.html", "/app.js", ...
  std::string_view bytes;
};

std::span<const PageFile> page_files();

}  // namespace maillist::web
