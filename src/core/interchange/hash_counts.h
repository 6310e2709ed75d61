// How many times each 64-bit hash has been seen, in one compact table (12
// bytes a slot, open addressing), so that an export over a million records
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
    if (2 * (used_ + 1) > counts_.size()) grow(counts_.empty() ? 1024 : 2 * counts_.size());
    const std::size_t mask = counts_.size() - 1;
    for (std::size_t i = slot_of(hash) & mask;; i = (i + 1) & mask) {
      if (counts_[i] == 0) {
        hashes_[i] = hash;
        counts_[i] = 1;
        ++used_;
        return 0;
      }
      if (hashes_[i] == hash) return counts_[i]++;
    }
  }
  // Makes room for `n` different hashes at once.
  void reserve(std::size_t n) {
    std::size_t size = 1024;
    while (size < 2 * n) size *= 2;
    if (size > counts_.size()) grow(size);
  }

 private:
  // The hashes given are good in their high bits (FNV's low bits are not),
  // so the slot comes from a mix of both halves.
  static std::size_t slot_of(std::uint64_t hash) {
    return static_cast<std::size_t>((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull >> 20);
  }
  void grow(std::size_t size) {
    std::vector<std::uint64_t> hashes(size);
    std::vector<std::uint32_t> counts(size, 0);
    for (std::size_t k = 0; k < counts_.size(); ++k) {
      if (counts_[k] == 0) continue;
      std::size_t i = slot_of(hashes_[k]) & (size - 1);
      while (counts[i] != 0) i = (i + 1) & (size - 1);
      hashes[i] = hashes_[k];
      counts[i] = counts_[k];
    }
    hashes_.swap(hashes);
    counts_.swap(counts);
  }

  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> counts_;  // 0: a free slot; else the times its hash was counted
  std::size_t used_ = 0;
};

}  // namespace maillist
