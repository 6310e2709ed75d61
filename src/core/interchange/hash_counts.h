// How many times each 64-bit hash has been seen, in one compact table (16
// bytes a slot, the hash and its count in one cache line; open addressing), so that an export over a million records
// can number repeats without holding the records or a node for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace maillist {

class HashCounts {
 public:
  // How many times `hash` was counted before, and counts it once more.
  std::uint32_t count(std::uint64_t hash) {
    if (2 * (used_ + 1) > slots_.size()) grow(slots_.empty() ? 1024 : 2 * slots_.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(hash) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.count == 0) {
        slot = {hash, 1};
        ++used_;
        return 0;
      }
      if (slot.hash == hash) return slot.count++;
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
  // The hashes given are good in their high bits (FNV's low bits are not),
  // so the slot comes from a mix of both halves.
  static std::size_t slot_of(std::uint64_t hash) {
    return static_cast<std::size_t>((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull >> 20);
  }
  void grow(std::size_t size) {
    std::vector<Slot> slots(size, Slot{0, 0});
    for (const Slot& slot : slots_) {
      if (slot.count == 0) continue;
      std::size_t i = slot_of(slot.hash) & (size - 1);
      while (slots[i].count != 0) i = (i + 1) & (size - 1);
      slots[i] = slot;
    }
    slots_.swap(slots);
  }

  struct Slot {
    std::uint64_t hash;
    std::uint32_t count;  // 0: a free slot; else the times its hash was counted
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace maillist
