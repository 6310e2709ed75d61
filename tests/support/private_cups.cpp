// The private scheduler: cupsd in the foreground, its ServerBin linking the
// system's filter, cgi-bin, daemon, notifier and monitor folders, plus the
// capture backend.
#include "support/private_cups.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"
#include "support/subprocess.h"

namespace maillist::test {
namespace {

// The parent of the five program folders linked into the private ServerBin. Its backend folder is
// not linked, since the constructor makes one that holds the capture script.
constexpr const char* kSystemServerBin = "/usr/lib/cups";
constexpr const char* kCupsd = "/usr/sbin/cupsd";

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// a success found after the deadline still counts. A slow check can overrun the limit, since the
// time is compared between calls.
bool wait_until(int timeout_ms, const auto& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A missing file gives an empty string, so a failure message can be put together even when cupsd
// ended before it made its log. Of a 5000-byte log the last 2000 bytes are kept, from offset 3000.
std::string tail_of(const std::string& path) {
  const std::string log = file_exists(path) ? read_file(path) : "";
  return log.size() > 2000 ? log.substr(log.size() - 2000) : log;
}

}  // namespace

// The early returns leave running_ false and pid_ at -1, so the destructor then has no process to
// stop.
PrivateCups::PrivateCups(const std::string& dir) : dir_(dir), socket_(dir + "/cups.sock") {
  if (access(kCupsd, X_OK) != 0) {
    failure_ = std::string(kCupsd) + " is not installed (Debian cups-daemon)";
    return;
  }
  // As root the scheduler runs backends as the lp user, which must reach them.
  mkdir(dir.c_str(), 0755);
  // mkdir leaves the mode of an existing directory alone and has its own mode cut by the umask;
  // chmod sets exactly 0755 in both cases.
  chmod(dir.c_str(), 0755);
  // Parents stand before their children, because mkdir creates one level at a time.
  for (const char* sub :
       {"/conf", "/spool", "/spool/tmp", "/logs", "/cache", "/state", "/bin", "/bin/backend", "/captured"}) {
    mkdir((dir + sub).c_str(), 0755);
  }
  // The capture script writes here, possibly as lp rather than as the owner of the directory, so
  // everyone gets write permission.
  chmod((dir + "/captured").c_str(), 0777);
  for (const char* sub : {"filter", "cgi-bin", "daemon", "notifier", "monitor"}) {
    // symlink fails when the name already exists, so a directory that has served one PrivateCups
    // cannot serve a second.
    if (symlink((std::string(kSystemServerBin) + "/" + sub).c_str(), (dir + "/bin/" + sub).c_str()) != 0) {
      failure_ = "cannot link " + std::string(sub) + " into ServerBin";
      return;
    }
  }
  // The backend: without arguments it lists its device; for a job it copies
  // the document (a file argument, or standard input) and the options.
  const std::string backend = dir + "/bin/backend/capture";
  // CUPS passes the job id as $1, the options as $5 and a file, if there is one, as $6. The rename
  // comes last: once job-7.doc exists, the copying has ended and job-7.options has been written,
  // which is what wait_for_job relies on.
  write_file(backend,
             "#!/bin/sh\n"
             "if [ $# -eq 0 ]; then echo 'direct capture \"Unknown\" \"Capture\"'; exit 0; fi\n"
             "out=" +
                 dir +
                 "/captured/job-$1\n"
                 "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                 "printf '%s\\n' \"$5\" > \"$out.options\"\n"
                 "mv \"$out.part\" \"$out.doc\"\n");
  // cupsd executes the script directly, so it needs the execute bits. CUPS runs a backend closed
  // to other users as root, so the mode also matters for who owns the captured files.
  chmod(backend.c_str(), 0755);
  // The socket is the one address listened on. The policy asks for no user, so lpadmin can add
  // queues without a password prompt.
  write_file(dir + "/conf/cupsd.conf",
             "Listen " + socket_ +
                 "\n"
                 "Printcap " +
                 dir +
                 "/printcap\n"
                 "LogLevel info\n"
                 "WebInterface No\n"
                 "Browsing Off\n"
                 "DefaultAuthType None\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // These paths must match the directories made above. ServerBin is what makes the device
  // capture:/ resolve to the script in bin/backend.
  write_file(dir + "/conf/cups-files.conf", "ServerRoot " + dir +
                                                "/conf\n"
                                                "ServerBin " +
                                                dir +
                                                "/bin\n"
                                                "RequestRoot " +
                                                dir +
                                                "/spool\n"
                                                "TempDir " +
                                                dir +
                                                "/spool/tmp\n"
                                                "CacheDir " +
                                                dir +
                                                "/cache\n"
                                                "StateDir " +
                                                dir +
                                                "/state\n"
                                                "AccessLog " +
                                                dir +
                                                "/logs/access_log\n"
                                                "ErrorLog " +
                                                dir +
                                                "/logs/error_log\n"
                                                "PageLog " +
                                                dir + "/logs/page_log\n");

  // Takes what cupsd prints before its error log is in use; a failed start reports the ends of
  // both files.
  const std::string out = dir + "/logs/cupsd.out";
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    const std::string conf = dir + "/conf/cupsd.conf";
    const std::string files = dir + "/conf/cups-files.conf";
    // With -f cupsd stays in the foreground, so pid_ remains the scheduler's own process, to be
    // waited for and signalled.
    execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  // The wait ends on either of two events, the scheduler answering or its process ending, so a
  // crash at startup does not use up the 20 seconds.
  const bool up = wait_until(20000, [&] {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be reused, so it must not be signalled later.
      pid_ = -1;
      return true;
    }
    return run({"env", "CUPS_SERVER=" + socket_, "lpstat", "-r"}).out == "scheduler is running\n";
  });
  // An early death also makes `up` true; pid_ tells the two apart. After a timeout pid_ is still
  // set, and the destructor stops the process.
  running_ = up && pid_ > 0;
  if (!running_) {
    failure_ = std::string("cupsd did not start: ") + tail_of(out) + tail_of(dir + "/logs/error_log");
  }
}

PrivateCups::~PrivateCups() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // The check itself reaps the child when it ends in time; the second waitpid is needed just after
  // SIGKILL.
  if (!wait_until(10000, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

bool PrivateCups::add_raw_queue(const std::string& name) {
  // The position of -E matters: after -p it enables the queue and lets it accept jobs, while
  // before it would ask for encryption.
  const RunResult r = run({"env", "CUPS_SERVER=" + socket_, "lpadmin", "-p", name, "-v", "capture:/", "-E"});
  if (r.status != 0) failure_ = "lpadmin: " + r.err;
  return r.status == 0;
}

// Waits for the .doc name, not for .part, so a copy still being written is not returned.
std::optional<std::string> PrivateCups::wait_for_job(int id, int timeout_ms) const {
  const std::string doc = dir_ + "/captured/job-" + std::to_string(id) + ".doc";
  if (!wait_until(timeout_ms, [&] { return file_exists(doc); })) return std::nullopt;
  return doc;
}

std::string PrivateCups::job_options(int id) const {
  return read_file(dir_ + "/captured/job-" + std::to_string(id) + ".options");
}

}  // namespace maillist::test
