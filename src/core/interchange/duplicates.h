// Finding records that are the same address.  Exact duplicates are equal
// in all five fields once blanks and case are ignored; the import skips
// them and `duplicates --remove` drops them.  Probable duplicates have equal
// names and equal streets, or equal names and equal phones, after
// normalising: case, punctuation, runs of blanks and the common street
// words folded, a phone taken as its digits.  Equal City-State-Zip lines
// are no evidence: two people of one name live in one town.  But two
// records are one address only where their towns (with the state) or the
// first five characters of their ZIPs agree, when both have them: a name
// and a P.O. box repeat from town to town.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/interchange/interchange.h"

namespace maillist {

// A field as the grouping sees it: lower case, punctuation gone ("." and
// "'" inside words dropped, the rest a blank), one blank between words,
// and with `street_words` each common street word in one spelling.
std::string normalised_form(std::string_view bytes, bool street_words);

// The hash of a record's exact form; the same of the five fields' bytes
// without the record's padding (a field of at most its width).
std::uint64_t exact_hash(const std::uint8_t* record);
std::uint64_t exact_hash(const FieldViews& fields);

// A set of records that answers "is an exact duplicate of this one in the
// set yet?".  Records are named by number; `record` gives the bytes of one.
class ExactDuplicates {
 public:
  using RecordAt = std::function<RecordBytes(std::uint32_t)>;
  explicit ExactDuplicates(RecordAt record) : record_(std::move(record)) {}

  // Adds record `n` unless an exact duplicate of it is in the set; true
  // when it was added.  `hash` is its exact_hash when already known.
  bool add(std::uint32_t n);
  bool add(std::uint32_t n, std::uint64_t hash);
  // Whether an exact duplicate of `record` (whose exact_hash is `hash`) is
  // in the set; nothing is added.
  bool contains(std::uint64_t hash, const std::uint8_t* record) const { return find(hash, record) != kNone; }
  // The number of the exact duplicate of `record` in the set, or kNone.
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t find(std::uint64_t hash, const std::uint8_t* record) const;
  // Readies the slot of a record about to be added, so that the memory it
  // lies in is on its way.
  void prefetch(std::uint64_t hash) const;
  // Makes room for `count` records at once.
  void reserve(std::size_t count);

 private:
  void grow(std::size_t size);
  // A record's number and its hash folded to 32 bits side by side, so that
  // a probe costs one cache line.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t number;  // kEmpty for a free slot
  };
  RecordAt record_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// The groups of probable duplicates among `count` records, each a list of
// record indexes (from 0) in file order, the groups ordered by their first.
std::vector<std::vector<std::size_t>> group_duplicates(const std::uint8_t* records, std::size_t count);

// The records (indexes from 0, in file order) that repeat an earlier record
// exactly.
std::vector<std::size_t> exact_repeats(const std::uint8_t* records, std::size_t count);

}  // namespace maillist
