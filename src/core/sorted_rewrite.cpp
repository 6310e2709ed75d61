// The sorted copy and the one-step replacement of the data file.
#include "core/sorted_rewrite.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "core/fresh_file.h"
#include "core/parallel.h"
#include "core/record.h"

namespace maillist {
namespace {

constexpr const char* kTempName = "temp";
// As the kernel does, give up on a chain of links this long: it loops.
constexpr int kMaxLinks = 40;

// "./x" names x in the current directory; strip it so the test below sees it.
std::string without_dot_prefix(std::string path) {
  while (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

}  // namespace

std::optional<RewritePlan> plan_rewrite(Io& io) {
  RewritePlan plan;
  std::string path = kDataFileName;
  for (int hops = 0;; ++hops) {
    char target[4096];
    ssize_t got = io.readlink(path.c_str(), target, sizeof target);
    if (got < 0) {
      if (errno != EINVAL) return std::nullopt;  // EINVAL: not a link, the file itself
      break;
    }
    if (hops == kMaxLinks || static_cast<std::size_t>(got) >= sizeof target) return std::nullopt;
    std::string_view link(target, static_cast<std::size_t>(got));
    auto slash = path.rfind('/');
    if (link.empty() || link.front() == '/' || slash == std::string::npos)
      path = std::string(link);
    else
      path = path.substr(0, slash + 1) + std::string(link);
    path = without_dot_prefix(path);
  }
  plan.target = path;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    // The current directory: the one temporary name this program claims there.
    plan.directory = ".";
    plan.temp = kTempName;
  } else {
    // No name in another directory is ours to remove or to write through,
    // and two lists kept in one directory must not share a temporary file:
    // the copy gets a fresh name there, after the file it replaces.
    plan.directory = slash == 0 ? "/" : path.substr(0, slash);
    plan.temp = path + "." + kTempName;
    plan.fresh_name = true;
  }
  return plan;
}

DataFileRewrite::~DataFileRewrite() {
  if (!pending_) return;
  out_.close();
  io_.unlink(plan_.temp.c_str());
}

bool DataFileRewrite::begin(DataFile& data) {
  struct stat st {};
  bool measured = io_.fstat(data.handle(), &st) == 0;
  std::optional<RewritePlan> plan = measured ? plan_rewrite(io_) : std::nullopt;
  if (!plan) return false;
  plan_ = *plan;
  // The copy must end up with exactly the data file's bits, since it
  // becomes the data file.
  const mode_t mode = st.st_mode & 0777;
  if (plan_.fresh_name) {
    std::string made;
    if (!open_fresh_file(io_, plan_.temp, mode, out_, made)) return false;
    plan_.temp = std::move(made);
  } else {
    // A copy left by an interrupted rewrite goes; unlink never follows a
    // symbolic link, so the file such a link names is never touched, and
    // the copy is made where no file stands.
    io_.unlink(plan_.temp.c_str());
    if (!open_new_file(io_, plan_.temp, mode, out_)) return false;
  }
  // The copy is synced before the rename: its write-back may as well start
  // while it is being written.
  out_.write_behind();
  pending_ = true;
  return true;
}

RewriteResult DataFileRewrite::finish() {
  bool written = !out_.failed() && out_.sync();
  // Closed in every case; on the way to the rename its result counts too.
  written = out_.close() && written;
  pending_ = false;
  if (!written || io_.rename(plan_.temp.c_str(), plan_.target.c_str()) != 0) {
    io_.unlink(plan_.temp.c_str());
    return RewriteResult::cannot_write;
  }
  // The rename is done and the data file replaced, but until the directory
  // is synced a crash may bring the old one back: that is still worth telling.
  if (io_.sync_directory(plan_.directory.c_str()) != 0) return RewriteResult::cannot_write;
  return RewriteResult::done;
}

RewriteResult replace_data_file(Io& io, DataFile& data, std::span<const std::uint8_t> records,
                                std::span<const std::size_t> order) {
  const std::size_t count = records.size() / kRecordSize;
  for (std::size_t index : order)
    if (index >= count) return RewriteResult::cannot_create;  // nothing to copy it from
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data)) return RewriteResult::cannot_create;
  for (std::size_t index : order)
    if (!rewrite.write(records.data() + index * kRecordSize)) break;
  return rewrite.finish();
}

RewriteResult replace_data_file(Io& io, DataFile& data, std::span<const std::uint8_t> records) {
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data)) return RewriteResult::cannot_create;
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize)
    if (!rewrite.write(records.data() + at)) break;
  return rewrite.finish();
}

namespace {

// The records of the keys [first, last), in key order, gathered to `out`;
// asking for each one some keys ahead hides most of the wait for memory,
// the records lying all over the file.
void gather_records(const SortWork& work, std::size_t first, std::size_t last, std::uint8_t* out) {
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = first; k < last; ++k, out += kRecordSize) {
    if (k + kAhead < last) prefetch_record(work.records() + sort_key_index(work.keys[k + kAhead]) * kRecordSize);
    std::memcpy(out, work.records() + sort_key_index(work.keys[k]) * kRecordSize, kRecordSize);
  }
}

// One write buffer's worth of records: each block goes out in one write.
constexpr std::size_t kBlockRecords = OutStream::kBufferBytes / kRecordSize;
static_assert(kBlockRecords * kRecordSize == OutStream::kBufferBytes);

// Gathers the blocks of records on the helper threads, a few blocks ahead of
// the write, while this thread writes them in order: the write of one block
// and the gathering of the next ones overlap.  False when no helper could
// be started (nothing has been written then).
bool write_gathered_ahead(DataFileRewrite& rewrite, const SortWork& work, int helpers_wanted) {
  const std::size_t count = work.keys.size();
  const std::size_t blocks = (count + kBlockRecords - 1) / kBlockRecords;
  const std::size_t ring = 2 * static_cast<std::size_t>(helpers_wanted);
  PageAlignedBytes slots = make_page_aligned(ring * OutStream::kBufferBytes);
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::size_t> ready(ring, SIZE_MAX);  // the block each slot holds
  std::size_t written = 0;                         // blocks written
  bool stop = false;
  std::atomic<std::size_t> next{0};
  auto helper = [&] {
    for (std::size_t b; (b = next.fetch_add(1)) < blocks;) {
      {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return stop || b < written + ring; });
        if (stop) return;
      }
      const std::size_t first = b * kBlockRecords;
      gather_records(work, first, std::min(count, first + kBlockRecords), slots.get() + (b % ring) * OutStream::kBufferBytes);
      {
        std::lock_guard lock(m);
        ready[b % ring] = b;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int h = 0; h < helpers_wanted; ++h) {
    try {
      threads.emplace_back(helper);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) return false;
  for (std::size_t b = 0; b < blocks; ++b) {
    {
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return ready[b % ring] == b; });
    }
    const std::size_t records = std::min(count - b * kBlockRecords, kBlockRecords);
    const bool ok = rewrite.write_records(slots.get() + (b % ring) * OutStream::kBufferBytes, records * kRecordSize);
    {
      std::lock_guard lock(m);
      ++written;
      stop = !ok;
    }
    changed.notify_all();
    if (!ok) break;
  }
  for (auto& thread : threads) thread.join();
  return true;
}

}  // namespace

RewriteResult write_sorted_file(Io& io, DataFile& data, const SortWork& work) {
  DataFileRewrite rewrite(io);
  if (!rewrite.begin(data)) return RewriteResult::cannot_create;
  const std::size_t count = work.keys.size();
  const int workers = worker_count(count * kRecordSize);
  if (workers > 1 && write_gathered_ahead(rewrite, work, workers - 1)) return rewrite.finish();
  PageAlignedBytes block = make_page_aligned(OutStream::kBufferBytes);
  for (std::size_t first = 0; first < count; first += kBlockRecords) {
    const std::size_t last = std::min(count, first + kBlockRecords);
    gather_records(work, first, last, block.get());
    if (!rewrite.write_records(block.get(), (last - first) * kRecordSize)) break;
  }
  return rewrite.finish();
}

}  // namespace maillist
