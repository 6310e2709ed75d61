// Records and fields written in place.
#include "core/store/record_writes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace maillist {

std::size_t pad_short_record(std::int64_t length, std::uint8_t* out) {
  const auto gap = static_cast<std::size_t>(append_offset(length) - length);
  std::memset(out, ' ', gap);
  return gap;
}

bool append_record(DataFile& file, const std::uint8_t* record) {
  const std::int64_t end = file.length();
  std::array<std::uint8_t, 2 * kRecordSize> bytes;
  const std::size_t pad = pad_short_record(end, bytes.data());
  std::memcpy(bytes.data() + pad, record, kRecordSize);
  if (file.write_at(end, bytes.data(), pad + kRecordSize) && file.sync()) return true;
  // Best effort: the failure is reported whether or not the cut succeeds.
  file.truncate(end);
  return false;
}

bool replace_record(DataFile& file, std::int64_t offset, const std::uint8_t* record) {
  std::int64_t old_length = file.length();
  std::uint8_t old[kRecordSize];
  if (!file.read_at(offset, old, kRecordSize)) return false;
  if (file.write_at(offset, record, kRecordSize) && file.sync()) return true;
  // Best effort, as for an append: the failure is reported in any case.
  std::int64_t kept = std::clamp<std::int64_t>(old_length - offset, 0, kRecordSize);
  if (kept > 0) file.write_at(offset, old, static_cast<std::size_t>(kept));
  if (file.length() > old_length) file.truncate(old_length);
  file.sync();
  return false;
}

bool write_field(DataFile& file, std::int64_t offset, const Field& f, const std::uint8_t* bytes) {
  const std::int64_t end = file.length();
  if (end > offset && end < offset + kRecordSize) {
    std::uint8_t blanks[kRecordSize];
    if (!file.write_at(end, blanks, pad_short_record(end, blanks))) {
      // Best effort: the failure is reported whether or not the cut succeeds.
      (void)file.truncate(end);
      return false;
    }
  }
  // The field is on disk before the operator is asked anything else.
  return file.write_at(offset + f.offset, bytes, static_cast<std::size_t>(f.width)) && file.sync();
}

}  // namespace maillist
