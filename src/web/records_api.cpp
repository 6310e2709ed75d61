// The record routes: parse, one core call, the result as JSON.
#include "web/records_api.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/store/data_open.h"
#include "web/record_json.h"

namespace maillist::web {
namespace {

constexpr std::size_t kDefaultLimit = 100;
constexpr std::size_t kMostLimit = 10000;

// A count from a query parameter: digits only.
std::optional<std::size_t> count_param(const httplib::Request& req, const char* name, std::size_t absent) {
  if (!req.has_param(name)) return absent;
  const std::string text = req.get_param_value(name);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A record's version: its 128 bytes in hex, so that any change of a byte changes it.
std::string etag_of(const std::uint8_t* record) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (int i = 0; i < kRecordSize; ++i) {
    tag += kHex[record[i] >> 4];
    tag += kHex[record[i] & 15];
  }
  return tag + "\"";
}

// The data file opened for reading; false, with the answer made, when it
// cannot be.  A missing file is an empty list when `missing_ok`.
bool open_list(Context& context, DataFile& file, httplib::Response& res, bool& missing) {
  missing = false;
  switch (open_data_for_reading(context.io, file, context.data.c_str())) {
    case OpenOutcome::opened: return true;
    case OpenOutcome::missing: missing = true; return false;
    case OpenOutcome::failed: break;
  }
  send_error(res, 500, "cannot read " + context.data + ": " + std::strerror(errno));
  return false;
}

std::int64_t record_count(const DataFile& file) { return (file.length() + kRecordSize - 1) / kRecordSize; }

void list_records(Context& context, const httplib::Request& req, httplib::Response& res) {
  const std::optional<std::size_t> offset = count_param(req, "offset", 0);
  const std::optional<std::size_t> limit = count_param(req, "limit", kDefaultLimit);
  if (!offset || !limit || *limit > kMostLimit)
    return send_error(res, 400, "offset and limit are counts; limit is at most " + std::to_string(kMostLimit));
  std::optional<std::string> key;
  if (req.has_param("q")) {
    std::string error;
    key = cp437_text(req.get_param_value("q"), "q", error);
    if (!key) return send_error(res, 400, error);
  }
  DataFile file;
  bool missing = false;
  if (!open_list(context, file, res, missing)) {
    if (missing) send_json(res, {{"total", 0}, {"records", nlohmann::ordered_json::array()}});
    return;
  }
  // The records shown: every one, or those a search and Continue after
  // Continue find, in file order.
  std::vector<std::int64_t> chosen;
  std::size_t total = 0;
  if (!key) {
    const auto count = static_cast<std::size_t>(record_count(file));
    total = count;
    for (std::size_t i = *offset; i < count && chosen.size() < *limit; ++i) chosen.push_back(static_cast<std::int64_t>(i));
  } else {
    std::shared_ptr<const IndexSnapshot> snapshot = context.index.get(file);
    const NameIndex& index = snapshot->index;
    for (std::int64_t hit = index.find(*key, 0); hit != -1; hit = index.find(*key, NameIndex::next_entry(hit))) {
      if (total >= *offset && chosen.size() < *limit) chosen.push_back(hit / NameIndex::kEntrySize);
      ++total;
    }
  }
  Cp437Decoder decoder;
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (std::int64_t i : chosen) {
    std::uint8_t record[kRecordSize];
    if (!file.read_direct(i * kRecordSize, record, kRecordSize))
      return send_error(res, 500, "cannot read " + context.data + ": " + std::strerror(errno));
    records.push_back(record_json(record, static_cast<std::size_t>(i) + 1, decoder));
  }
  send_json(res, {{"total", total}, {"records", std::move(records)}});
}

// The record numbered N (from 1) of the request's path, read as it is now;
// false, with 404 answered, when there is none.
bool read_numbered(Context& context, const httplib::Request& req, httplib::Response& res, DataFile& file,
                   std::int64_t& offset, std::uint8_t* record) {
  std::int64_t n = 0;
  const std::string text = req.matches[1];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  bool missing = false;
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
    send_error(res, 404, "there is no record " + text);
    return false;
  }
  if (!open_list(context, file, res, missing)) {
    if (missing) send_error(res, 404, "there is no record " + text);
    return false;
  }
  if (n > record_count(file)) {
    send_error(res, 404, "there is no record " + text);
    return false;
  }
  offset = (n - 1) * kRecordSize;
  if (!file.read_direct(offset, record, kRecordSize)) {
    send_error(res, 500, "cannot read " + context.data + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

void add_record_routes(BoundedServer& server, Context& context) {
  server.Get("/api/records", [&context](const httplib::Request& req, httplib::Response& res) {
    list_records(context, req, res);
  });
  server.Get(R"(/api/records/([^/]+))", [&context](const httplib::Request& req, httplib::Response& res) {
    DataFile file;
    std::int64_t offset = 0;
    std::uint8_t record[kRecordSize];
    if (!read_numbered(context, req, res, file, offset, record)) return;
    res.set_header("ETag", etag_of(record));
    send_json(res, record_json(record, static_cast<std::size_t>(offset / kRecordSize) + 1, Cp437Decoder()));
  });
}

}  // namespace maillist::web
