// Small byte-level helpers that the hot loops share: a line-feed test eight
// bytes at a time, bytes read as a number that orders as they do, a hint to
// fetch memory ahead of its use, and an allocator that does not zero what
// is about to be written.  Each gives the answer its plain form would; only
// the cost differs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace maillist {

// Whether the n bytes hold a line feed, eight at a time: on a label's few
// dozen bytes memchr's call costs more than the look itself.
inline bool has_line_feed(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t found = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, bytes + i, sizeof v);
    v ^= kOnes * '\n';  // a line feed becomes a zero byte
    found |= (v - kOnes) & ~v & kHighs;
  }
  for (; i < n; ++i) found |= bytes[i] == '\n';
  return found != 0;
}

// Eight bytes as one number that orders as memcmp orders them.
inline std::uint64_t big_endian_u64(const std::uint8_t* bytes) {
  std::uint64_t v;
  std::memcpy(&v, bytes, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Asks for the 128 bytes at p to be brought into the cache; only a hint.
inline void prefetch_record(const std::uint8_t* p) {
  __builtin_prefetch(p);
  __builtin_prefetch(p + 64);
}

// A container's allocator under which resize() leaves new elements
// default-initialized (for bytes and plain structs: not written at all)
// instead of zeroed: for a large table every element of which is written
// before it is read, the zeroing would be one more pass over all of it.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace maillist
