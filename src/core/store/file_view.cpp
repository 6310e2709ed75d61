// Mapping a file read-only, and giving the mapping back.
#include "core/store/file_view.h"

#include <sys/mman.h>

namespace maillist {

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = other.data_;
    size_ = other.size_;
    // The source is emptied so that its destructor does not unmap the pages this view now owns.
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

bool FileView::map(int fd, std::size_t length) {
  unmap();
  // mmap fails with EINVAL on a length of 0, so an empty file is answered here, with data() left
  // null.
  if (length == 0) return true;
  void* at = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return false;
  data_ = static_cast<const std::uint8_t*>(at);
  size_ = length;
  return true;
}

void FileView::unmap() {
  if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace maillist
