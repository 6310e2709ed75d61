// The record routes: parse, one core call, the result as JSON.
#include "web/records_api.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/store/data_open.h"
#include "core/store/record_edit.h"
#include "web/record_json.h"

namespace maillist::web {
namespace {

constexpr std::size_t kDefaultLimit = 100;
// A larger limit is refused, not cut down. Each record shown costs a read of its own, so this
// bounds the work of one request.
constexpr std::size_t kMostLimit = 10000;

// A count from a query parameter: digits only.
std::optional<std::size_t> count_param(const httplib::Request& req, const char* name, std::size_t absent) {
  // An absent parameter gives the default, while a malformed one gives nullopt, so the caller can
  // refuse it instead of taking the default unnoticed.
  if (!req.has_param(name)) return absent;
  return parse_count(req.get_param_value(name));
}

// The data file opened for reading; false, with the answer made, when it
// cannot be.  A missing file is an empty list when `missing_ok`.
bool open_list(Context& context, DataFile& file, httplib::Response& res, bool& missing) {
  // When this returns false with missing set, nothing has been answered yet and the caller must do
  // it: list_records sends an empty list, read_numbered a 404. In the other false case the 500 is
  // already made.
  missing = false;
  switch (open_data_for_reading(context.io, file, context.data.c_str())) {
    case OpenOutcome::opened: return true;
    case OpenOutcome::missing: missing = true; return false;
    case OpenOutcome::failed: break;
  }
  send_error(res, 500, "cannot read " + context.data + ": " + std::strerror(errno));
  return false;
}

// The division rounds up, so an incomplete record at the end counts as one: 300 bytes give (300 +
// 127) / 128 = 3.
std::int64_t record_count(const DataFile& file) { return (file.length() + kRecordSize - 1) / kRecordSize; }

void list_records(Context& context, const httplib::Request& req, httplib::Response& res) {
  const std::optional<std::size_t> offset = count_param(req, "offset", 0);
  const std::optional<std::size_t> limit = count_param(req, "limit", kDefaultLimit);
  if (!offset || !limit || *limit > kMostLimit)
    return send_error(res, 400, "offset and limit are counts; limit is at most " + std::to_string(kMostLimit));
  // No key means the plain list. An empty q still sets a key and so takes the search branch.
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
    // An offset beyond the end gives no records but still the true total. With 150 records, offset
    // 100 and limit 100 choose the last 50.
    for (std::size_t i = *offset; i < count && chosen.size() < *limit; ++i) chosen.push_back(static_cast<std::int64_t>(i));
  } else {
    // The shared pointer keeps this snapshot alive to the end of the branch, even if a change in
    // another request makes the index forget it meanwhile.
    std::shared_ptr<const IndexSnapshot> snapshot = context.index.get(file);
    std::int64_t hit = snapshot->viewed.find(*key, 0);
    // The rest of the matches are walked in the copy, on this thread: the
    // next match is mostly near, and many finds over it cost no read.
    const NameIndex* copy = hit == -1 ? nullptr : &snapshot->copy(file);
    // Hits are byte offsets of index entries, not record numbers; dividing by kEntrySize gives the
    // record's position from 0. Each search starts at the entry after the last hit, or the same
    // one would be found again.
    for (; hit != -1; hit = find_in_entries(copy->data(), copy->byte_length(), *key, NameIndex::next_entry(hit), 1)) {
      // Before it is raised, total is this match's rank from 0. With offset 2, limit 1 and five
      // matches, only the third is chosen. The loop goes on after the page is full because the
      // answer needs the count of all matches.
      if (total >= *offset && chosen.size() < *limit) chosen.push_back(hit / NameIndex::kEntrySize);
      ++total;
    }
  }
  Cp437Decoder decoder;
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (std::int64_t i : chosen) {
    std::uint8_t record[kRecordSize];
    // The index only says which records to show; their contents come from the data file.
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
  // The number is signed, so "-3" parses and has to be caught by the test against 1, as does "0".
  // Trailing letters and values too large for 64 bits are refused as well.
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
    send_error(res, 404, "there is no record " + text);
    return false;
  }
  if (!open_list(context, file, res, missing)) {
    if (missing) send_error(res, 404, "there is no record " + text);
    return false;
  }
  // This must come before the offset is computed: a huge number such as 9223372036854775807 is
  // refused here, where multiplying it by the record size would overflow.
  if (n > record_count(file)) {
    send_error(res, 404, "there is no record " + text);
    return false;
  }
  // Record 3 begins at byte 256.
  offset = (n - 1) * kRecordSize;
  if (!file.read_direct(offset, record, kRecordSize)) {
    send_error(res, 500, "cannot read " + context.data + ": " + std::strerror(errno));
    return false;
  }
  return true;
}


LockWaiting write_wait() {
  LockWaiting waiting;
  waiting.limit = kWriteWait;
  return waiting;
}

// What a refused or failed change answers.
void send_edit_failure(Context& context, httplib::Response& res, const EditResult& r) {
  // A written change is not answered here; the callers send their own success and come here only
  // for the other outcomes.
  switch (r.outcome) {
    case EditOutcome::changed: return send_error(res, 412, "the record changed meanwhile");
    case EditOutcome::busy: return send_error(res, 503, "the list is busy");
    case EditOutcome::given_up: return send_error(res, 503, "the server is stopping");
    case EditOutcome::written: return;
    case EditOutcome::failed: break;
  }
  send_error(res, 500, "cannot write " + context.data + ": " + std::strerror(r.error));
}

// The version the change was made against, from If-Match; false, with 428
// or 412 answered, when there is none of ours.
bool version_seen(const httplib::Request& req, httplib::Response& res, std::uint8_t* seen) {
  const std::string tag = req.get_header_value("If-Match");
  // An asterisk matches any version, so it does not show which record the client saw, and it is
  // treated like a missing header.
  if (tag.empty() || tag == "*") {
    send_error(res, 428, "a change needs If-Match with the record's ETag");
    return false;
  }
  // A tag that cannot be decoded matches no record, so it gets the same answer as an outdated one.
  if (!bytes_of_etag(tag, seen)) {
    send_error(res, 412, "the record changed meanwhile");
    return false;
  }
  return true;
}

// The record as it now stands, with its version.
void send_record(Context& context, httplib::Response& res, std::int64_t offset, int status = 200) {
  // The record is read again after the write, so the answer and its ETag show what the file holds
  // now, and the client can use the tag for its next change. If another writer came in between, it
  // is that writer's version that is shown.
  DataFile file;
  std::uint8_t record[kRecordSize];
  // The order matters: the count needs an open file, and the read needs an offset inside it. If
  // the record has gone since the write, the answer is 404 although the write took place.
  if (open_data_for_reading(context.io, file, context.data.c_str()) != OpenOutcome::opened ||
      offset / kRecordSize >= record_count(file) || !file.read_direct(offset, record, kRecordSize))
    return send_error(res, 404, "the record is gone");
  res.set_header("ETag", etag_of(record));
  send_json(res, record_json(record, static_cast<std::size_t>(offset / kRecordSize) + 1, Cp437Decoder()), status);
}

// The checks run from content type to the record's existence, If-Match and the body; the first
// that fails makes the answer, and nothing is written before all have passed.
void update(Context& context, const httplib::Request& req, httplib::Response& res) {
  if (!takes_json(req, res)) return;
  DataFile file;
  std::int64_t offset = 0;
  std::uint8_t now[kRecordSize], seen[kRecordSize];
  if (!read_numbered(context, req, res, file, offset, now)) return;
  // The same DataFile is handed to update_record below, so the handle used for reading is let go
  // first. The bytes stay in now for the comparison further down.
  file.close();
  if (!version_seen(req, res, seen)) return;
  const FieldEdit edit = parse_record_body(req.body);
  if (!edit.error.empty()) return send_error(res, 400, edit.error);
  EditResult r;
  if (edit.fields != 0) {
    // The mask goes along because a field not given and a field given as an empty text are both
    // blank in edit.record; only the bits tell them apart. The version seen goes with it, and a
    // mismatch comes back as changed.
    r = update_record(context.io, context.data, file, offset, seen, RecordChange{nullptr, edit.record, edit.fields},
                      write_wait());
    file.close();
    // The index is dropped even when the update failed, so later searches do not rest on an index
    // from before the attempt.
    context.index.forget();
  } else if (std::memcmp(now, seen, kRecordSize) != 0) {
    r.outcome = EditOutcome::changed;  // nothing to write, but not the record seen either
  } else {
    r.outcome = EditOutcome::written;
  }
  if (r.outcome != EditOutcome::written) return send_edit_failure(context, res, r);
  send_record(context, res, offset);
}

// A new record has no earlier version, so no If-Match is asked for. The field mask is not used
// either: fields the body leaves out go in as blanks.
void append(Context& context, const httplib::Request& req, httplib::Response& res) {
  if (!takes_json(req, res)) return;
  const FieldEdit edit = parse_record_body(req.body);
  if (!edit.error.empty()) return send_error(res, 400, edit.error);
  AppendResult r = append_new_record(context.io, context.data, edit.record, {}, write_wait());
  context.index.forget();
  if (r.edit.outcome != EditOutcome::written) return send_edit_failure(context, res, r.edit);
  // An append at byte 384 is record 384 / 128 + 1 = 4.
  res.set_header("Location", "/api/records/" + std::to_string(r.edit.offset / kRecordSize + 1));
  send_record(context, res, r.edit.offset, 201);
}

void remove(Context& context, const httplib::Request& req, httplib::Response& res) {
  DataFile file;
  std::int64_t offset = 0;
  std::uint8_t now[kRecordSize], seen[kRecordSize];
  // The bytes read into now are not used; the call is made for the 404 on a missing record and for
  // the offset. The comparison with the version seen is left to delete_record.
  if (!read_numbered(context, req, res, file, offset, now)) return;
  file.close();
  if (!version_seen(req, res, seen)) return;
  const EditResult r = delete_record(context.io, context.data, offset, seen, write_wait());
  context.index.forget();
  if (r.outcome != EditOutcome::written) return send_edit_failure(context, res, r);
  res.status = 204;
}

}  // namespace

// The pattern captures one path segment, which read_numbered takes as matches[1]. serve() gives
// the same context to both its listeners, so these handlers can run at the same time on different
// threads.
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
  server.Put(R"(/api/records/([^/]+))", [&context](const httplib::Request& req, httplib::Response& res) {
    update(context, req, res);
  });
  server.Post("/api/records", [&context](const httplib::Request& req, httplib::Response& res) {
    append(context, req, res);
  });
  server.Delete(R"(/api/records/([^/]+))", [&context](const httplib::Request& req, httplib::Response& res) {
    remove(context, req, res);
  });
}

}  // namespace maillist::web
