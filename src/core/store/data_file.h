// Plain-byte access to an open file through the I/O seam.  DataFile is the
// data file: reads at absolute positions (bytes past the end read as 0xFF),
// whole writes checked, the length kept at hand so that a walk can ask it
// before every record.  OutStream is a checked, buffered output stream: the
// printer, and the new files that replace whole files (replace_file.h).
// Neither shows anything: they report what happened and the caller tells
// the operator.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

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
  // The file was made by an earlier open whose name was never synced, in
  // `folder`: the next sync makes its directory entry durable too.
  void name_not_yet_synced(std::string folder) {
    created_ = true;
    created_in_ = std::move(folder);
  }
  // The file as it stood when opened, or at the last refresh_stamp().
  const FileStamp& stamp() const { return stamp_; }
  // Takes the stamp afresh (after a write of this program's own).
  [[nodiscard]] bool refresh_stamp();
  // Whether the file still has the size and modification time of its
  // stamp: another program that copied a file over it or cut it back,
  // heedless of the lock, changed them.  False too when it cannot be asked.
  [[nodiscard]] bool unchanged() const;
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

  // Reads exactly n bytes at `offset` straight from the file, past the
  // block that read_at and view_at keep, so that several threads may read
  // at once; false when a read failed or the file ended first.
  [[nodiscard]] bool read_exact(std::int64_t offset, std::uint8_t* buf, std::size_t n) const;
  // Reads n bytes at `offset` straight from the file, as read_exact does;
  // bytes at or past the end come back as 0xFF, as read_at gives them.
  // False when a read failed.
  [[nodiscard]] bool read_direct(std::int64_t offset, std::uint8_t* buf, std::size_t n) const;
  // The same, and how many of the n bytes the file held (the rest 0xFF);
  // -1 when a read failed.
  [[nodiscard]] std::int64_t read_present(std::int64_t offset, std::uint8_t* buf, std::size_t n) const;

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
  friend class FileReader;
  bool fill(std::int64_t offset);
  // Reads up to n bytes at `offset` with pread, until the end of the file;
  // the bytes read, and whether a read failed.
  std::size_t read_up_to(std::int64_t offset, std::uint8_t* buf, std::size_t n, bool& failed) const;
  bool fill_failed_ = false;  // the last fill met a read error, not the end of the file

  Io* io_ = nullptr;
  int fd_ = -1;
  std::int64_t length_ = 0;
  bool created_ = false;  // made by this open (O_EXCL), its name not yet synced
  std::string created_in_;  // the folder that holds that name
  bool locked_ = false;   // holds the lock handed over by adopt()
  FileStamp stamp_;
  PageAlignedBytes block_;
  std::int64_t block_offset_ = 0;
  std::size_t block_length_ = 0;
};

// A descriptor of its own on the file a DataFile has open, kept when that
// is closed (and across a rename over its name), for reads at absolute
// positions, several threads at once.  Nothing of the file is mapped: a
// read ends where the file ends, whatever another program does to it
// meanwhile (cuts it back, rewrites it in place), and never faults.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader() { close(); }
  FileReader(FileReader&& other) noexcept { *this = std::move(other); }
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Takes a descriptor of the file open in `file`, which holds no lock of
  // adopt()'s; false (errno set) when it cannot.
  [[nodiscard]] bool open_from(const DataFile& file);
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The file's length now; 0 when it cannot be asked.
  std::int64_t length() const;
  // Reads up to n bytes at `offset`, stopping at the end of the file; the
  // bytes read, and `failed` set when a read failed.
  std::size_t read(std::int64_t offset, std::uint8_t* buf, std::size_t n, bool& failed) const;

 private:
  Io* io_ = nullptr;
  int fd_ = -1;
};

enum class ViewCheck {
  current,     // the record holds the bytes the view saw
  changed,     // another program changed the record (or cut the file back) meanwhile
  unreadable,  // the record could not be read to tell
};

// Whether a change may be written through a view of the data file: the
// record at `offset` of the file open (and locked) in `file` still holds the
// 128 bytes `record` that the view last read or wrote there (bytes past the
// end reading as 0xFF, as the view read them).  The record itself is read:
// a file's size and modification time may stay as they were across another
// program's write of the same length (a file system with coarse times, a
// time set back), so they prove nothing.
[[nodiscard]] ViewCheck check_view(const DataFile& file, std::int64_t offset, const std::uint8_t* record);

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
