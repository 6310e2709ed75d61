// Checked plain-byte file access.
#include "core/store/data_file.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/record/record.h"
#include "core/store/paths.h"

namespace maillist {
namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kOutBufferSize = 256 * 1024;

constexpr std::align_val_t kPage{4096};

// Reads up to n bytes at `offset` of `fd`, until the end of the file; the
// bytes read, and `failed` set when a read failed.
std::size_t pread_up_to(Io& io, int fd, std::int64_t offset, std::uint8_t* buf, std::size_t n, bool& failed) {
  failed = false;
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = io.pread(fd, buf + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    failed = got < 0;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

void PageAlignedDelete::operator()(std::uint8_t* p) const { ::operator delete[](p, kPage); }

PageAlignedBytes make_page_aligned(std::size_t n) { return PageAlignedBytes(new (kPage) std::uint8_t[n]); }

bool DataFile::open(Io& io, const char* name, int flags, mode_t mode) {
  close();
  int fd = io.open(name, flags, mode);
  if (fd < 0) return false;
  struct stat st;
  int bad = 0;
  if (io.fstat(fd, &st) != 0)
    bad = errno ? errno : EIO;
  else if (!S_ISREG(st.st_mode))
    bad = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (bad) {
    io.close(fd);
    errno = bad;
    return false;
  }
  io_ = &io;
  fd_ = fd;
  length_ = st.st_size;
  stamp_ = stamp_of(st);
  created_ = (flags & O_CREAT) && (flags & O_EXCL);
  created_in_ = created_ ? folder_of(name) : std::string();
  block_length_ = 0;
  return true;
}

void DataFile::adopt(Io& io, FileLock&& lock) {
  close();
  io_ = &io;
  created_ = lock.created();
  created_in_ = lock.created_in();
  length_ = lock.stamp().size;
  stamp_ = lock.stamp();
  fd_ = lock.release_descriptor();
  locked_ = true;
  block_length_ = 0;
}

void DataFile::unlock() {
  // Closing the descriptor would end the lock too; a failed unlock changes nothing on disk.
  if (fd_ >= 0 && locked_) (void)io_->flock(fd_, LOCK_UN);
  locked_ = false;
}

bool DataFile::refresh_stamp() { return fd_ >= 0 && stamp_of(*io_, fd_, stamp_); }

bool DataFile::unchanged() const {
  FileStamp now;
  return fd_ >= 0 && stamp_of(*io_, fd_, now) && now == stamp_;
}

ViewCheck check_view(const DataFile& file, std::int64_t offset, const std::uint8_t* record) {
  std::uint8_t now[kRecordSize];
  if (!file.read_direct(offset, now, kRecordSize)) return ViewCheck::unreadable;
  return std::memcmp(now, record, kRecordSize) == 0 ? ViewCheck::current : ViewCheck::changed;
}

bool DataFile::fill(std::int64_t offset) {
  if (!block_) block_ = make_page_aligned(kBlockSize);
  block_offset_ = offset;
  block_length_ = 0;
  fill_failed_ = false;
  struct stat st;
  if (io_->fstat(fd_, &st) == 0) length_ = st.st_size;
  while (block_length_ < kBlockSize) {
    ssize_t got = io_->pread(fd_, block_.get() + block_length_, kBlockSize - block_length_,
                             static_cast<off_t>(offset + static_cast<std::int64_t>(block_length_)));
    fill_failed_ = got < 0;
    if (got <= 0) break;
    block_length_ += static_cast<std::size_t>(got);
  }
  return block_length_ > 0;
}

std::span<const std::uint8_t> DataFile::view_at(std::int64_t offset) {
  if (fd_ < 0 || offset < 0) return {};
  bool inside = offset >= block_offset_ && offset < block_offset_ + static_cast<std::int64_t>(block_length_);
  if (!inside && !fill(offset)) return {};
  std::size_t from = static_cast<std::size_t>(offset - block_offset_);
  return {block_.get() + from, block_length_ - from};
}

std::size_t DataFile::read_up_to(std::int64_t offset, std::uint8_t* buf, std::size_t n, bool& failed) const {
  failed = fd_ < 0 || offset < 0;
  return failed ? 0 : pread_up_to(*io_, fd_, offset, buf, n, failed);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    close();
    io_ = other.io_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool FileReader::open_from(const DataFile& file) {
  close();
  // A second descriptor of a locked file would hold the lock after the
  // file's close: only an unlocked one is taken.
  if (file.fd_ < 0 || file.locked_) {
    errno = EBADF;
    return false;
  }
  const int fd = file.io_->fcntl(file.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  io_ = file.io_;
  fd_ = fd;
  return true;
}

void FileReader::close() {
  // Only read through: a failed close loses nothing.
  if (fd_ >= 0) (void)io_->close(std::exchange(fd_, -1));
}

std::int64_t FileReader::length() const {
  struct stat st;
  return fd_ >= 0 && io_->fstat(fd_, &st) == 0 ? st.st_size : 0;
}

std::size_t FileReader::read(std::int64_t offset, std::uint8_t* buf, std::size_t n, bool& failed) const {
  failed = fd_ < 0 || offset < 0;
  return failed ? 0 : pread_up_to(*io_, fd_, offset, buf, n, failed);
}

bool DataFile::read_exact(std::int64_t offset, std::uint8_t* buf, std::size_t n) const {
  bool failed = false;
  return read_up_to(offset, buf, n, failed) == n;
}

std::int64_t DataFile::read_present(std::int64_t offset, std::uint8_t* buf, std::size_t n) const {
  bool failed = false;
  const std::size_t done = read_up_to(offset, buf, n, failed);
  std::memset(buf + done, 0xFF, n - done);
  return failed ? -1 : static_cast<std::int64_t>(done);
}

bool DataFile::read_direct(std::int64_t offset, std::uint8_t* buf, std::size_t n) const {
  bool failed = false;
  const std::size_t done = read_up_to(offset, buf, n, failed);
  std::memset(buf + done, 0xFF, n - done);
  return !failed;
}

bool DataFile::read_at(std::int64_t offset, std::uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    std::span<const std::uint8_t> bytes = view_at(offset + static_cast<std::int64_t>(done));
    std::size_t count = std::min(n - done, bytes.size());
    if (count == 0) break;
    std::memcpy(buf + done, bytes.data(), count);
    done += count;
  }
  // What lies past the end, or could not be read, reads as 0xFF.
  std::memset(buf + done, 0xFF, n - done);
  // The end of the file is its shape; a read that failed is not.
  return done == n || (fd_ >= 0 && offset >= 0 && !fill_failed_);
}

bool DataFile::write_at(std::int64_t offset, const std::uint8_t* buf, std::size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  block_length_ = 0;
  ssize_t put = io_->pwrite(fd_, buf, n, static_cast<off_t>(offset));
  if (put > 0) length_ = std::max(length_, offset + put);
  if (put == static_cast<ssize_t>(n)) return true;
  if (put >= 0) errno = ENOSPC;  // a short write: the disk took only part of it
  return false;
}

bool DataFile::sync() {
  if (fd_ < 0 || io_->fsync(fd_) != 0) return false;
  // A new file's records are not safe until the directory holds its name.
  if (created_) {
    if (io_->sync_directory(created_in_.c_str()) != 0) return false;
    created_ = false;
  }
  return true;
}

bool DataFile::truncate(std::int64_t length) {
  if (fd_ < 0) return false;
  block_length_ = 0;
  if (io_->ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
  length_ = length;
  return true;
}

bool DataFile::close() {
  if (fd_ < 0) return true;
  int r = io_->close(fd_);
  fd_ = -1;
  locked_ = false;
  block_length_ = 0;
  return r == 0;
}

bool OutStream::open(Io& io, const char* name, int flags, mode_t mode) {
  close();
  int fd = io.open(name, flags, mode);
  if (fd < 0) return false;
  io_ = &io;
  fd_ = fd;
  failed_ = false;
  error_ = 0;
  if (!buffer_) buffer_ = make_page_aligned(kOutBufferSize);
  used_ = 0;
  write_behind_ = false;
  written_ = handed_ = 0;
  return true;
}

bool OutStream::write(const std::uint8_t* bytes, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  // The buffer is filled to the last byte before it goes out, so that every
  // write but the last covers whole pages of the file.  Whole buffers'
  // worth of a large write go out from where they stand.
  while (n > 0) {
    if (used_ == 0 && n >= kOutBufferSize) {
      const std::size_t direct = n - n % kOutBufferSize;
      if (!put_all(bytes, direct)) return false;
      wrote(direct);
      bytes += direct;
      n -= direct;
      continue;
    }
    std::size_t count = std::min(n, kOutBufferSize - used_);
    std::memcpy(buffer_.get() + used_, bytes, count);
    used_ += count;
    bytes += count;
    n -= count;
    if (used_ == kOutBufferSize && !flush()) return false;
  }
  return true;
}

bool OutStream::put_all(const std::uint8_t* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = io_->write(fd_, bytes + done, n - done);
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return fail();
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool OutStream::flush() {
  if (fd_ < 0 || failed_) return false;
  std::size_t n = used_;
  used_ = 0;
  if (!put_all(buffer_.get(), n)) return false;
  wrote(n);
  return true;
}

void OutStream::wrote(std::size_t n) {
  written_ += static_cast<std::int64_t>(n);
  if (write_behind_ && written_ - handed_ >= kWriteBehindBytes) {
    // Only a hint: a refusal leaves all the work to the sync.
    (void)io_->start_write_back(fd_, static_cast<off_t>(handed_), static_cast<off_t>(written_ - handed_));
    handed_ = written_;
  }
}

bool OutStream::fail() {
  if (!failed_) error_ = errno;
  failed_ = true;
  return false;
}

bool OutStream::sync() { return flush() && (io_->fsync(fd_) == 0 || fail()); }

bool OutStream::close() {
  if (fd_ < 0) return !failed_;
  bool ok = flush();
  if (io_->close(fd_) != 0) ok = fail();
  fd_ = -1;
  if (!ok) failed_ = true;
  return ok;
}

}  // namespace maillist
