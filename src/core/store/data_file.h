// Plain-byte access to an open file through the I/O seam.  DataFile is the
// data file: reads at absolute positions (bytes past the end read as 0xFF),
// whole writes checked, the length kept at hand so that a walk can ask it
// before every record.  OutStream is a checked, buffered output stream: the
// label output and the sorted copy "temp".  Neither shows anything: they
// report what happened and the caller tells the operator.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/store/io.h"
#include "core/store/lock.h"

namespace maillist {

// A buffer that begins on a page boundary.  The kernel copies file data into
// and out of a buffer that does not begin on a cache line several times
// slower, and malloc's large blocks begin 16 bytes into a page.
struct PageAlignedDelete {
  void operator()(std::uint8_t* p) const;
};
using PageAlignedBytes = std::unique_ptr<std::uint8_t[], PageAlignedDelete>;
PageAlignedBytes make_page_aligned(std::size_t n);

class DataFile {
 public:
  DataFile() = default;
  ~DataFile() { close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens `name`; false (errno set) when it cannot be opened or is no regular file.
  bool open(Io& io, const char* name, int flags, mode_t mode = 0);
  // Takes over the descriptor of a held lock (see core/lock.h): the file
  // stays locked until unlock() or close().
  void adopt(Io& io, FileLock&& lock);
  // Ends the lock taken over by adopt(); the file stays open.
  void unlock();
  // Whether this open made the file, its name not yet synced.
  bool created() const { return created_; }
  // The file was made by an earlier open whose name was never synced: the
  // next sync makes its directory entry durable too.
  void name_not_yet_synced() { created_ = true; }
  // The file as it stood when opened, or at the last refresh_stamp().
  const FileStamp& stamp() const { return stamp_; }
  // Takes the stamp afresh (after a write of this program's own).
  [[nodiscard]] bool refresh_stamp();
  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }

  // The file's length in bytes.  It is taken from the file at open and with
  // every block read, and follows this program's own writes, so asking it
  // before every record of a walk costs no system call.
  std::int64_t length() const { return length_; }

  // Reads n bytes from `offset`; bytes at or past the end of the file (or
  // that cannot be read) come back as 0xFF.  False when a read failed: bytes
  // past the end are the file's shape, a failed read is not, and a caller
  // that writes or prints what it read must not take 0xFF for the record.
  bool read_at(std::int64_t offset, std::uint8_t* buf, std::size_t n);

  // The bytes from `offset` on that one read of the file brings in, without
  // a copy (none at the end of the file or when it cannot be read).  Valid
  // until the next call on the file.
  std::span<const std::uint8_t> view_at(std::int64_t offset);

  // Runs `work` with the file's length as it stands under a shared lock,
  // taken at once, and ends the lock after it.  No writer is half-way
  // through an append then, and a writer only ever cuts back an append of
  // its own, under its exclusive lock: the file never comes shorter than
  // that length afterwards, which makes it safe to map.  False when the
  // lock cannot be had at once (another instance is writing), the length
  // cannot be asked, `work` says false, or the lock would not end: it then
  // ends when the file is closed, and so must anything `work` made that
  // holds the open file (a mapping).  A file held locked through adopt()
  // is not locked again.
  [[nodiscard]] bool with_shared_lock(const std::function<bool(std::int64_t length)>& work);

  // Reads exactly n bytes at `offset` straight from the file, past the
  // block that read_at and view_at keep, so that several threads may read
  // at once; false when a read failed or the file ended first.
  [[nodiscard]] bool read_exact(std::int64_t offset, std::uint8_t* buf, std::size_t n) const;

  // Writes n bytes at `offset` in one write call; false when it failed or
  // was short.
  bool write_at(std::int64_t offset, const std::uint8_t* buf, std::size_t n);
  // Flushes the file to disk; the first sync of a file this open created
  // also makes its directory entry durable.
  bool sync();
  bool truncate(std::int64_t length);
  // Closes the file; false when the close reported an error.
  bool close();

 private:
  bool fill(std::int64_t offset);
  bool fill_failed_ = false;  // the last fill met a read error, not the end of the file

  Io* io_ = nullptr;
  int fd_ = -1;
  std::int64_t length_ = 0;
  bool created_ = false;  // made by this open (O_EXCL), its name not yet synced
  bool locked_ = false;   // holds the lock handed over by adopt()
  FileStamp stamp_;
  PageAlignedBytes block_;
  std::int64_t block_offset_ = 0;
  std::size_t block_length_ = 0;
};

enum class ViewCheck {
  current,     // the file, or at least the record, is as the view saw it
  changed,     // another program changed the record (or replaced the file) meanwhile
  unreadable,  // the record could not be read to tell
};

// Whether a change may be written through a view of the data file: the file
// open (and locked) in `file` still has the stamp `seen` the view took, or
// the record at `offset` still holds the bytes `record` (128) the view last
// read or wrote there.
[[nodiscard]] ViewCheck check_view(DataFile& file, const FileStamp& seen, std::int64_t offset,
                                   const std::uint8_t* record);

class OutStream {
 public:
  OutStream() = default;
  ~OutStream() { close(); }
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  bool open(Io& io, const char* name, int flags, mode_t mode = 0);
  bool is_open() const { return fd_ >= 0; }
  int handle() const { return fd_; }

  // Buffers the bytes; a full buffer is written out.  False once any write failed.
  bool write(const std::uint8_t* bytes, std::size_t n);
  bool flush();
  bool sync();
  bool close();
  bool failed() const { return failed_; }
  // The errno of the first call that failed, or 0.
  int error() const { return error_; }

  // For a new file that is synced when it is done: from now on each stretch
  // of kWriteBehindBytes written is handed to the disk at once, without
  // waiting, so that the write-back runs while the rest is written and the
  // final sync waits only for the last stretch.
  void write_behind() { write_behind_ = true; }
  static constexpr std::int64_t kWriteBehindBytes = std::int64_t{8} << 20;

 private:
  Io* io_ = nullptr;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  // Marks the stream failed with the errno of the call that failed; false.
  bool fail();
  // Writes all n bytes; false, failed_ set, when a write fails.
  bool put_all(const std::uint8_t* bytes, std::size_t n);
  // Counts n bytes written, and hands a stretch to the disk when it is time.
  void wrote(std::size_t n);

  PageAlignedBytes buffer_;
  std::size_t used_ = 0;

  bool write_behind_ = false;
  std::int64_t written_ = 0;  // bytes written since the open
  std::int64_t handed_ = 0;   // of them, handed to the disk
};

}  // namespace maillist
