// The CSV, TSV, vCard and LDIF writers over records.
#include "core/interchange/export.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/csv.h"
#include "core/store/parallel.h"

namespace maillist {
namespace {

constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ull, kFnvPrime = 0x100000001B3ull;

// The 64-bit FNV-1a hash of a record's 128 bytes, by which equal records
// are counted for their UIDs.
std::uint64_t record_hash(const std::uint8_t* record) {
  std::uint64_t h = kFnvBasis;
  for (int i = 0; i < kRecordSize; ++i) h = (h ^ record[i]) * kFnvPrime;
  return h;
}

// record_hash of `count` records, eight side by side: each hash is a
// chain of multiplications that must wait for the one before, and eight
// chains keep the multiplier busy.
void record_hashes(const std::uint8_t* records, std::size_t count, std::uint64_t* out) {
  constexpr std::size_t kLanes = 8;
  std::size_t k = 0;
  for (; k + kLanes <= count; k += kLanes) {
    std::uint64_t h[kLanes];
    for (auto& x : h) x = kFnvBasis;
    const std::uint8_t* r = records + k * kRecordSize;
    for (int i = 0; i < kRecordSize; ++i)
      for (std::size_t j = 0; j < kLanes; ++j) h[j] = (h[j] ^ r[j * kRecordSize + i]) * kFnvPrime;
    for (std::size_t j = 0; j < kLanes; ++j) out[k + j] = h[j];
  }
  for (; k < count; ++k) out[k] = record_hash(records + k * kRecordSize);
}

}  // namespace

std::string Exporter::begin() const {
  std::string out;
  if (options_.bom && options_.utf8) out.append(kUtf8Bom);
  if (options_.format == ExportFormat::vcard) return out;
  if (options_.format == ExportFormat::ldif) return out + LdifWriter::begin();
  char d = options_.format == ExportFormat::tsv ? '\t' : ',';
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i) out += d;
    if (field_id(i) == FieldId::city_state_zip && options_.split_csz) {
      out += "City";
      out += d;
      out += "State";
      out += d;
      out += "Zip";
      out += d;
      out += "Country";
    } else {
      out.append(kFieldTitles[i]);
    }
  }
  out += "\r\n";
  return out;
}

char* Exporter::put_field(char* p, std::string_view bytes, char delimiter) const {
  // The text is written where the field goes, then guarded and quoted
  // there by the one rule of every CSV writer.
  std::size_t n;
  if (options_.utf8) {
    n = decoder_.put(p, bytes);
  } else {
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    std::replace(p, p + bytes.size(), '\0', ' ');
    n = bytes.size();
  }
  return finish_csv_field(p, n, delimiter, options_.formula_guard);
}

void Exporter::field_texts(const std::uint8_t* record, FieldTexts& texts) const {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    std::string_view bytes = field_bytes(record, i);
    texts[i].clear();
    if (options_.utf8) {
      decoder_.append(texts[i], bytes);
    } else {
      texts[i] = bytes;
      std::replace(texts[i].begin(), texts[i].end(), '\0', ' ');
    }
  }
}

void Exporter::reserve(std::size_t count) {
  if (options_.format == ExportFormat::vcard) seen_.reserve(count);
  if (options_.format == ExportFormat::ldif) ldif_.reserve(count);
  // A card costs a few hundred nanoseconds, several times a CSV row: a
  // long list shares each block out.
  threads_ = worker_count(count * kRecordSize);
  workers_.resize(static_cast<std::size_t>(threads_));
}

void Exporter::mark_block(const std::uint8_t* records, std::size_t count) {
  marks_.resize(count);
  hashes_.resize(count);
  const bool ldif = options_.format == ExportFormat::ldif;
  // What a record is on its own (blank, its hash; an entry's name's hash,
  // and whether a name or a company names it) is found on the block's
  // threads, for most of the time goes there; whether it came before needs
  // the records in file order, on this thread.
  run_shares(count < 256 ? 1 : threads_, [&](int share, int of) {
    const Share mine = share_of(count, share, of);
    if (!ldif) record_hashes(records + mine.first * kRecordSize, mine.last - mine.first, hashes_.data() + mine.first);
    for (std::size_t k = mine.first; k < mine.last; ++k) {
      const std::uint8_t* record = records + k * kRecordSize;
      if (record_is_blank({record, kRecordSize})) {
        marks_[k] = kBlank;
        continue;
      }
      marks_[k] = 0;
      if (!ldif) continue;
      // The entry's name, as LdifWriter::entry_name takes it.
      std::string_view cn;
      for (FieldId id : {FieldId::name, FieldId::company, FieldId::street, FieldId::city_state_zip, FieldId::phone})
        if (cn.empty()) cn = field_bytes(record, id);
      hashes_[k] = directory_name_hash_cp437(cn);
      marks_[k] = !field_bytes(record, FieldId::name).empty() || !field_bytes(record, FieldId::company).empty();
    }
  });
  // Equal records share a hash; records whose hashes only collide count
  // on from each other, and their bytes still tell their UIDs apart.
  // A slot's memory is fetched a few records ahead of its count.
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 4 < count) {
      if (ldif) ldif_.prefetch(hashes_[k + 4]);
      else seen_.prefetch(hashes_[k + 4]);
    }
    if (marks_[k] == kBlank) continue;
    marks_[k] = ldif ? (ldif_.repeats_hashed(hashes_[k], marks_[k] == 1) ? 1 : 0) : seen_.count(hashes_[k]);
  }
}

void Exporter::write_card(const std::uint8_t* record, std::size_t number, std::uint32_t mark, Worker& worker,
                          std::string& out) const {
  field_texts(record, worker.texts);
  bool parsed;
  if (options_.format == ExportFormat::vcard) {
    char uid[9 + kUuidLength] = {'u', 'r', 'n', ':', 'u', 'u', 'i', 'd', ':'};
    put_uuid(uid + 9, record, mark);
    parsed = worker.vcard.append(out, worker.texts, {uid, sizeof uid}, options_.countries);
  } else {
    parsed = worker.ldif.write_entry(out, worker.texts, number, mark == 1);
  }
  if (!parsed) ++worker.unparsed;
}

void Exporter::put_uuid(char* to, const std::uint8_t* record, std::uint32_t mark) const {
  char name[kRecordSize + 10];
  std::memcpy(name, record, kRecordSize);
  const auto count = std::to_string(mark);
  std::memcpy(name + kRecordSize, count.data(), count.size());
  put_record_uuid(to, {name, kRecordSize + count.size()}, engine_);
}

void Exporter::next_uuids(const std::uint8_t* records, std::size_t count, std::string& uuids) {
  mark_block(records, count);
  uuids.assign(count * kUuidLength, '\0');
  run_shares(count < 256 ? 1 : threads_, [&](int share, int of) {
    const Share mine = share_of(count, share, of);
    for (std::size_t k = mine.first; k < mine.last; ++k)
      if (marks_[k] != kBlank) put_uuid(uuids.data() + k * kUuidLength, records + k * kRecordSize, marks_[k]);
  });
}

std::string_view Exporter::card(const std::uint8_t* record, std::string_view uuid) {
  Worker& worker = workers_.front();
  worker.out.clear();
  field_texts(record, worker.texts);
  const std::string uid = "urn:uuid:" + std::string(uuid);
  if (!worker.vcard.append(worker.out, worker.texts, uid, options_.countries)) ++unparsed_;
  return worker.out;
}

void Exporter::append_block(std::string& out, const std::uint8_t* records, std::size_t count, std::size_t first_number) {
  if (options_.format != ExportFormat::vcard && options_.format != ExportFormat::ldif) {
    for (std::size_t k = 0; k < count; ++k) out.append(add(records + k * kRecordSize, first_number + k));
    return;
  }
  mark_block(records, count);
  blank_ += static_cast<std::size_t>(std::count(marks_.begin(), marks_.end(), kBlank));
  // The records' cards depend on nothing but their marks: each thread
  // writes a share, and the shares follow each other in file order, the
  // first written where the block goes.
  const int shares = count < 256 ? 1 : threads_;
  run_shares(shares, [&](int share, int of) {
    Worker& worker = workers_[static_cast<std::size_t>(share)];
    std::string& to = share == 0 ? out : worker.out;
    if (share != 0) to.clear();
    const Share mine = share_of(count, share, of);
    for (std::size_t k = mine.first; k < mine.last; ++k)
      if (marks_[k] != kBlank) write_card(records + k * kRecordSize, first_number + k, marks_[k], worker, to);
  });
  for (int w = 0; w < shares; ++w) {
    Worker& worker = workers_[static_cast<std::size_t>(w)];
    unparsed_ += worker.unparsed;
    worker.unparsed = 0;
    if (w > 0) out.append(worker.out);
  }
}

std::string_view Exporter::add_block(const std::uint8_t* records, std::size_t count, std::size_t first_number) {
  block_.clear();
  append_block(block_, records, count, first_number);
  return block_;
}

std::string_view Exporter::add(const std::uint8_t* record, std::size_t number) {
  if (options_.format == ExportFormat::vcard || options_.format == ExportFormat::ldif)
    return add_block(record, 1, number);
  char d = options_.format == ExportFormat::tsv ? '\t' : ',';
  char* p = row_;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i) *p++ = d;
    std::string_view bytes = field_bytes(record, i);
    if (field_id(i) != FieldId::city_state_zip || !options_.split_csz) {
      p = put_field(p, bytes, d);
      continue;
    }
    // The line taken apart, or whole in City; the parts are ASCII but the
    // city, so the parser can read the code page 437 bytes.  A NUL is a
    // blank, as in any field, so that NUL padding before the state leaves
    // no blanks at the end of the city.
    // A country that ends the line goes into its own column.
    std::string line(bytes);
    std::replace(line.begin(), line.end(), '\0', ' ');
    std::string_view rest = line;
    std::string_view country;
    if (options_.countries != nullptr) {
      if (auto split = split_trailing_country(line, *options_.countries)) rest = split->line, country = split->country;
    }
    auto csz = parse_city_state_zip(rest);
    if (!csz && !bytes.empty()) ++unparsed_;
    if (!csz) country = {};
    p = put_field(p, csz ? std::string_view(csz->city) : bytes, d);
    *p++ = d;
    if (csz) p = put_field(p, csz->state, d);
    *p++ = d;
    if (csz) p = put_field(p, csz->zip, d);
    *p++ = d;
    p = put_field(p, country, d);
  }
  *p++ = '\r';
  *p++ = '\n';
  return {row_, static_cast<std::size_t>(p - row_)};
}

}  // namespace maillist
