// libFuzzer target: what the server parses of a request itself.  The first
// byte chooses the reader: a record's JSON body, an If-Match version, a
// search key, or a count of a query parameter; the rest is its input.  Each
// must end in a value or a clear error, never a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "web/record_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const maillist::web::FieldEdit edit = maillist::web::parse_record_body(input);
      // A body taken sets only fields the form knows.
      if (edit.error.empty() && (edit.fields & ~0x1Fu) != 0) __builtin_trap();
      break;
    }
    case 1: {
      // A version taken names bytes whose own version names them again.
      std::uint8_t record[maillist::kRecordSize], again[maillist::kRecordSize];
      if (maillist::web::bytes_of_etag(input, record) &&
          (!maillist::web::bytes_of_etag(maillist::web::etag_of(record), again) ||
           std::memcmp(record, again, sizeof record) != 0))
        __builtin_trap();
      break;
    }
    case 2: {
      std::string error;
      (void)maillist::web::cp437_text(input, "q", error);
      break;
    }
    default: (void)maillist::web::parse_count(input); break;
  }
  return 0;
}
