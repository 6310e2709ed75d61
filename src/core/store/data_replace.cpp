// The one replacement of the data file.
#include "core/store/data_replace.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/store/paths.h"
#include "core/store/record_writes.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

constexpr const char* kTempName = "temp";

std::string system_error() { return std::strerror(errno); }

// The data file's records a block at a time, its short last record filled
// out with blanks, as an append fills it.
class PaddedBlocks {
 public:
  PaddedBlocks(Io& io, const std::string& data, std::int64_t length)
      : length_(length), opened_(stream_.open(io, data) == ReadOutcome::ok) {}
  bool opened() const { return opened_; }
  bool failed() const { return failed_; }
  // The next block (empty after the last); false when a read failed.
  bool next(std::span<const std::uint8_t>& block) {
    if (!stream_.next(block)) {
      failed_ = true;
      return false;
    }
    const std::int64_t start = at_;
    at_ += static_cast<std::int64_t>(block.size());
    if (at_ > length_ && length_ >= start) {
      last_.assign(block.begin(), block.end());
      (void)pad_short_record(length_, last_.data() + (length_ - start));
      block = last_;
    }
    return true;
  }

 private:
  RecordStream stream_;
  std::int64_t length_;
  std::int64_t at_ = 0;
  bool opened_;
  bool failed_ = false;
  std::vector<std::uint8_t> last_;
};

ReplaceResult replace_open_data(Io& io, const std::string& data, DataFile& file, const DataChange& change) {
  using Outcome = ReplaceResult::Outcome;
  const std::int64_t length = file.length();
  // The whole list in memory, for a change that moves or drops records;
  // a change that only adds records after them looks at a block at a time.
  RecordList records;
  if (change.look) {
    PaddedBlocks blocks(io, data, length);
    if (!blocks.opened()) return {Outcome::cannot_read, system_error()};
    const bool wanted = change.look([&](std::span<const std::uint8_t>& block) { return blocks.next(block); });
    if (blocks.failed()) return {Outcome::cannot_read, system_error()};
    if (!wanted) return {Outcome::unchanged, {}};
  } else {
    records = read_records(io, data);
    if (records.outcome != ReadOutcome::ok) return {Outcome::cannot_read, system_error()};
    // A short last record is filled out with blanks, as an append does.
    if (length % kRecordSize != 0) (void)pad_short_record(length, records.bytes.data() + length);
    if (!change.prepare(records)) return {Outcome::unchanged, {}};
  }
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(file, data)) {
    if (const std::optional<gid_t> group = rewrite.unkept_group())
      return {Outcome::cannot_keep_group, system_error(), *group};
    return {Outcome::cannot_create, system_error()};
  }
  std::size_t written = 0;
  const DataChange::Put put = [&](const std::uint8_t* from, std::size_t count) {
    const bool ask = (written + count) / kSignalEvery != written / kSignalEvery;
    written += count;
    if (ask && pending_ending_signal()) return false;
    return rewrite.write(from, count);
  };
  bool wanted = true;
  if (change.look) {
    // The old records first, as they are, then the new ones.
    PaddedBlocks blocks(io, data, length);
    if (!blocks.opened()) return {Outcome::cannot_read, system_error()};
    bool copied = true;
    for (std::span<const std::uint8_t> block; copied && blocks.next(block) && !block.empty();)
      copied = put(block.data(), block.size() / kRecordSize);
    if (blocks.failed()) return {Outcome::cannot_read, system_error()};
    // A failed put is told by the copy's end.
    if (copied) wanted = change.add(put);
  } else {
    wanted = change.write(records, put);
  }
  // Abandoned unfinished, the rewrite removes its new file.
  if (pending_ending_signal()) return {Outcome::interrupted, {}};
  if (!wanted) return {Outcome::unchanged, {}};
  if (rewrite.finish() != RewriteResult::done) return {Outcome::cannot_write, system_error()};
  return {Outcome::done, {}};
}

}  // namespace

bool DataFileRewrite::begin(DataFile& data, const std::string& path, NewFileName name) {
  struct stat st {};
  if (io_.fstat(data.handle(), &st) != 0) return false;
  const std::optional<std::string> target = follow_links(io_, path);
  if (!target) return false;
  // The menu's sort of the list in the current folder builds it under the
  // one temporary name it claims there.  No name in another folder is ours
  // to remove or write through, two lists kept in one folder must not share
  // a temporary file (each is locked on its own), and a user's own "temp"
  // is no business of the subcommands.
  const bool sorts_own = name == NewFileName::sort_temp && target->find('/') == std::string::npos &&
                         plain_path(path) == kDataFileName;
  // The new file becomes the data file: it must end up with exactly its
  // permission bits, its owner and its group.
  return file_.begin(*target, Inherited::from(st), sorts_own ? kTempName : nullptr);
}

RewriteResult DataFileRewrite::finish(const std::function<bool()>& still_wanted) {
  // The rename is done and the data file replaced, but until the folder is
  // synced a crash may bring the old one back: that is still worth telling.
  return file_.commit(still_wanted) ? RewriteResult::done : RewriteResult::cannot_write;
}

ReplaceResult replace_data(Io& io, const std::string& data, bool create, const LockWaiting& waiting,
                           const DataChange& change) {
  using Outcome = ReplaceResult::Outcome;
  // One writer at a time: the lock is taken before the records are read
  // and held until the new file has been renamed into place.  A missing
  // file is made empty under it, as the entry form makes it, so that the
  // new file has a file to take its permission bits from and to be renamed over.
  FileLock lock;
  switch (lock_file(io, data.c_str(), O_RDWR | (create ? O_CREAT : 0), LockKind::exclusive, waiting, lock)) {
    case LockOutcome::locked: break;
    case LockOutcome::timed_out: return {Outcome::busy, {}};
    case LockOutcome::missing: return {Outcome::cannot_open, std::strerror(ENOENT)};
    case LockOutcome::given_up: return {Outcome::interrupted, {}};
    case LockOutcome::cannot_open:
    case LockOutcome::error: return {Outcome::cannot_open, system_error()};
  }
  ReplaceResult result;
  DataFile file;
  if (!file.open(io, data.c_str(), O_RDWR | O_NONBLOCK)) result = {Outcome::cannot_open, system_error()};
  else result = replace_open_data(io, data, file, change);
  // A file made for records that never came is taken away again (the file
  // a link led to, not the link).
  if (lock.created() && result.outcome != Outcome::done) {
    if (const std::optional<std::string> made = creation_name(io, data)) io.unlink(made->c_str());
  }
  return result;
}

}  // namespace maillist
