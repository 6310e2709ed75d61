// step_costs: what each step of the large actions costs on this machine, done
// the way the program does it today and the other ways it could be done, on
// one page-cached data file.  It answers two questions the whole-process
// figures cannot: where the time of a search, a sort or a label run goes
// (read, key extraction, ordering, write, fsync), and what the least is that
// any way of doing a step costs (the floor a ratio can reach).
//
// Every step is timed RUNS times (default 7) and its median printed, in
// milliseconds, once with one thread and once with THREADS threads (default
// the hardware concurrency, at most 8).  The files it writes go beside FILE
// and are removed.
//
// With --once, one step runs once in a process of its own, for timing
// beside `cat` from outside: memory a process has not touched before can
// cost far more than memory used again, and only a fresh process shows it.
//
// Usage: step_costs FILE [RUNS] [THREADS]
//        step_costs --once read|load|load-scan|map-scan|view-scan|view-populate-scan|read-scan|table|sort|sort-compare|sort-map|sort-merge FILE [THREADS]
// The sort steps read FILE (into a table, or through a mapping), build the
// Name keys, order them and write the records in order to FILE.sorted,
// started to disk every 8 MiB, synced and renamed over FILE, the directory
// synced: the whole of a sort but its screens.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/search/name_index.h"
#include "core/sort/sort_keys.h"
#include "core/store/data_file.h"
#include "core/store/huge_pages.h"
#include "core/store/io.h"
#include "core/record/record.h"

namespace {

using maillist::kRecordSize;
using maillist::SortKey;

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kEntry = 50;
constexpr const char* kKey = "Featherstonehaugh";

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

double median_ms(int runs, const std::function<void()>& step, const std::function<void()>& between = {}) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    if (between) between();
    auto start = std::chrono::steady_clock::now();
    step();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return runs % 2 ? ms[runs / 2] : (ms[runs / 2 - 1] + ms[runs / 2]) / 2;
}

// Runs part(t, threads) on `threads` threads, the calling one among them.
void on_threads(int threads, const std::function<void(int, int)>& part) {
  std::vector<std::thread> others;
  for (int t = 1; t < threads; ++t) others.emplace_back(part, t, threads);
  part(0, threads);
  for (auto& th : others) th.join();
}

// Records [first, last) of share t of n among `threads`.
std::pair<std::size_t, std::size_t> share(std::size_t n, int t, int threads) {
  return {n * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads),
          n * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads)};
}

// Reads every byte of the file once in blocks, as cat does.
void read_blocks(int fd, std::size_t length, int threads) {
  std::atomic<unsigned> sink{0};
  on_threads(threads, [&](int t, int n) {
    auto block = maillist::make_page_aligned(kBlock);
    auto [first, last] = share(length / kBlock + 1, t, n);
    unsigned sum = 0;
    for (std::size_t b = first; b < last; ++b) {
      ssize_t got = pread(fd, block.get(), kBlock, static_cast<off_t>(b * kBlock));
      if (got < 0) die("pread");
      if (got > 0) sum += block[0];
    }
    sink += sum;
  });
}

// The name index of the file: a fresh table (in huge pages where it can),
// filled by `threads` readers, each reading its records in blocks and copying
// their first 50 bytes into place.
maillist::PageAlignedBytes load_index(int fd, std::size_t records, int threads) {
  auto index = maillist::make_page_aligned(records * kEntry);
  maillist::advise_huge_pages(index.get(), records * kEntry);
  constexpr std::size_t per_block = kBlock / kRecordSize;
  on_threads(threads, [&](int t, int n) {
    auto block = maillist::make_page_aligned(kBlock);
    auto [first, last] = share(records, t, n);
    for (std::size_t r = first; r < last; r += per_block) {
      std::size_t take = std::min(per_block, last - r);
      ssize_t got = pread(fd, block.get(), take * kRecordSize, static_cast<off_t>(r * kRecordSize));
      if (got != static_cast<ssize_t>(take * kRecordSize)) die("pread");
      for (std::size_t i = 0; i < take; ++i) std::memcpy(index.get() + (r + i) * kEntry, block.get() + i * kRecordSize, kEntry);
    }
  });
  return index;
}

// The whole file read into a fresh table (in huge pages where it can), by
// `threads` readers each taking its share of the blocks, as the sort reads it.
maillist::PageAlignedBytes read_table(int fd, std::size_t length, int threads) {
  auto table = maillist::make_page_aligned(length);
  maillist::advise_huge_pages(table.get(), length);
  on_threads(threads, [&](int t, int n) {
    auto [first, last] = share(length / kBlock + 1, t, n);
    for (std::size_t b = first; b < last && b * kBlock < length; ++b)
      if (pread(fd, table.get() + b * kBlock, std::min(kBlock, length - b * kBlock), static_cast<off_t>(b * kBlock)) < 0)
        die("pread");
  });
  return table;
}

// A miss scan of the index, split so that a match across two shares is
// still seen: each share runs on key length - 1 bytes into the next.
bool scan(const std::uint8_t* index, std::size_t length, int threads) {
  std::atomic<bool> found{false};
  const std::size_t k = std::strlen(kKey);
  on_threads(threads, [&](int t, int n) {
    auto [first, last] = share(length, t, n);
    std::size_t end = std::min(length, last + k - 1);
    if (memmem(index + first, end - first, kKey, k)) found = true;
  });
  return found;
}

// The first cache line of every record of a mapping: the least a scan that
// views the mapped records instead of a copy must touch.
unsigned touch_mapped_entries(const std::uint8_t* map, std::size_t records, int threads) {
  std::atomic<unsigned> sink{0};
  on_threads(threads, [&](int t, int n) {
    auto [first, last] = share(records, t, n);
    unsigned sum = 0;
    for (std::size_t r = first; r < last; ++r) sum += map[r * kRecordSize] ^ map[r * kRecordSize + kEntry - 1];
    sink += sum;
  });
  return sink;
}

std::vector<SortKey> make_keys(const std::uint8_t* records, std::size_t n, int scan_end, int threads) {
  std::vector<SortKey> keys(n);
  const int width = maillist::sort_index_width(static_cast<std::int64_t>(n));
  on_threads(threads, [&](int t, int parts) {
    auto [first, last] = share(n, t, parts);
    for (std::size_t i = first; i < last; ++i)
      keys[i] = maillist::make_sort_key(records + i * kRecordSize, scan_end, static_cast<std::int64_t>(i), width);
  });
  return keys;
}

// The keys the way the sort builds them: the index counted up, not converted.
std::vector<SortKey> make_keys_counted(const std::uint8_t* records, std::size_t n, int scan_end, int threads) {
  std::vector<SortKey> keys(n);
  const int width = maillist::sort_index_width(static_cast<std::int64_t>(n));
  on_threads(threads, [&](int t, int parts) {
    auto [first, last] = share(n, t, parts);
    maillist::make_sort_keys(records, scan_end, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last), width,
                             keys.data() + first);
  });
  return keys;
}

// Sorts the shares on their own threads, then merges them pairwise, the
// merges of one round side by side.
void parallel_sort(std::vector<SortKey>& keys, int threads) {
  std::vector<std::size_t> bounds;
  for (int t = 0; t <= threads; ++t) bounds.push_back(share(keys.size(), t, threads).first);
  on_threads(threads, [&](int t, int) { std::sort(keys.begin() + static_cast<std::ptrdiff_t>(bounds[t]), keys.begin() + static_cast<std::ptrdiff_t>(bounds[t + 1])); });
  for (int width = 1; width < threads; width *= 2) {
    std::vector<std::thread> merges;
    for (int t = 0; t + width < threads; t += 2 * width) {
      auto first = keys.begin() + static_cast<std::ptrdiff_t>(bounds[t]);
      auto middle = keys.begin() + static_cast<std::ptrdiff_t>(bounds[t + width]);
      auto last = keys.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(t + 2 * width, threads)]);
      merges.emplace_back([=] { std::inplace_merge(first, middle, last); });
    }
    for (auto& m : merges) m.join();
  }
}

int create_out(const std::string& name) {
  unlink(name.c_str());
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) die("open");
  return fd;
}

void write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, bytes, n);
    if (put <= 0) die("write");
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

// How the sorted records reach the file.
enum class Writer { gather_buffer, writev_batches };
// How they are made durable.
enum class Sync { fsync, fdatasync, range_then_fsync };

constexpr std::size_t kRangeStep = 8 * 1024 * 1024;

void write_sorted(int fd, const std::uint8_t* records, const std::vector<SortKey>& keys, Writer how, Sync sync) {
  std::size_t written = 0, started = 0;
  auto progress = [&](std::size_t n) {
    written += n;
    // Write-back of what is written so far starts now, so the final sync
    // waits for the last stretch only.
    if (sync == Sync::range_then_fsync && written - started >= kRangeStep) {
      if (sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE) != 0)
        die("sync_file_range");
      started = written;
    }
  };
  if (how == Writer::gather_buffer) {
    auto buffer = maillist::make_page_aligned(kBlock);
    std::size_t used = 0;
    for (const SortKey& key : keys) {
      std::memcpy(buffer.get() + used, records + maillist::sort_key_index(key) * kRecordSize, kRecordSize);
      used += kRecordSize;
      if (used == kBlock) {
        write_all(fd, buffer.get(), used);
        progress(used);
        used = 0;
      }
    }
    write_all(fd, buffer.get(), used);
    progress(used);
  } else {
    std::vector<iovec> batch;
    batch.reserve(IOV_MAX);
    auto flush = [&] {
      // Whole records each; a short write (not seen on a regular file) would
      // end the step with an error.
      ssize_t put = writev(fd, batch.data(), static_cast<int>(batch.size()));
      if (put != static_cast<ssize_t>(batch.size() * kRecordSize)) die("writev");
      progress(static_cast<std::size_t>(put));
      batch.clear();
    };
    for (const SortKey& key : keys) {
      batch.push_back({const_cast<std::uint8_t*>(records + maillist::sort_key_index(key) * kRecordSize), kRecordSize});
      if (batch.size() == IOV_MAX) flush();
    }
    if (!batch.empty()) flush();
  }
  int r = sync == Sync::fdatasync ? fdatasync(fd) : fsync(fd);
  if (r != 0) die("fsync");
}

// The sort as a pipeline without a merge pass: keys built into memory that
// is not zeroed first, each thread sorting its share, and the writer taking
// the records in order from the heads of the sorted shares as it gathers.
void sort_by_merging_writer(const std::uint8_t* records, std::size_t n, int threads, int out,
                            const std::function<void(const char*)>& stage) {
  std::unique_ptr<SortKey[]> keys(new SortKey[n]);
  const int width = maillist::sort_index_width(static_cast<std::int64_t>(n));
  on_threads(threads, [&](int t, int parts) {
    auto [first, last] = share(n, t, parts);
    for (std::size_t i = first; i < last; ++i)
      keys[i] = maillist::make_sort_key(records + i * kRecordSize, maillist::kScanEndName, static_cast<std::int64_t>(i), width);
    std::sort(keys.get() + first, keys.get() + last);
  });
  stage("keys+share sorts");
  std::vector<std::pair<std::size_t, std::size_t>> heads;
  for (int t = 0; t < threads; ++t) heads.push_back(share(n, t, threads));
  auto buffer = maillist::make_page_aligned(kBlock);
  std::size_t used = 0, written = 0, started = 0;
  for (;;) {
    int best = -1;
    for (int t = 0; t < threads; ++t) {
      auto& h = heads[static_cast<std::size_t>(t)];
      if (h.first < h.second && (best < 0 || keys[h.first] < keys[heads[static_cast<std::size_t>(best)].first])) best = t;
    }
    if (best < 0) break;
    const SortKey& key = keys[heads[static_cast<std::size_t>(best)].first++];
    std::memcpy(buffer.get() + used, records + maillist::sort_key_index(key) * kRecordSize, kRecordSize);
    used += kRecordSize;
    if (used == kBlock) {
      write_all(out, buffer.get(), used);
      written += used;
      used = 0;
      if (written - started >= kRangeStep) {
        sync_file_range(out, static_cast<off_t>(started), static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
        started = written;
      }
    }
  }
  write_all(out, buffer.get(), used);
  stage("merged write");
  if (fsync(out) != 0) die("fsync");
  stage("fsync");
}

// The search of a mapping, as the program searched before it read the
// records with pread: each record's first 50 bytes where they stand (a
// match across two entries aside).
bool view_scan(const std::uint8_t* records, std::size_t count, int threads) {
  std::atomic<bool> found{false};
  const std::size_t k = std::strlen(kKey);
  on_threads(threads, [&](int t, int n) {
    auto [first, last] = share(count, t, n);
    for (std::size_t r = first; r < last; ++r)
      if (memmem(records + r * kRecordSize, kEntry, kKey, k)) found = true;
  });
  return found;
}

// The program's search of a view: the file read with pread a block at a
// time, each block's records searched as it comes in, `threads` readers
// each with its own stretch.
bool read_scan(const char* file, int threads) {
  maillist::PosixIo io;
  maillist::DataFile data;
  maillist::FileReader reader;
  if (!data.open(io, file, O_RDONLY) || !reader.open_from(data)) die(file);
  return maillist::find_in_file(reader, data.length(), kKey, 0, threads) != -1;
}

// The mapping's page tables filled on `threads` threads, each its share.
void populate(void* m, std::size_t length, int threads) {
  const std::size_t pages = (length + 4095) / 4096;
  on_threads(threads, [&](int t, int n) {
    auto [first, last] = share(pages, t, n);
    if (last > first)
      (void)madvise(static_cast<std::uint8_t*>(m) + first * 4096, std::min(length, last * 4096) - first * 4096,
                    MADV_POPULATE_READ);
  });
}

// One step in this fresh process: 0 when it ran, 2 for an unknown step.
int once(const std::string& step, const char* file, int threads) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(file);
  struct stat st;
  if (fstat(fd, &st) != 0) die("fstat");
  const std::size_t length = static_cast<std::size_t>(st.st_size);
  const std::size_t records = length / kRecordSize;
  if (step == "read") {
    read_blocks(fd, length, threads);
  } else if (step == "load" || step == "load-scan") {
    auto index = load_index(fd, records, threads);
    if (step == "load-scan" && scan(index.get(), records * kEntry, threads)) die("the key is in the list");
  } else if (step == "map-scan") {
    void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) die("mmap");
    (void)touch_mapped_entries(static_cast<const std::uint8_t*>(m), records, threads);
  } else if (step == "read-scan") {
    if (read_scan(file, threads)) die("the key is in the list");
  } else if (step == "view-scan" || step == "view-populate-scan") {
    void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) die("mmap");
    if (step == "view-populate-scan") populate(m, length, threads);
    if (view_scan(static_cast<const std::uint8_t*>(m), records, threads)) die("the key is in the list");
  } else if (step == "sort" || step == "sort-compare" || step == "sort-map" || step == "sort-merge") {
    // Each stage's time goes to standard error.
    auto mark = std::chrono::steady_clock::now();
    auto stage = [&](const char* what) {
      auto now = std::chrono::steady_clock::now();
      std::fprintf(stderr, "%s %.1f ms  ", what, std::chrono::duration<double, std::milli>(now - mark).count());
      mark = now;
    };
    maillist::PageAlignedBytes table;
    const std::uint8_t* records_at = nullptr;
    if (step == "sort-map") {
      void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
      if (m == MAP_FAILED) die("mmap");
      records_at = static_cast<const std::uint8_t*>(m);
    } else {
      table = read_table(fd, length, threads);
      records_at = table.get();
    }
    stage("read");
    if (step == "sort-merge") {
      const std::string sorted = std::string(file) + ".sorted";
      int o = create_out(sorted);
      sort_by_merging_writer(records_at, records, threads, o, stage);
      if (close(o) != 0 || rename(sorted.c_str(), file) != 0) die("rename");
      std::fprintf(stderr, "\n");
      return 0;
    }
    const bool compare = step == "sort-compare";
    auto keys = compare ? make_keys(records_at, records, maillist::kScanEndName, threads)
                        : make_keys_counted(records_at, records, maillist::kScanEndName, threads);
    stage("keys");
    if (!compare)
      maillist::radix_sort_keys(keys, threads);
    else if (threads == 1)
      std::sort(keys.begin(), keys.end());
    else
      parallel_sort(keys, threads);
    stage("order");
    const std::string sorted = std::string(file) + ".sorted";
    int o = create_out(sorted);
    write_sorted(o, records_at, keys, Writer::gather_buffer, Sync::range_then_fsync);
    stage("write+fsync");
    if (close(o) != 0 || rename(sorted.c_str(), file) != 0) die("rename");
    const std::string name = file;
    int d = open(name.find('/') == std::string::npos ? "." : name.substr(0, name.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0) die("fsync of the directory");
    close(d);
    stage("rename+dir");
    std::fprintf(stderr, "\n");
  } else if (step == "table") {
    (void)read_table(fd, length, threads);
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--once") == 0)
    return once(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 1);
  if (argc < 2) {
    std::fprintf(stderr, "Usage: step_costs FILE [RUNS] [THREADS]\n       step_costs --once read|load|load-scan|map-scan|view-scan|view-populate-scan|read-scan|table|sort|... FILE [THREADS]\n");
    return 2;
  }
  const std::string file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int wide = argc > 3 ? std::max(1, std::atoi(argv[3]))
                            : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const std::string dir = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
  const std::string out = dir + "/step_costs.out";

  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(file.c_str());
  struct stat st;
  if (fstat(fd, &st) != 0) die("fstat");
  const std::size_t length = static_cast<std::size_t>(st.st_size);
  const std::size_t records = length / kRecordSize;
  std::printf("step_costs %s: %zu records, %zu bytes; median of %d runs; ms with 1 thread | %d threads\n", file.c_str(),
              records, length, runs, wide);
  auto row = [&](const char* what, const std::function<double(int)>& at) {
    double one = at(1), many = at(wide);
    std::printf("  %-62s %9.1f | %9.1f\n", what, one, many);
  };

  std::printf("search (index load and a miss scan)\n");
  row("read the file in 256 KiB blocks (what cat does)", [&](int t) { return median_ms(runs, [&] { read_blocks(fd, length, t); }); });
  row("load the index: read in blocks, copy 50 bytes a record", [&](int t) { return median_ms(runs, [&] { (void)load_index(fd, records, t); }); });
  auto index = load_index(fd, records, wide);
  row("scan the loaded index for a missing key (memmem)", [&](int t) {
    return median_ms(runs, [&] {
      if (scan(index.get(), records * kEntry, t)) die("the key is in the list");
    });
  });
  index.reset();
  row("read in blocks with pread, search each as it comes (the view)", [&](int t) {
    return median_ms(runs, [&] {
      if (read_scan(file.c_str(), t)) die("the key is in the list");
    });
  });
  row("map the file (MAP_POPULATE) and unmap it", [&](int) {
    return median_ms(runs, [&] {
      void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
      if (m == MAP_FAILED) die("mmap");
      munmap(m, length);
    });
  });
  row("map the file, touch each record's first 50 bytes, unmap", [&](int t) {
    return median_ms(runs, [&] {
      void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
      if (m == MAP_FAILED) die("mmap");
      (void)touch_mapped_entries(static_cast<const std::uint8_t*>(m), records, t);
      munmap(m, length);
    });
  });
  row("map the file, search it in place, unmap (the view before)", [&](int t) {
    return median_ms(runs, [&] {
      void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
      if (m == MAP_FAILED) die("mmap");
      if (view_scan(static_cast<const std::uint8_t*>(m), records, t)) die("the key is in the list");
      munmap(m, length);
    });
  });
  {
    void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (m == MAP_FAILED) die("mmap");
    row("search the mapped view again (its pages mapped)", [&](int t) {
      return median_ms(runs, [&] {
        if (view_scan(static_cast<const std::uint8_t*>(m), records, t)) die("the key is in the list");
      });
    });
    munmap(m, length);
  }

  std::printf("sort (read, key extraction, ordering, write, fsync)\n");
  auto table = maillist::make_page_aligned(length);
  maillist::advise_huge_pages(table.get(), length);
  row("read the whole file into a fresh table (today's sort)", [&](int t) {
    return median_ms(runs, [&] { (void)read_table(fd, length, t); });
  });
  if (pread(fd, table.get(), length, 0) != static_cast<ssize_t>(length)) die("pread");
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) die("mmap");
  const auto* map = static_cast<const std::uint8_t*>(mapped);
  row("key extraction on the Name", [&](int t) { return median_ms(runs, [&] { (void)make_keys(table.get(), records, maillist::kScanEndName, t); }); });
  row("key extraction on the Zip", [&](int t) { return median_ms(runs, [&] { (void)make_keys(table.get(), records, maillist::kScanEndZip, t); }); });
  row("key extraction on the Name, index counted (the sort now)", [&](int t) { return median_ms(runs, [&] { (void)make_keys_counted(table.get(), records, maillist::kScanEndName, t); }); });
  row("key extraction on the Zip, index counted", [&](int t) { return median_ms(runs, [&] { (void)make_keys_counted(table.get(), records, maillist::kScanEndZip, t); }); });
  const auto name_keys = make_keys(table.get(), records, maillist::kScanEndName, wide);
  const auto zip_keys = make_keys(table.get(), records, maillist::kScanEndZip, wide);
  std::vector<SortKey> work;
  row("order the Name keys (std::sort | shares sorted, then merged)", [&](int t) {
    return median_ms(runs, [&] { t == 1 ? std::sort(work.begin(), work.end()) : parallel_sort(work, t); }, [&] { work = name_keys; });
  });
  row("order the Zip keys", [&](int t) {
    return median_ms(runs, [&] { t == 1 ? std::sort(work.begin(), work.end()) : parallel_sort(work, t); }, [&] { work = zip_keys; });
  });
  row("order the Name keys by radix, in place (the sort now)", [&](int t) {
    return median_ms(runs, [&] { maillist::radix_sort_keys(work, t); }, [&] { work = name_keys; });
  });
  row("order the Zip keys by radix", [&](int t) {
    return median_ms(runs, [&] { maillist::radix_sort_keys(work, t); }, [&] { work = zip_keys; });
  });
  auto sorted = name_keys;
  std::sort(sorted.begin(), sorted.end());

  // Writes: one thread; the second column is the same step from the mapping.
  auto fresh_file = [&] {
    unlink(out.c_str());
    sync();
  };
  auto write_row = [&](const char* what, Writer how, Sync sync_how) {
    double from_table = median_ms(runs, [&] {
      int o = create_out(out);
      write_sorted(o, table.get(), sorted, how, sync_how);
      close(o);
    }, fresh_file);
    double from_map = median_ms(runs, [&] {
      int o = create_out(out);
      write_sorted(o, map, sorted, how, sync_how);
      close(o);
    }, fresh_file);
    std::printf("  %-62s %9.1f | %9.1f\n", what, from_table, from_map);
  };
  std::printf("the sorted write, one thread: from a table read in | from the mapping\n");
  write_row("gathered into a 256 KiB buffer, written, fsync", Writer::gather_buffer, Sync::fsync);
  write_row("writev of 1024 records a call, fsync", Writer::writev_batches, Sync::fsync);
  write_row("writev, fdatasync", Writer::writev_batches, Sync::fdatasync);
  write_row("writev, sync_file_range every 8 MiB, then fsync", Writer::writev_batches, Sync::range_then_fsync);
  write_row("gathered, sync_file_range every 8 MiB, then fsync", Writer::gather_buffer, Sync::range_then_fsync);
  double written_only = median_ms(runs, [&] {
    int o = create_out(out);
    write_all(o, table.get(), length);
    close(o);
  }, fresh_file);
  double copy_durable = median_ms(runs, [&] {
    int o = create_out(out);
    off_t from = 0;
    while (static_cast<std::size_t>(from) < length)
      if (copy_file_range(fd, &from, o, nullptr, length - static_cast<std::size_t>(from), 0) <= 0) die("copy_file_range");
    if (fsync(o) != 0) die("fsync");
    close(o);
  }, fresh_file);
  double fsync_only = 0;
  {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      fresh_file();
      int o = create_out(out);
      write_all(o, table.get(), length);
      auto start = std::chrono::steady_clock::now();
      if (fsync(o) != 0) die("fsync");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      close(o);
    }
    std::sort(ms.begin(), ms.end());
    fsync_only = ms[static_cast<std::size_t>(runs / 2)];
  }
  std::printf("  %-62s %9.1f\n", "write the file in order, no sync (the write alone)", written_only);
  std::printf("  %-62s %9.1f\n", "fsync of the file just written (the sync alone)", fsync_only);
  std::printf("  %-62s %9.1f\n", "copy_file_range and fsync (the durable copy, in process)", copy_durable);
  munmap(mapped, length);
  unlink(out.c_str());
  close(fd);
  return 0;
}
