// Checked plain-byte file access.
#include "store/data_file.h"

#include <cerrno>
#include <cstring>

namespace maillist {
namespace {

// Reads are served from one cached block, which fill loads starting at the offset asked for.
// Writes and truncations bypass it, going straight to the descriptor and emptying the block so
// that the next read sees the file as it now is. OutStream instead gathers bytes in memory and
// passes them on in large writes; after one fails it refuses more until it is opened again.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kOutBufferSize = 256 * 1024;

}  // namespace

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
  // The error is held in bad because the close may overwrite errno, which callers inspect.
  if (bad) {
    io.close(fd);
    errno = bad;
    return false;
  }
  io_ = &io;
  fd_ = fd;
  length_ = st.st_size;
  // Only both flags together prove that this open made the file; sync then owes the directory a
  // sync.
  created_ = (flags & O_CREAT) && (flags & O_EXCL);
  block_length_ = 0;
  return true;
}

bool DataFile::fill(std::int64_t offset) {
  if (block_.size() < kBlockSize) block_.resize(kBlockSize);
  block_offset_ = offset;
  block_length_ = 0;
  fill_failed_ = false;
  struct stat st;
  if (io_->fstat(fd_, &st) == 0) length_ = st.st_size;
  // pread may return less than asked, so the loop goes on until the block is full, the file ends
  // or a read fails. Bytes read before a failure still count; the read is tried again when a later
  // offset is needed.
  while (block_length_ < kBlockSize) {
    ssize_t got = io_->pread(fd_, block_.data() + block_length_, kBlockSize - block_length_,
                             static_cast<off_t>(offset + static_cast<std::int64_t>(block_length_)));
    fill_failed_ = got < 0;
    if (got <= 0) break;
    block_length_ += static_cast<std::size_t>(got);
  }
  return block_length_ > 0;
}

bool DataFile::read_at(std::int64_t offset, std::uint8_t* buf, std::size_t n) {
  // Bytes beyond the end of the file stay 0xFF, and that is still success. With a 100-byte file,
  // 20 bytes from offset 90 give 10 from the file and 10 of 0xFF.
  std::memset(buf, 0xFF, n);
  if (fd_ < 0) return false;
  if (offset < 0) return true;
  std::size_t done = 0;
  while (done < n) {
    std::int64_t at = offset + static_cast<std::int64_t>(done);
    bool inside = at >= block_offset_ && at < block_offset_ + static_cast<std::int64_t>(block_length_);
    if (!inside && !fill(at)) return !fill_failed_;
    std::size_t from = static_cast<std::size_t>(at - block_offset_);
    std::size_t take = std::min(n - done, block_length_ - from);
    std::memcpy(buf + done, block_.data() + from, take);
    done += take;
  }
  return true;
}

bool DataFile::write_at(std::int64_t offset, const std::uint8_t* buf, std::size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  block_length_ = 0;
  ssize_t put = io_->pwrite(fd_, buf, n, static_cast<off_t>(offset));
  // Even a short write may have lengthened the file.
  if (put > 0) length_ = std::max(length_, offset + put);
  if (put == static_cast<ssize_t>(n)) return true;
  if (put >= 0) errno = ENOSPC;  // a short write: the disk took only part of it
  return false;
}

bool DataFile::sync() {
  if (fd_ < 0 || io_->fsync(fd_) != 0) return false;
  // A new file's records are not safe until the directory holds its name.
  if (created_) {
    if (io_->sync_directory(".") != 0) return false;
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
  buffer_.clear();
  buffer_.reserve(kOutBufferSize);
  return true;
}

bool OutStream::write(const std::uint8_t* bytes, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  // Flushing first keeps the buffer within its size; a single write larger than that is taken
  // whole and flushed at once below.
  if (buffer_.size() + n > kOutBufferSize && !flush()) return false;
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  if (buffer_.size() >= kOutBufferSize) return flush();
  return true;
}

bool OutStream::flush() {
  if (fd_ < 0 || failed_) return false;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t put = io_->write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      failed_ = true;
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  buffer_.clear();
  return true;
}

bool OutStream::sync() { return flush() && io_->fsync(fd_) == 0; }

bool OutStream::close() {
  // Closing again still reports an earlier failure, so a lost write is not forgotten.
  if (fd_ < 0) return !failed_;
  bool ok = flush();
  if (io_->close(fd_) != 0) ok = false;
  fd_ = -1;
  if (!ok) failed_ = true;
  return ok;
}

}  // namespace maillist
