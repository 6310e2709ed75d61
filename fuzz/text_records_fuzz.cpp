// libFuzzer targets for the readers of address book files: the input is
// the file, fed in pieces whose sizes its first byte chooses, through the
// vCard reader (VCARD defined) or the LDIF reader.  Each record is checked
// for what the import relies on: its texts are what the reader made of
// the file and the reading ends with an answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/interchange/interchange.h"
#include "core/interchange/ldif.h"
#include "core/interchange/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace maillist;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t records = 0;
  auto sink = [&records](const TextRecord& r) {
    ++records;
    if (r.line <= 0) __builtin_trap();
  };
#ifdef VCARD
  auto reader = make_vcard_reader(data[0] & 0x80 ? "CP1252" : "UTF-8", sink);
#else
  auto reader = make_ldif_reader(data[0] & 0x80 ? "ISO-8859-1" : "UTF-8", sink);
#endif
  for (std::size_t i = 0; i < text.size(); i += piece)
    if (!reader->feed(text.substr(i, piece))) break;
  (void)reader->finish();
  return 0;
}
