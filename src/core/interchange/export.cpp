// The CSV, TSV, vCard and LDIF writers over records.
#include "core/interchange/export.h"

#include <algorithm>
#include <cstring>

#include "core/interchange/city_state_zip.h"
#include "core/interchange/csv.h"
#include "core/interchange/name_uuid.h"
#include "core/interchange/vcard.h"

namespace maillist {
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
    if (options_.utf8) {
      decoder_.append(texts[i], bytes);
    } else {
      texts[i] = bytes;
      std::replace(texts[i].begin(), texts[i].end(), '\0', ' ');
    }
  }
}

std::string Exporter::card_uid(const std::uint8_t* record) {
  std::string name(reinterpret_cast<const char*>(record), kRecordSize);
  // Equal records share a hash; records whose hashes only collide count
  // on from each other, and their bytes still tell their UIDs apart.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  name += std::to_string(seen_.count(h));
  uuid_ = record_uuid(name);
  return "urn:uuid:" + uuid_;
}

void Exporter::reserve(std::size_t count) {
  if (options_.format == ExportFormat::vcard) seen_.reserve(count);
  if (options_.format == ExportFormat::ldif) ldif_.reserve(count);
}

std::string_view Exporter::add(const std::uint8_t* record, std::size_t number) {
  if (options_.format == ExportFormat::vcard || options_.format == ExportFormat::ldif) {
    if (is_blank_record(record)) {
      ++blank_;
      return {};
    }
    FieldTexts texts;
    field_texts(record, texts);
    card_.clear();
    bool parsed = options_.format == ExportFormat::vcard ? append_vcard(card_, texts, card_uid(record), options_.countries)
                                                         : ldif_.append(card_, texts, number);
    if (!parsed) ++unparsed_;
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
