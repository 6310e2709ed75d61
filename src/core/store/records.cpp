// Reading a whole data file.
#include "core/store/records.h"

#include <algorithm>
#include <cerrno>

#include "core/store/data_file.h"

namespace maillist {

RecordList read_records(Io& io, const std::string& name) {
  RecordList list;
  DataFile file;
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
  if (!file.open(io, name.c_str(), O_RDONLY | O_NONBLOCK)) {
    list.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
    return list;
  }
  const std::int64_t length = file.length();
  list.misaligned = length % kRecordSize != 0;
  // Rounded up, so that a short last record gets its full 128 bytes: a length of 300 makes 3
  // records and 384 bytes.
  const std::int64_t count = (length + kRecordSize - 1) / kRecordSize;
  list.bytes.resize(static_cast<std::size_t>(count) * kRecordSize);
  if (!list.bytes.empty() && !file.read_at(0, list.bytes.data(), list.bytes.size()))
    list.outcome = ReadOutcome::read_error;
  (void)file.close();  // only read from
  return list;
}

ReadOutcome RecordStream::open(Io& io, const std::string& name) {
  if (!file_.open(io, name.c_str(), O_RDONLY | O_NONBLOCK)) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
  const std::int64_t length = file_.length();
  misaligned_ = length % kRecordSize != 0;
  count_ = static_cast<std::size_t>((length + kRecordSize - 1) / kRecordSize);
  done_ = 0;
  return ReadOutcome::ok;
}

bool RecordStream::next(std::span<const std::uint8_t>& records) {
  // 40000 records come as blocks of 16384, 16384 and 7232; after that n is 0 and the caller gets
  // true with an empty span.
  const std::size_t n = std::min(kBlockRecords, count_ - done_);
  block_.resize(n * kRecordSize);
  // Set after the resize, which may move the storage; the span holds only until the next call.
  records = block_;
  if (n == 0) return true;
  const auto offset = static_cast<std::int64_t>(done_) * kRecordSize;
  // Advanced before the read, so a block that fails is not tried again.
  done_ += n;
  return file_.read_at(offset, block_.data(), block_.size());
}

}  // namespace maillist
