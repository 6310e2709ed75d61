// The CSV, TSV, vCard and LDIF writers over records.
#include "core/interchange/export.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/csv.h"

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

std::string_view Exporter::card_uid(const std::uint8_t* record, std::uint64_t hash) {
  // Equal records share a hash; records whose hashes only collide count
  // on from each other, and their bytes still tell their UIDs apart.
  char name[kRecordSize + 10];
  std::memcpy(name, record, kRecordSize);
  const auto count = std::to_string(seen_.count(hash));
  std::memcpy(name + kRecordSize, count.data(), count.size());
  std::memcpy(uid_, "urn:uuid:", 9);
  put_record_uuid(uid_ + 9, {name, kRecordSize + count.size()}, engine_);
  return {uid_, sizeof uid_};
}

void Exporter::reserve(std::size_t count) {
  if (options_.format == ExportFormat::vcard) seen_.reserve(count);
  if (options_.format == ExportFormat::ldif) ldif_.reserve(count);
}

void Exporter::add_card(const std::uint8_t* record, std::size_t number, std::uint64_t hash, std::string& out) {
  if (is_blank_record(record)) {
    ++blank_;
    return;
  }
  field_texts(record, texts_);
  const bool parsed = options_.format == ExportFormat::vcard
                          ? vcard_.append(out, texts_, card_uid(record, hash), options_.countries)
                          : ldif_.append(out, texts_, number);
  if (!parsed) ++unparsed_;
}

std::string_view Exporter::add_block(const std::uint8_t* records, std::size_t count, std::size_t first_number) {
  block_.clear();
  if (options_.format == ExportFormat::vcard || options_.format == ExportFormat::ldif) {
    std::uint64_t hashes[256];
    for (std::size_t k = 0; k < count; k += std::size(hashes)) {
      const std::size_t n = std::min(count - k, std::size(hashes));
      if (options_.format == ExportFormat::vcard) record_hashes(records + k * kRecordSize, n, hashes);
      for (std::size_t j = 0; j < n; ++j) {
        // A slot's memory is fetched a few cards ahead of its count.
        if (options_.format == ExportFormat::vcard && j + 4 < n) seen_.prefetch(hashes[j + 4]);
        add_card(records + (k + j) * kRecordSize, first_number + k + j,
                 options_.format == ExportFormat::vcard ? hashes[j] : 0, block_);
      }
    }
    return block_;
  }
  for (std::size_t k = 0; k < count; ++k) block_.append(add(records + k * kRecordSize, first_number + k));
  return block_;
}

std::string_view Exporter::add(const std::uint8_t* record, std::size_t number) {
  if (options_.format == ExportFormat::vcard || options_.format == ExportFormat::ldif) {
    card_.clear();
    add_card(record, number, options_.format == ExportFormat::vcard ? record_hash(record) : 0, card_);
    return card_;
  }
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
