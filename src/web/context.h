// What every route works with: the data file, the access rules, and the
// name index shared by the searches.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <chrono>
#include <string>

#include "core/search/name_index.h"
#include "core/store/data_file.h"
#include "core/store/io.h"
#include "core/store/lock.h"
#include "web/access.h"

namespace maillist::web {

// The name index of the data file as it stood at `stamp`, shared by the
// searches that run at once; a new one is made when the file has changed.
// A search first reads the file in place, as the menu's first search does
// (a miss needs no more); one that finds records walks a copy of the index,
// made once for all the searches of that file.
struct IndexSnapshot {
  FileStamp stamp;
  NameIndex viewed;
  // The copy, loaded from `file` (the data file as of `stamp`) at the first call.
  const NameIndex& copy(DataFile& file) const;

 private:
  mutable std::once_flag copied_;
  mutable NameIndex copy_;
};

class IndexCache {
 public:
  // The index of the file open in `file`, loaded now unless the one held
  // was made from the file as it stands.
  [[nodiscard]] std::shared_ptr<const IndexSnapshot> get(DataFile& file);
  // Forgets the index: the server has just changed the file.
  void forget();

 private:
  std::mutex mutex_;
  std::shared_ptr<const IndexSnapshot> held_;
};

struct Context {
  Io& io;
  std::string data;  // the data file's path
  Access access;
  IndexCache index;
};

// How long a write waits for another program's lock before "the list is busy".
inline constexpr std::chrono::seconds kWriteWait{10};

// An answer of JSON, or an error as {"error": message}.
void send_json(httplib::Response& res, const nlohmann::ordered_json& body, int status = 200);
void send_error(httplib::Response& res, int status, const std::string& message);

// The most a JSON body may hold: a record's texts take a few hundred bytes.
inline constexpr std::size_t kMostJsonBytes = 64 * 1024;

// Whether the request's body is JSON, and small enough; if not, 415 or 413
// has been answered.
[[nodiscard]] bool takes_json(const httplib::Request& req, httplib::Response& res);

}  // namespace maillist::web
