// A read-only view of an open file's bytes in place, through a mapping,
// without a copy.  Reading a mapped page that the file no longer reaches
// raises SIGBUS, so a view is only for a file that cannot shrink while it
// is held: one whose lock this process holds, since every cut-back of the
// data file runs under that lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace maillist {

class FileView {
 public:
  FileView() = default;
  ~FileView() { unmap(); }
  FileView(FileView&& other) noexcept { *this = static_cast<FileView&&>(other); }
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Views the first `length` bytes of the open file `fd`; false (errno set)
  // when it cannot be mapped.  A length of 0 views nothing and succeeds.
  [[nodiscard]] bool map(int fd, std::size_t length);
  void unmap();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace maillist
