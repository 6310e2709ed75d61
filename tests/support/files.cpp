// The files of an in-process test.
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace maillist::test {

// Makes and removes a test's temporary directory, and reads, writes and inspects files for the
// tests. The constructor throws if the directory cannot be made, then holds a descriptor on it
// until the destructor closes that and deletes the tree. The free functions keep no state and work
// on the paths or bytes given; the last two build 128-byte records and the index entries cut from
// them.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "maillist-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TempDir::~TempDir() {
  if (fd_ >= 0) ::close(fd_);
  // Errors go into this code rather than being thrown, since a destructor must not let an
  // exception out.
  std::error_code ec;
  // Make everything removable again (tests take write or read bits away).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows a link and could alter a file outside the directory. A
    // subdirectory is opened up before increment() descends into it.
    if (!it->is_symlink())
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

bool holds_unnamed_file_in(int pid, const std::string& dir) {
  // Such a file shows in /proc as "DIR/#INODE (deleted)".
  std::error_code error;
  // The links in /proc hold resolved paths, so a directory reached through a symlink must be
  // resolved before comparing.
  const std::string prefix = std::filesystem::canonical(dir, error).string() + "/#";
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    // A descriptor may be closed during the walk; its own error code lets that entry be skipped.
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(e.path(), unreadable).string();
    if (!unreadable && target.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling one counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string make_record(std::string_view company, std::string_view name, std::string_view street,
                        std::string_view city_state_zip, std::string_view phone) {
  // Cuts a long text and pads a short one, so the widths always add up to 25 + 25 + 35 + 33 + 10 =
  // 128.
  auto pad = [](std::string_view s, std::size_t w) {
    std::string f(s.substr(0, w));
    f.resize(w, ' ');
    return f;
  };
  return pad(company, 25) + pad(name, 25) + pad(street, 35) + pad(city_state_zip, 33) + pad(phone, 10);
}

std::string index_entries(std::string_view list) {
  constexpr std::size_t kEntry = 50;
  std::string entries;
  for (std::size_t at = 0; at < list.size(); at += 128) {
    std::string entry(list.substr(at, kEntry));
    // Only a tail under 50 bytes is filled: a 300-byte list gives entries at 0, 128 and 256, the
    // last with 44 bytes and six of 0xFF.
    entry.resize(kEntry, '\xff');
    entries += entry;
  }
  return entries;
}

}  // namespace maillist::test
