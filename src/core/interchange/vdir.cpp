// The vdir folder written and read.
//
// The list `.maillist-vdir` is text: a first line "maillist vdir 1", then one
// line a file this program wrote: its name, the SHA-1 of the bytes written
// (hex), and the size and modification time (ns) it had then.  A file whose
// size and time are as listed is taken to hold what was written, unread.
#include "core/interchange/vdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/interchange/export.h"
#include "core/interchange/name_uuid.h"
#include "core/record/record.h"
#include "core/store/data_file.h"
#include "core/store/parallel.h"
#include "core/store/replace_file.h"
#include "core/store/signal_hold.h"

namespace maillist {
namespace {

// The number after it changes whenever the cards written change: a list
// of another number has its files compared with the cards afresh.
constexpr std::string_view kListHeader = "maillist vdir 1\n";
constexpr std::string_view kListKind = "maillist vdir ";
// A file of the folder larger than this is no card of a list.
constexpr std::size_t kLargestFile = std::size_t{64} << 20;
constexpr std::size_t kSignalEvery = 256;
// A stat of a listed file, as bytes of work for worker_count: a few
// microseconds, some thousands of bytes of CPU work.
constexpr std::size_t kStatWeight = 4096;
constexpr std::size_t kUuidBlock = 16384;

// A hex SHA-1, held in place: a list of many files makes many of them.
using HexHash = std::array<char, 40>;

struct Listed {
  HexHash hash{};  // hex SHA-1 of the bytes written; all NUL when unreadable
  long long size = 0;
  long long mtime = 0;  // ns
  bool wanted = false;  // a record of this run's has its card in it
  bool present = false;  // the folder holds it still
};

HexHash hex_sha1(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  HexHash out;
  std::size_t at = 0;
  for (std::uint8_t b : sha1(bytes)) {
    out[at++] = kHex[b >> 4];
    out[at++] = kHex[b & 15];
  }
  return out;
}

long long mtime_ns(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool card_name(const std::string& name) { return name.size() > 4 && name[0] != '.' && name.ends_with(".vcf"); }

// The whole file; false, errno set, when it cannot be read or is too large.
bool read_card_file(Io& io, const std::string& path, std::string& text) {
  text.clear();
  const int fd = io.open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = io.fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  char buf[65536];
  while (ok) {
    const ssize_t n = io.pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kLargestFile) {
      errno = EFBIG;
      ok = false;
    }
  }
  const int saved = errno;
  io.close(fd);
  errno = saved;
  return ok;
}

std::unordered_map<std::string, Listed> read_list(Io& io, const std::string& path, bool& this_writer) {
  std::unordered_map<std::string, Listed> listed;
  std::string text;
  this_writer = true;
  if (!read_card_file(io, path, text) || !text.starts_with(kListKind)) return listed;
  listed.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  this_writer = text.starts_with(kListHeader);
  std::size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // NAME HASH SIZE MTIME; a name holds no blank (a UUID and ".vcf").
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    const std::size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    if (c == std::string_view::npos) continue;
    Listed l;
    if (b - a - 1 == l.hash.size()) std::copy_n(line.data() + a + 1, l.hash.size(), l.hash.begin());
    std::from_chars(line.data() + b + 1, line.data() + c, l.size);
    std::from_chars(line.data() + c + 1, line.data() + line.size(), l.mtime);
    const std::string name(line.substr(0, a));
    if (card_name(name)) listed[name] = std::move(l);
  }
  return listed;
}

bool write_list(Io& io, const std::string& path, const std::unordered_map<std::string, Listed>& listed) {
  std::vector<const std::pair<const std::string, Listed>*> entries;
  for (const auto& e : listed) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* x, auto* y) { return x->first < y->first; });
  std::string text(kListHeader);
  for (const auto* e : entries)
    text += e->first + " " + std::string(e->second.hash.data(), e->second.hash.size()) + " " +
            std::to_string(e->second.size) + " " + std::to_string(e->second.mtime) + "\n";
  ReplaceFile file(io);
  return file.begin(path, std::nullopt) && file.write(text.data(), text.size()) && file.commit();
}

// The records a card file gives when it is imported alone.
std::vector<std::string> records_of_card(std::string_view text, const HomeCountry& home) {
  std::vector<std::string> out;
  if (sniff_text_format(text) != TextFormat::vcard) return out;
  ImportBatch batch;
  if (import_text_records(TextFormat::vcard, text, InputEncoding::utf8, batch, false, home)) return out;
  const CompactRecords& records = batch.records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordBytes r = records.at(i);
    out.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

}  // namespace

bool is_folder(Io& io, const std::string& path) {
  struct stat st;
  return io.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

VdirExport export_vdir(Io& io, const std::string& dir, const std::uint8_t* records, std::size_t count,
                       const HomeCountry& home) {
  VdirExport result;
  auto path = [&](const std::string& name) { return dir + "/" + name; };
  auto fail = [&](const std::string& name) {
    result.outcome = VdirExport::Outcome::failed;
    result.message = path(name) + ": " + std::strerror(errno);
    return result;
  };
  std::vector<std::string> names;
  if (io.list_directory(dir.c_str(), names) != 0) return fail("");
  std::sort(names.begin(), names.end());
  auto present = [&](const std::string& name) { return std::binary_search(names.begin(), names.end(), name); };
  bool this_writer = true;
  std::unordered_map<std::string, Listed> listed = read_list(io, path(kVdirListName), this_writer);
  // Listed files no longer there are forgotten; the folder's other cards
  // are noted, to be read.
  std::vector<const std::string*> unlisted;
  for (const std::string& name : names) {
    const auto it = listed.find(name);
    if (it != listed.end())
      it->second.present = true;
    else if (card_name(name))
      unlisted.push_back(&name);
  }
  bool list_changed = std::erase_if(listed, [&](const auto& e) { return !e.second.present; }) > 0;

  // Which listed files still hold what was written: those whose size and
  // time are as listed, or whose bytes hash as listed.
  std::unordered_set<std::string> edited;
  std::string text;
  std::vector<std::pair<const std::string, Listed>*> entries;
  entries.reserve(listed.size());
  for (auto& e : listed) entries.push_back(&e);
  // A stat waits on the kernel's lookup of the name: a long list shares
  // them out, each thread filling in its own entries' answers.
  struct Stated {
    bool regular = false;
    struct stat st;
  };
  std::vector<Stated> stated(entries.size());
  const int shares = worker_count(entries.size() * kStatWeight);
  run_shares(shares, [&](int share, int of) {
    const Share mine = share_of(entries.size(), share, of);
    std::string file = dir + "/";
    const std::size_t stem = file.size();
    for (std::size_t k = mine.first; k < mine.last; ++k) {
      file.resize(stem);
      file += entries[k]->first;
      stated[k].regular = io.lstat(file.c_str(), &stated[k].st) == 0 && S_ISREG(stated[k].st.st_mode);
    }
  });
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string& name = entries[k]->first;
    Listed& l = entries[k]->second;
    const struct stat& st = stated[k].st;
    if (!stated[k].regular) {
      edited.insert(name);
      continue;
    }
    if (st.st_size == l.size && mtime_ns(st) == l.mtime) continue;
    if (read_card_file(io, path(name), text) && hex_sha1(text) == l.hash) {
      l.size = st.st_size;
      l.mtime = mtime_ns(st);
      list_changed = true;
    } else {
      edited.insert(name);
    }
  }
  // The records the other cards of the folder hold.
  std::unordered_set<std::string> held;
  auto hold = [&](const std::string& name) {
    if (!read_card_file(io, path(name), text)) return;
    for (std::string& r : records_of_card(text, home)) held.insert(std::move(r));
  };
  for (const std::string* name : unlisted) hold(*name);
  for (const std::string& name : edited) hold(name);

  ExportOptions options;
  options.format = ExportFormat::vcard;
  options.countries = home.countries;
  Exporter exporter(options);
  exporter.reserve(count);
  bool interrupted = false;
  OutStream out;
  std::string uuids;
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kSignalEvery == kSignalEvery - 1 && pending_ending_signal() != 0) {
      interrupted = true;
      break;
    }
    // The UUIDs come a block at a time, made on a few threads.
    if (i % kUuidBlock == 0) exporter.next_uuids(records + i * kRecordSize, std::min(kUuidBlock, count - i), uuids);
    const std::uint8_t* record = records + i * kRecordSize;
    const std::string_view uuid(uuids.data() + i % kUuidBlock * kUuidLength, kUuidLength);
    if (uuid.front() == '\0') {
      ++result.blank;
      continue;
    }
    name.assign(uuid);
    name += ".vcf";
    const auto it = listed.find(name);
    if (it != listed.end()) it->second.wanted = true;
    if (edited.count(name)) continue;
    // The UUID is made from the record's bytes: a file listed under it
    // holds this very card, as long as the list is of this writer's cards.
    if (it != listed.end() && this_writer) {
      ++result.unchanged;
      continue;
    }
    const std::string_view card = exporter.card(record, uuid);
    const HexHash hash = hex_sha1(card);
    if (it != listed.end() && it->second.hash == hash) {
      ++result.unchanged;
      continue;
    }
    if (!listed.count(name) && present(name)) {
      // Another program's file by the card's own name: this program's card
      // when it holds the very bytes (a run cut short before its list).
      struct stat st;
      if (read_card_file(io, path(name), text) && text == card && io.lstat(path(name).c_str(), &st) == 0) {
        listed[name] = {hash, static_cast<long long>(st.st_size), mtime_ns(st), true};
        list_changed = true;
        ++result.unchanged;
      } else {
        edited.insert(name);
      }
      continue;
    }
    if (!listed.count(name) && held.count(std::string(reinterpret_cast<const char*>(record), kRecordSize))) {
      ++result.held;
      continue;
    }
    std::string fresh;
    struct stat st;
    if (!open_fresh_file(io, path(name), std::nullopt, out, fresh)) return fail(name);
    bool ok = out.write(reinterpret_cast<const std::uint8_t*>(card.data()), card.size()) && out.flush() &&
              io.fstat(out.handle(), &st) == 0;
    ok = out.close() && ok;
    if (!ok || io.rename(fresh.c_str(), path(name).c_str()) != 0) {
      const int saved = errno;
      io.unlink(fresh.c_str());
      errno = saved;
      return fail(name);
    }
    // The rename keeps the time the file had when it was written.
    listed[name] = {hash, static_cast<long long>(st.st_size), mtime_ns(st), true};
    ++result.written;
  }
  result.unparsed = exporter.unparsed();

  // The files of records that are gone, unless they were changed elsewhere.
  if (!interrupted) {
    for (auto it = listed.begin(); it != listed.end();) {
      if (it->second.wanted || edited.count(it->first)) {
        ++it;
        continue;
      }
      if (io.unlink(path(it->first).c_str()) != 0 && errno != ENOENT) return fail(it->first);
      ++result.removed;
      it = listed.erase(it);
    }
  }
  for (const std::string& name : names)
    if (edited.count(name)) result.edited.push_back(path(name));

  if (result.written > 0 || result.removed > 0) {
    const int fd = io.open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return fail("");
    const bool synced = ::syncfs(fd) == 0;
    io.close(fd);
    if (!synced || io.sync_directory(dir.c_str()) != 0) return fail("");
  }
  list_changed = list_changed || !this_writer || result.written > 0 || result.removed > 0;
  if (list_changed && !write_list(io, path(kVdirListName), listed))
    return fail(kVdirListName);
  if (interrupted) result.outcome = VdirExport::Outcome::interrupted;
  return result;
}

InputError import_vdir(Io& io, const std::string& dir, InputEncoding encoding, ImportBatch& batch, bool without_phone,
                       const HomeCountry& home) {
  std::vector<std::string> names;
  if (io.list_directory(dir.c_str(), names) != 0) return {InputError::Kind::empty, std::strerror(errno)};
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    if (!card_name(name)) continue;
    if (pending_ending_signal() != 0) return {InputError::Kind::interrupted, "interrupted"};
    const std::string file = dir + "/" + name;
    const std::size_t rejected = batch.rejected().size();
    const std::size_t notes = batch.notes().size();
    if (!read_card_file(io, file, text)) {
      batch.reject(0, std::strerror(errno));
    } else if (sniff_text_format(text) != TextFormat::vcard) {
      batch.reject(0, "not a vCard");
    } else if (InputError error = import_text_records(TextFormat::vcard, text, encoding, batch, without_phone, home)) {
      batch.reject(0, error.message);
    }
    batch.name_file(rejected, notes, file);
  }
  return {};
}

}  // namespace maillist
