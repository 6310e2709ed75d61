// Fitting rows to records, the compact records, the duplicate checks and
// the writing of the new records.
#include "core/interchange/import_batch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/interchange/duplicates.h"
#include "core/interchange/text_encoding.h"

namespace maillist {

namespace {

// Copies n bytes, n no more than 48, as two or three moves of a fixed size
// that overlap where they must: a field's few bytes are copied without a
// call, and nothing is read or written outside [s, s + n) and [d, d + n).
inline void copy_short(std::uint8_t* d, const char* s, std::size_t n) {
  if (n >= 16) {
    std::memcpy(d, s, 16);
    if (n > 32) std::memcpy(d + 16, s + 16, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(s[i]);
  }
}

}  // namespace

std::string row_place(const RejectedRow& row, const std::string& input) {
  const std::string& where = row.file.empty() ? input : row.file;
  return row.line > 0 ? where + ", line " + std::to_string(row.line) : where;
}

std::size_t fitted_room(const FieldViews& texts) {
  // Code page 437 is never longer than the text it comes from.
  std::size_t room = kFieldCount;
  for (std::string_view text : texts) room += text.size();
  return room;
}

RowOutcome fit_fields(const FieldViews& texts, bool raw, char* out) {
  RowOutcome result;
  char* p = out;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    char* const length = p++;
    char* const field = p;
    const std::string_view text = without_trailing_blanks(texts[i]);
    if (raw) {
      // A field's few bytes are copied without a call.
      if (text.size() <= 48) copy_short(reinterpret_cast<std::uint8_t*>(p), text.data(), text.size());
      else std::memcpy(p, text.data(), text.size());
      p += text.size();
    } else {
      std::size_t written = 0;
      Cp437Result r = utf8_to_cp437(text, p, written);
      if (r.outcome == Cp437Result::Outcome::invalid_utf8) {
        result.kind = RowOutcome::Kind::invalid_utf8, result.field = field_id(i), result.length = r.offset;
        return result;
      }
      if (r.outcome == Cp437Result::Outcome::not_in_cp437) {
        result.kind = RowOutcome::Kind::not_in_cp437, result.field = field_id(i), result.ch = r.ch;
        return result;
      }
      p += written;
    }
    auto limit = static_cast<std::size_t>(kFields[i].limit);
    auto size = static_cast<std::size_t>(p - field);
    if (size > limit && field_id(i) == FieldId::phone) {
      // "(555) 123-4567" is kept as 5551234567.
      char* digit = field;
      for (const char* c = field; c < p; ++c)
        if (*c >= '0' && *c <= '9') *digit++ = *c;
      const auto digits = static_cast<std::size_t>(digit - field);
      if (digits > 0 && digits <= limit) {
        p = digit;
        size = digits;
      }
    }
    if (size > limit) {
      result.kind = RowOutcome::Kind::too_long, result.field = field_id(i), result.length = size;
      return result;
    }
    *length = static_cast<char>(size);
  }
  result.length = static_cast<std::size_t>(p - out);
  return result;
}

std::string describe(const RowOutcome& o) {
  const std::string name(kFieldTitles[o.field]);
  switch (o.kind) {
    case RowOutcome::Kind::too_long:
      return name + " is " + std::to_string(o.length) + " characters long, the limit is " +
             std::to_string(field(o.field).limit);
    case RowOutcome::Kind::not_in_cp437:
      return name + " holds " + describe_char(o.ch) + ", which code page 437 lacks";
    case RowOutcome::Kind::invalid_utf8:
      return name + " is not UTF-8 (byte " + std::to_string(o.length + 1) + " of the field)";
    case RowOutcome::Kind::ok: break;
  }
  return {};
}

namespace {

static_assert(std::all_of(kFields.begin(), kFields.end(), [](const Field& f) { return f.width <= 48; }));

// Writes the 128 bytes of a record laid out compact at `out`.
void expand_compact(const char* p, std::uint8_t* out) {
  std::memset(out, ' ', kRecordSize);
  for (const Field& f : kFields) {
    auto n = static_cast<unsigned char>(*p++);
    copy_short(out + f.offset, p, n);
    p += n;
  }
}

}  // namespace

char* CompactRecords::room(std::size_t most) {
  if (used_ + most > kBlockSize) {
    if ((blocks_.size() + 1) * kBlockSize > kMostBytes) throw std::bad_alloc();
    // A row longer than a block (rejected, or a phone that shrinks to its
    // digits) is fitted in a block of its size; the records after it fill
    // the block as they would any other.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(most, kBlockSize)));
    used_ = 0;
  }
  return blocks_.back().get() + used_;
}

void CompactRecords::commit(std::size_t size) {
  places_.push_back(static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) | used_));
  used_ += size;
}

void CompactRecords::expand(std::size_t i, std::uint8_t* out) const { expand_compact(start(i), out); }

FieldViews CompactRecords::fields(std::size_t i) const {
  FieldViews views;
  const char* p = start(i);
  for (std::string_view& view : views) {
    const auto n = static_cast<unsigned char>(*p++);
    view = std::string_view(p, n);
    p += n;
  }
  return views;
}

RecordBytes CompactRecords::at(std::size_t i) const {
  RecordBytes r;
  expand(i, r.data());
  return r;
}

void ImportBatch::add(long line, const FieldViews& texts, bool raw) {
  // The row is fitted where its record is kept; a rejected one leaves
  // nothing there.
  RowOutcome o = fit_fields(texts, raw, records_.room(fitted_room(texts)));
  if (o.kind == RowOutcome::Kind::too_long && o.field == FieldId::phone) {
    // An international number: its digits do not fit the field either.
    const std::string_view phone = without_trailing_blanks(texts[FieldId::phone]);
    const auto digits = std::count_if(phone.begin(), phone.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::string said = "Phone \"" + std::string(phone) + "\" has " + std::to_string(digits) +
                             " digits, more than the field's " + std::to_string(field(FieldId::phone).limit);
    if (!drop_long_phones_) {
      rejected_.push_back({line, said + " (--drop-long-phones imports the row without its phone)", {}});
      return;
    }
    FieldViews without = texts;
    without[FieldId::phone] = {};
    o = fit_fields(without, raw, records_.room(fitted_room(without)));
    if (o.kind == RowOutcome::Kind::ok) notes_.push_back({line, said + "; the row was imported without it", {}});
  }
  if (o.kind != RowOutcome::Kind::ok) {
    rejected_.push_back({line, describe(o), {}});
    return;
  }
  records_.commit(o.length);
}

void ImportBatch::skip_duplicates(const std::uint8_t* existing, std::size_t count) {
  bool given = false;
  (void)skip_duplicates([&](std::span<const std::uint8_t>& block) {
    block = given ? std::span<const std::uint8_t>() : std::span(existing, count * kRecordSize);
    given = true;
    return true;
  });
}

bool ImportBatch::skip_duplicates(const std::function<bool(std::span<const std::uint8_t>& block)>& next) {
  const std::size_t fresh = records_.size();
  duplicate_.assign(fresh, 0);
  duplicates_ = 0;
  // One set of the new records in their order: one that finds its equal
  // already there repeats an earlier new one.
  ExactDuplicates seen([&](std::uint32_t n) {
    RecordBytes r;
    records_.expand(n, r.data());
    return r;
  });
  seen.reserve(fresh);
  for (std::size_t n = 0; n < fresh; ++n) {
    if (seen.add(static_cast<std::uint32_t>(n), exact_hash(records_.fields(n)))) continue;
    duplicate_[n] = 1;
    ++duplicates_;
  }
  if (fresh == 0) return true;
  // Then every record of the file: the new record it equals is a duplicate.
  // The set may be larger than the caches: each slot is asked for some
  // records ahead, their hashes kept meanwhile.
  constexpr std::size_t kAhead = 8;
  std::uint64_t ahead[kAhead];
  for (;;) {
    std::span<const std::uint8_t> block;
    if (!next(block)) return false;
    if (block.empty()) return true;
    const std::size_t count = block.size() / kRecordSize;
    const std::uint8_t* records = block.data();
    for (std::size_t n = 0; n < std::min(count, kAhead); ++n) ahead[n] = exact_hash(records + n * kRecordSize);
    for (std::size_t n = 0; n < count; ++n) {
      const std::uint64_t hash = ahead[n % kAhead];
      if (n + kAhead < count) {
        ahead[n % kAhead] = exact_hash(records + (n + kAhead) * kRecordSize);
        seen.prefetch(ahead[n % kAhead]);
      }
      const std::uint32_t equal = seen.find(hash, records + n * kRecordSize);
      if (equal == ExactDuplicates::kNone || duplicate_[equal]) continue;
      duplicate_[equal] = 1;
      ++duplicates_;
    }
  }
}

bool ImportBatch::write_new_records(const std::function<bool(const std::uint8_t*, std::size_t)>& put) const {
  constexpr std::size_t kBlockRecords = (std::size_t{4} << 20) / kRecordSize;
  // Every byte of the block is written before it is put.
  const auto block =
      std::make_unique_for_overwrite<std::uint8_t[]>(std::min(records_.size(), kBlockRecords) * kRecordSize);
  std::size_t held = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (is_duplicate(i)) continue;
    records_.expand(i, block.get() + held * kRecordSize);
    if (++held == kBlockRecords) {
      if (!put(block.get(), held)) return false;
      held = 0;
    }
  }
  return held == 0 || put(block.get(), held);
}

}  // namespace maillist
