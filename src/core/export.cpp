// The CSV, TSV and vCard writers over records.
#include "core/export.h"

#include <algorithm>

#include "core/city_state_zip.h"
#include "core/csv.h"
#include "core/vcard.h"

namespace maillist {
namespace {

// Counted in record bytes. add() sizes its buffer from this, so a longer field in the record
// layout needs a larger value here.
constexpr std::size_t kLongestField = 35;

}  // namespace

void Exporter::begin(std::string& out) const {
  // A BOM would be wrong before code page 437 bytes, so it needs both options.
  if (options_.bom && options_.utf8) out.append(kUtf8Bom);
  if (options_.format == ExportFormat::vcard) return;
  char d = options_.format == ExportFormat::tsv ? '\t' : ',';
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i) out += d;
    if (i == kCityStateZip && options_.split_csz) {
      out += "City";
      out += d;
      out += "State";
      out += d;
      out += "Zip";
    } else {
      out.append(kFieldTitles[i]);
    }
  }
  out += "\r\n";
}

// The view returned lies in buf and holds only until the next call with the same buffer.
std::string_view Exporter::text(const std::uint8_t* record, std::size_t i, char* buf) const {
  std::string_view bytes = field_bytes(record, i);
  if (options_.utf8) return {buf, decoder_.put(buf, bytes)};
  std::copy(bytes.begin(), bytes.end(), buf);
  std::replace(buf, buf + bytes.size(), '\0', ' ');
  return {buf, bytes.size()};
}

void Exporter::add(const std::uint8_t* record, std::string& out) {
  // A code page 437 byte takes at most three bytes in UTF-8, so 3 * 35 = 105 bytes are enough.
  char buf[3 * kLongestField];
  if (options_.format == ExportFormat::vcard) {
    FieldTexts texts;
    for (std::size_t i = 0; i < kFieldCount; ++i) texts[i] = text(record, i, buf);
    if (!append_vcard(out, texts)) ++unparsed_;
    return;
  }
  char d = options_.format == ExportFormat::tsv ? '\t' : ',';
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (i) out += d;
    std::string_view t = text(record, i, buf);
    if (i == kCityStateZip && options_.split_csz && !t.empty()) {
      if (auto csz = parse_city_state_zip(t)) {
        append_csv_field(out, csz->city, d);
        out += d;
        append_csv_field(out, csz->state, d);
        out += d;
        append_csv_field(out, csz->zip, d);
        continue;
      }
      // The line goes whole into City, and two bare delimiters keep State and Zip as columns, so
      // the row still matches the header.
      ++unparsed_;
      append_csv_field(out, t, d);
      out += d;
      out += d;
      continue;
    }
    // An empty line fills its three columns too, but does not count as unparsed.
    if (i == kCityStateZip && options_.split_csz) {
      out += d;
      out += d;
      continue;
    }
    append_csv_field(out, t, d);
  }
  out += "\r\n";
}

}  // namespace maillist
