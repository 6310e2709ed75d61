// The shared name index and the answers every route gives.
#include "web/context.h"

namespace maillist::web {

// Keeps one name index for the searches to share and forms the JSON answers. get compares stamps
// and rebuilds under the mutex, so callers arriving meanwhile wait and then share the result.
// After forget, a search still holding the old snapshot keeps it alive through its shared_ptr.
std::shared_ptr<const IndexSnapshot> IndexCache::get(DataFile& file) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (held_ && held_->stamp == file.stamp()) return held_;
  // The old index goes before the new one is read: the server never holds two.
  held_.reset();
  auto fresh = std::make_shared<IndexSnapshot>();
  fresh->stamp = file.stamp();
  fresh->viewed.view(file);
  held_ = fresh;
  return held_;
}

const NameIndex& IndexSnapshot::copy(DataFile& file) const {
  // Searches that arrive during the load wait for it; if it throws, the next call tries again.
  std::call_once(copied_, [&] { copy_.load(file); });
  return copy_;
}

void IndexCache::forget() {
  std::lock_guard<std::mutex> hold(mutex_);
  held_.reset();
}

void send_json(httplib::Response& res, const nlohmann::ordered_json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, nlohmann::ordered_json{{"error", message}}, status);
}

bool takes_json(const httplib::Request& req, httplib::Response& res) {
  std::string type = req.get_header_value("Content-Type");
  // "application/json; charset=utf-8" is cut to "application/json"; without a ';' the whole value
  // stays.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type != "application/json") {
    send_error(res, 415, "the body must be application/json");
    return false;
  }
  if (req.body.size() > kMostJsonBytes) {
    send_error(res, 413, "a JSON body holds at most " + std::to_string(kMostJsonBytes) + " bytes");
    return false;
  }
  return true;
}

}  // namespace maillist::web
