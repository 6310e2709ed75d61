// Reading a whole data file.
#include "core/store/records.h"

#include <cerrno>

#include "core/store/data_file.h"

namespace maillist {

// Loads the file with one read into a buffer sized from its length; failures show only in
// `outcome`, and a failed open leaves `bytes` empty.
RecordList read_records(Io& io, const std::string& name) {
  RecordList list;
  DataFile file;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer.
  if (!file.open(io, name.c_str(), O_RDONLY | O_NONBLOCK)) {
    list.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
    return list;
  }
  const std::int64_t length = file.length();
  list.misaligned = length % kRecordSize != 0;
  // Rounded up so that a short last record counts: 300 bytes give 3 records, a 384-byte buffer.
  const std::int64_t count = (length + kRecordSize - 1) / kRecordSize;
  list.bytes.resize(static_cast<std::size_t>(count) * kRecordSize);
  if (!list.bytes.empty() && !file.read_at(0, list.bytes.data(), list.bytes.size()))
    list.outcome = ReadOutcome::read_error;
  (void)file.close();  // only read from
  return list;
}

}  // namespace maillist
