// How many times each 64-bit hash has been seen, in a compact table: the
// hashes alone, 8 bytes a slot with open addressing, and the counts of the
// few hashes seen more than once beside them.  An export over a million
// records numbers repeats so without holding the records or a node for
// each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace maillist {

class HashCounts {
 public:
  // How many times `hash` was counted before, and counts it once more.
  std::uint32_t count(std::uint64_t hash) {
    if (hash == kFree) return zeros_++;
    return insert(hash) ? 0 : ++repeats_[hash];
  }
  // Counts `hash`; true when it was not counted before (and then costs no
  // more than its slot).
  bool insert(std::uint64_t hash) {
    if (hash == kFree) return zeros_++ == 0;
    if (2 * (used_ + 1) > slots_.size()) grow(slots_.empty() ? 1024 : 2 * slots_.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(hash) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kFree) {
        slots_[i] = hash;
        ++used_;
        return true;
      }
      if (slots_[i] == hash) return false;
    }
  }
  // Readies the slot of a hash about to be counted, so that the memory it
  // lies in is on its way.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(hash) & (slots_.size() - 1)]);
  }
  // Makes room for `n` different hashes at once.
  void reserve(std::size_t n) {
    std::size_t size = 1024;
    while (size < 2 * n) size *= 2;
    if (size > slots_.size()) grow(size);
  }

 private:
  static constexpr std::uint64_t kFree = 0;  // a free slot; the hash 0 is counted apart

  // The hashes given are good in their high bits (FNV's low bits are not),
  // so the slot comes from a mix of both halves.
  static std::size_t slot_of(std::uint64_t hash) {
    return static_cast<std::size_t>((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull >> 20);
  }
  void grow(std::size_t size) {
    std::vector<std::uint64_t> slots(size, kFree);
    for (std::uint64_t hash : slots_) {
      if (hash == kFree) continue;
      std::size_t i = slot_of(hash) & (size - 1);
      while (slots[i] != kFree) i = (i + 1) & (size - 1);
      slots[i] = hash;
    }
    slots_.swap(slots);
  }

  std::vector<std::uint64_t> slots_;
  std::unordered_map<std::uint64_t, std::uint32_t> repeats_;  // a hash seen n + 1 times: n
  std::uint32_t zeros_ = 0;
  std::size_t used_ = 0;
};

}  // namespace maillist
