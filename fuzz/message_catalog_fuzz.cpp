// The fuzz target of the reader of gettext catalogues (the .mo files whose
// country names the import reads): whatever the bytes, the reader ends,
// and every entry it gives views the bytes given, cut at no NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/interchange/message_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto entries = maillist::read_message_catalog(bytes);
  if (!entries) return 0;
  for (const maillist::CatalogEntry& e : *entries) {
    for (std::string_view s : {e.original, e.translation}) {
      if (!s.empty() && (s.data() < bytes.data() || s.data() + s.size() > bytes.data() + bytes.size())) std::abort();
      if (s.find('\0') != std::string_view::npos) std::abort();
    }
  }
  return 0;
}
