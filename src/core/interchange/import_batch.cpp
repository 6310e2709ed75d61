// Fitting rows to records, the compact records, the duplicate checks and
// the writing of the new records.
#include "core/interchange/import_batch.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "core/record/bytes.h"
#include "core/interchange/duplicates.h"
#include "core/store/huge_pages.h"
#include "core/store/parallel.h"
#include "core/interchange/text_encoding.h"

namespace maillist {

RowOutcome fit_fields(const FieldViews& texts, bool raw, std::string& bytes, FieldViews& fields) {
  RowOutcome out;
  // Code page 437 is never longer than the text it comes from.
  std::size_t room = kFieldCount;
  for (std::string_view text : texts) room += text.size();
  if (bytes.size() < room) bytes.resize(std::max(room, 2 * bytes.size()));
  char* p = bytes.data();
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    char* const length = p++;
    char* const field = p;
    std::string_view text = without_trailing_blanks(texts[i]);
    if (raw) {
      if (!text.empty()) std::memcpy(p, text.data(), text.size());
      p += text.size();
    } else {
      std::size_t written = 0;
      Cp437Result r = utf8_to_cp437(text, p, written);
      if (r.outcome == Cp437Result::Outcome::invalid_utf8) {
        out.kind = RowOutcome::Kind::invalid_utf8, out.field = i, out.length = r.offset;
        return out;
      }
      if (r.outcome == Cp437Result::Outcome::not_in_cp437) {
        out.kind = RowOutcome::Kind::not_in_cp437, out.field = i, out.ch = r.ch;
        return out;
      }
      p += written;
    }
    auto limit = static_cast<std::size_t>(kFields[i].limit);
    auto size = static_cast<std::size_t>(p - field);
    if (size > limit && i == kPhone) {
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
      out.kind = RowOutcome::Kind::too_long, out.field = i, out.length = size;
      return out;
    }
    *length = static_cast<char>(size);
    fields[i] = std::string_view(field, size);
  }
  out.length = static_cast<std::size_t>(p - bytes.data());
  return out;
}

std::string describe(const RowOutcome& o) {
  std::string field(kFieldTitles[o.field]);
  switch (o.kind) {
    case RowOutcome::Kind::too_long:
      return field + " is " + std::to_string(o.length) + " characters long, the limit is " +
             std::to_string(kFields[o.field].limit);
    case RowOutcome::Kind::not_in_cp437:
      return field + " holds " + describe_char(o.ch) + ", which code page 437 lacks";
    case RowOutcome::Kind::invalid_utf8:
      return field + " is not UTF-8 (byte " + std::to_string(o.length + 1) + " of the field)";
    case RowOutcome::Kind::ok: break;
  }
  return {};
}

char* RecordStore::room(std::size_t n) {
  if (used_ + n <= kBlockSize) return blocks_.back() + used_;
  // A block on a huge page's bounds: twice the room mapped, the rest given back.
  void* mapped = ::mmap(nullptr, 2 * kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<char*>(mapped);
  const std::size_t lead = (kBlockSize - reinterpret_cast<std::uintptr_t>(base) % kBlockSize) % kBlockSize;
  if (lead > 0) ::munmap(base, lead);
  ::munmap(base + lead + kBlockSize, kBlockSize - lead);
  char* block = base + lead;
  advise_huge_pages(block, kBlockSize);
  blocks_.push_back(block);
  used_ = 0;
  return block;
}

void RecordStore::rewind(Mark to) {
  while (blocks_.size() > to.blocks) {
    ::munmap(blocks_.back(), kBlockSize);
    blocks_.pop_back();
  }
  used_ = to.used;
}

void CompactRecords::push(std::string_view record, std::uint64_t hash, const std::shared_ptr<RecordStore>& store) {
  if (segments_.empty() || segments_.back().store != store) {
    segments_.push_back({store, {}, {}});
    firsts_.push_back(size_);
  }
  Segment& segment = segments_.back();
  char* const start = store->room(record.size());
  std::memcpy(start, record.data(), record.size());
  segment.starts.push_back(start);
  segment.hashes.push_back(hash);
  store->take(record.size());
  ++size_;
}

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

static_assert(std::all_of(kFields.begin(), kFields.end(), [](const Field& f) { return f.width <= 48; }));

}  // namespace

void CompactRecords::expand(const char* p, std::uint8_t* out) {
  std::memset(out, ' ', kRecordSize);
  for (const Field& f : kFields) {
    auto n = static_cast<unsigned char>(*p++);
    copy_short(out + f.offset, p, n);
    p += n;
  }
}

std::pair<std::size_t, std::size_t> CompactRecords::locate(std::size_t i) const {
  const auto segment = static_cast<std::size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), i) - firsts_.begin()) - 1;
  return {segment, i - firsts_[segment]};
}

RecordBytes CompactRecords::at(std::size_t i) const {
  RecordBytes r;
  const auto [segment, k] = locate(i);
  expand(segments_[segment].starts[k], r.data());
  return r;
}

std::vector<CompactRecords::Run> CompactRecords::runs(std::size_t first, std::size_t last) const {
  std::vector<Run> runs;
  if (first >= last) return runs;
  auto [segment, k] = locate(first);
  for (std::size_t i = first; i < last; ++segment, k = 0) {
    const Segment& s = segments_[segment];
    const std::size_t n = std::min(s.starts.size() - k, last - i);
    runs.push_back({s.starts.data() + k, s.hashes.data() + k, n});
    i += n;
  }
  return runs;
}

void CompactRecords::append(CompactRecords&& more) {
  for (Segment& segment : more.segments_) {
    if (segment.starts.empty()) continue;
    firsts_.push_back(size_);
    size_ += segment.starts.size();
    segments_.push_back(std::move(segment));
  }
  more = CompactRecords{};
}

void ImportPart::add(long line, const FieldViews& texts, bool raw) {
  FieldViews fields;
  RowOutcome o = fit_fields(texts, raw, fitted_, fields);
  if (o.kind != RowOutcome::Kind::ok) {
    rejected.push_back({line, describe(o)});
    return;
  }
  if (!store) store = std::make_shared<RecordStore>();
  records.push(std::string_view(fitted_.data(), o.length), exact_hash(fields), store);
}

void ImportBatch::append(ImportPart&& part, long first_line) {
  rows_.records.append(std::move(part.records));
  for (RejectedRow& row : part.rejected) rows_.rejected.push_back({row.line + first_line, std::move(row.reason)});
  rows_.empty += part.empty;
  part = ImportPart{};
}

namespace {

using Entry = std::pair<std::uint32_t, std::uint64_t>;  // a record's number and hash

// Which of `tables` tables keeps a hash: by its top bits, while a table's
// slots go by its low ones.
std::size_t table_of(std::uint64_t h, std::size_t tables) {
  return static_cast<std::size_t>(((h >> 48) * static_cast<std::uint64_t>(tables)) >> 16);
}

// Adds the entries to a table in their order, asking for each slot some
// entries ahead (a table is larger than the caches); marks those that repeat
// a record there and returns how many it marked.  `first_new`: the first
// number that stands for a new record (those below are the file's).
std::size_t add_in_order(ExactDuplicates& seen, const std::vector<Entry>& entries, std::size_t first_new,
                         std::vector<std::uint8_t>& duplicate) {
  constexpr std::size_t kAhead = 8;
  std::size_t found = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k + kAhead < entries.size()) seen.prefetch(entries[k + kAhead].second);
    const auto [n, h] = entries[k];
    if (seen.add(n, h) || n < first_new) continue;
    duplicate[n - first_new] = 1;
    ++found;
  }
  return found;
}

}  // namespace

// A stretch of new records marked together: their runs, and for each a
// flag set when it is a duplicate.
struct ImportBatch::Range {
  std::size_t first = 0;
  std::vector<CompactRecords::Run> runs;
  std::vector<std::uint8_t> duplicate;
};

namespace {

using Put = std::function<bool(const std::uint8_t* records, std::size_t count)>;

// Puts the records of `runs` that are no duplicates (`duplicate` flags them
// in the same order; null, none is), a block at a time: the kept records of
// a block are laid out whole on the pool's threads, the next block while one
// is written.  False when a put failed.
bool put_records(const std::vector<CompactRecords::Run>& runs, const std::uint8_t* duplicate, WorkerPool& pool,
                 const Put& put) {
  constexpr std::size_t kBlockRows = (std::size_t{4} << 20) / kRecordSize;
  using Block = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;
  struct Turn {
    Block block;
    std::vector<const char*> kept;
  };
  std::array<Turn, 2> turns;
  std::size_t run = 0, k = 0, index = 0;  // where the gathering stands
  auto gather = [&](Turn& t) {
    t.kept.clear();
    while (run < runs.size() && t.kept.size() < kBlockRows) {
      if (k == runs[run].count) {
        ++run, k = 0;
        continue;
      }
      if (!duplicate || !duplicate[index]) t.kept.push_back(runs[run].records[k]);
      ++k, ++index;
    }
    if (t.block.capacity() == 0 && !t.kept.empty()) {
      t.block.reserve(kBlockRows * kRecordSize);
      advise_huge_pages(t.block.data(), t.block.capacity());
    }
    t.block.resize(t.kept.size() * kRecordSize);
    return !t.kept.empty();
  };
  const int parts = std::max(pool.threads(), 1);
  auto lay_out = [](Turn& t) {
    return [&t](int part, int parts) {
      const Share share = share_of(t.kept.size(), part, parts);
      for (std::size_t i = share.first; i < share.last; ++i)
        CompactRecords::expand(t.kept[i], t.block.data() + i * kRecordSize);
    };
  };
  if (!gather(turns[0])) return true;
  pool.run(parts, lay_out(turns[0]));
  for (std::size_t turn = 0;; turn ^= 1) {
    Turn& now = turns[turn];
    Turn& next = turns[turn ^ 1];
    const bool more = gather(next);
    if (more) pool.start(parts, lay_out(next));
    const bool written = put(now.block.data(), now.kept.size());
    pool.wait();
    if (!written) return false;
    if (!more) return true;
  }
}

}  // namespace

// The new records that repeat earlier new ones, found range by range as
// the rows come in.  Equal records have equal hashes: each of a few tables
// keeps the hashes whose top bits are its own and takes its records in
// their order, so that the first of equal records is the one kept.
class ImportBatch::RepeatFilter {
 public:
  explicit RepeatFilter(bool threaded) : tables_(threaded ? kThreadedTables : 1) {
    for (std::size_t i = 0; i < tables_; ++i) seen_.emplace_back([this](std::uint32_t n) { return record_at(n); });
    if (threaded) pool_ = std::make_unique<WorkerPool>(static_cast<int>(tables_));
  }

  // Marks the repeats among the records [marked, records.size()), while
  // the caller goes on when `threaded`; the records stay where they are
  // meanwhile.  Hands on the ranges whose marking is done, in order.
  std::vector<Range> mark(const CompactRecords& records, bool threaded) {
    std::vector<Range> done;
    wait();
    if (pending_) done.push_back(std::move(*pending_));
    pending_.reset();
    const std::size_t first = marked_, last = records.size();
    if (first >= last) return done;
    pending_.emplace();
    Range& range = *pending_;
    range.first = first;
    range.runs = records.runs(first, last);
    range.duplicate.assign(last - first, 0);
    for (const CompactRecords::Run& run : range.runs) {
      firsts_.push_back(marked_);
      runs_.push_back(run);
      marked_ += run.count;
    }
    auto job = [this, &range](int part, int) {
      const auto table = static_cast<std::size_t>(part);
      std::vector<Entry> own;
      std::size_t n = range.first;
      for (const CompactRecords::Run& run : range.runs)
        for (std::size_t k = 0; k < run.count; ++k, ++n)
          if (table_of(run.hashes[k], tables_) == table) own.emplace_back(static_cast<std::uint32_t>(n), run.hashes[k]);
      found_[table] += add_in_order(seen_[table], own, range.first, range.duplicate);
    };
    if (threaded && pool_) {
      pool_->start(static_cast<int>(tables_), job);
      running_ = true;
    } else {
      for (std::size_t t = 0; t < tables_; ++t) job(static_cast<int>(t), static_cast<int>(tables_));
      done.push_back(std::move(range));
      pending_.reset();
    }
    return done;
  }

  // How many repeats were marked in all (with nothing under way).
  std::size_t found() const { return std::accumulate(found_.begin(), found_.end(), std::size_t{0}); }

 private:
  static constexpr std::size_t kThreadedTables = 4;

  void wait() {
    if (running_) pool_->wait();
    running_ = false;
  }
  std::size_t run_of(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), i) - firsts_.begin()) - 1;
  }
  RecordBytes record_at(std::uint32_t n) const {
    const std::size_t r = run_of(n);
    RecordBytes bytes;
    CompactRecords::expand(runs_[r].records[n - firsts_[r]], bytes.data());
    return bytes;
  }

  const std::size_t tables_;
  std::vector<ExactDuplicates> seen_;
  std::array<std::size_t, kThreadedTables> found_{};
  // The records marked, run by run: a copy of the batch's, which the
  // reading thread appends to meanwhile.
  std::vector<CompactRecords::Run> runs_;
  std::vector<std::size_t> firsts_;        // the number of each run's first record
  std::size_t marked_ = 0;
  std::optional<Range> pending_;  // being marked
  bool running_ = false;
  std::unique_ptr<WorkerPool> pool_;  // last, so that its threads end first
};

namespace {

// The data file's records, to tell whether a new record equals one of them.
// Equal records have equal hashes: each table keeps the hashes whose top
// bits are its own, and the tables are filled side by side.  Only read once
// made, so that any number of threads may ask at once.
class FileRecords {
 public:
  FileRecords(const std::uint8_t* records, std::size_t count) : records_(records) {
    const int parts = worker_count(count * kRecordSize);
    WorkerPool pool(parts - 1);
    std::vector<std::uint64_t> hashes(count);
    pool.run(parts, [&](int part, int parts) {
      const Share share = share_of(count, part, parts);
      for (std::size_t n = share.first; n < share.last; ++n) hashes[n] = exact_hash(records + n * kRecordSize);
    });
    for (int part = 0; part < parts; ++part) tables_.emplace_back([this](std::uint32_t n) { return record(n); });
    std::vector<std::uint8_t> unused(count);
    pool.run(parts, [&](int part, int) {
      std::vector<Entry> own;
      for (std::size_t n = 0; n < count; ++n)
        if (table_of(hashes[n], tables_.size()) == static_cast<std::size_t>(part))
          own.emplace_back(static_cast<std::uint32_t>(n), hashes[n]);
      ExactDuplicates& seen = tables_[static_cast<std::size_t>(part)];
      seen.reserve(own.size());
      (void)add_in_order(seen, own, count, unused);
    });
  }
  FileRecords(const FileRecords&) = delete;
  FileRecords& operator=(const FileRecords&) = delete;

  // Whether `record` (its exact_hash `hash`; laid out compact) equals one of the file's.
  bool contains(std::uint64_t hash, const char* record) const {
    RecordBytes bytes;
    CompactRecords::expand(record, bytes.data());
    return tables_[table_of(hash, tables_.size())].contains(hash, bytes.data());
  }

 private:
  RecordBytes record(std::uint32_t n) const {
    RecordBytes r;
    std::memcpy(r.data(), records_ + std::size_t{n} * kRecordSize, kRecordSize);
    return r;
  }

  const std::uint8_t* records_;
  std::vector<ExactDuplicates> tables_;
};

}  // namespace

// The new records written while the input is still read: each range whose
// repeats are marked is checked against the file's records and put, on a
// thread of its own (whose helpers lay the records out).
class ImportBatch::Stream {
 public:
  Stream(const std::uint8_t* existing, std::size_t count, bool skip, Put put)
      : skip_(skip), put_(std::move(put)), layout_(kLayoutThreads) {
    if (skip_ && count > 0) file_.emplace(existing, count);
    thread_ = std::thread([this] { run(); });
  }

  ~Stream() {
    {
      std::lock_guard lock(mutex_);
      ended_ = stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A range whose repeats are marked, to be written.
  void take(Range range) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(range));
    }
    changed_.notify_all();
  }

  // Waits until every range is written; hands them back (their duplicates
  // marked) with the number of records equal to one of the file's.  False
  // when a put failed.
  bool finish(std::vector<Range>& ranges, std::size_t& found) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
    ranges = std::move(written_);
    found = found_;
    return ok_;
  }

 private:
  static constexpr int kLayoutThreads = 3;

  void run() {
    for (;;) {
      Range range;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
        if (stopping_ || queue_.empty()) return;
        range = std::move(queue_.front());
        queue_.pop_front();
      }
      // Duplicates allowed, every record goes in.
      if (!skip_) std::fill(range.duplicate.begin(), range.duplicate.end(), 0);
      if (file_) {
        std::size_t index = 0;
        for (const CompactRecords::Run& run : range.runs)
          for (std::size_t k = 0; k < run.count; ++k, ++index) {
            if (range.duplicate[index] || !file_->contains(run.hashes[k], run.records[k])) continue;
            range.duplicate[index] = 1;
            ++found_;
          }
      }
      if (ok_) ok_ = put_records(range.runs, range.duplicate.data(), layout_, put_);
      written_.push_back(std::move(range));
    }
  }

  bool skip_;  // duplicates are left out
  Put put_;
  std::optional<FileRecords> file_;  // when there are records they may equal
  // The writing thread's own from here on:
  bool ok_ = true;
  std::size_t found_ = 0;
  std::vector<Range> written_;
  WorkerPool layout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Range> queue_;
  bool ended_ = false, stopping_ = false;
  std::thread thread_;  // last: it ends before what it uses
};

ImportBatch::ImportBatch() = default;

ImportBatch::~ImportBatch() = default;

void ImportBatch::mark_repeats(bool threaded) {
  if (!repeats_) repeats_ = std::make_unique<RepeatFilter>(threaded);
  for (Range& range : repeats_->mark(rows_.records, threaded)) {
    if (stream_) {
      stream_->take(std::move(range));
    } else {
      repeat_.resize(range.first);
      repeat_.insert(repeat_.end(), range.duplicate.begin(), range.duplicate.end());
    }
  }
}

void ImportBatch::start_writing(const std::uint8_t* existing, std::size_t count, bool skip_duplicates,
                                std::function<bool(const std::uint8_t* records, std::size_t count)> put) {
  check_ = skip_duplicates;
  stream_ = std::make_unique<Stream>(existing, count, skip_duplicates, std::move(put));
}

bool ImportBatch::finish_writing() {
  // The rest of the repeats, and every range written.
  mark_repeats(false);
  std::vector<Range> ranges;
  std::size_t found = 0;
  const bool ok = stream_->finish(ranges, found);
  stream_.reset();
  duplicate_.clear();
  duplicates_ = 0;
  if (check_) {
    for (const Range& range : ranges) duplicate_.insert(duplicate_.end(), range.duplicate.begin(), range.duplicate.end());
    duplicate_.resize(rows_.records.size(), 0);
    duplicates_ = repeats_->found() + found;
  }
  repeats_.reset();
  return ok;
}

void ImportBatch::skip_duplicates(const std::uint8_t* existing, std::size_t count) {
  const CompactRecords& records = rows_.records;
  // The repeats among the new records first (most were marked while the
  // rows came in), then the new records equal to one of the file's.
  mark_repeats(false);
  duplicates_ = repeats_->found();
  repeats_.reset();
  duplicate_ = std::move(repeat_);
  repeat_ = {};
  duplicate_.resize(records.size(), 0);
  if (count == 0) return;
  // Then each new record that is no repeat is asked for among the file's,
  // on all the cores.
  const FileRecords file(existing, count);
  const int parts = worker_count(records.size() * kRecordSize);
  WorkerPool pool(parts - 1);
  std::vector<std::size_t> found(static_cast<std::size_t>(parts), 0);
  const std::vector<CompactRecords::Run> runs = records.runs(0, records.size());
  pool.run(parts, [&](int part, int parts) {
    const Share share = share_of(records.size(), part, parts);
    std::size_t i = 0;
    for (const CompactRecords::Run& run : runs)
      for (std::size_t k = 0; k < run.count; ++k, ++i) {
        if (i < share.first || i >= share.last || duplicate_[i] || !file.contains(run.hashes[k], run.records[k])) continue;
        duplicate_[i] = 1;
        ++found[static_cast<std::size_t>(part)];
      }
  });
  duplicates_ += std::accumulate(found.begin(), found.end(), std::size_t{0});
}

void ImportBatch::write_new_records(const std::function<bool(const std::uint8_t*, std::size_t)>& put) const {
  const CompactRecords& records = rows_.records;
  if (records.size() == 0) return;
  WorkerPool pool(worker_count(records.size() * kRecordSize));
  // Records never checked for duplicates all go in.
  (void)put_records(records.runs(0, records.size()), duplicate_.empty() ? nullptr : duplicate_.data(), pool, put);
}

}  // namespace maillist
