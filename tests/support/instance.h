// One running instance of the built program in pipe mode, for the tests of
// several instances at once: keys are fed over time through its standard
// input, the test can tell when it sits waiting for the next key, send it a
// signal, and wait for its end (an exit status told apart from a death by
// signal).  Optionally it runs as the unprivileged user "nobody", for the
// permission cases when the tests run as root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace maillist::test {

struct Ending {
  bool exited = false;  // ended by exit(); otherwise killed by `signal`
  int status = -1;      // the exit status
  int signal = 0;       // the signal that killed it
  std::string out;      // standard output (the final screen)
  std::string err;      // standard error
  // Row `row` (from 1) of the final screen printed on standard output.
  std::string screen_line(int row) const;
  // How it ended, and what it said, for a failure message.
  std::string told() const;
};

class Instance {
 public:
  // Starts `binary` in `dir`, with `args` after its name (none: the
  // interactive program); as_nobody runs it as nobody/nogroup (root only).
  Instance(const std::string& binary, const std::string& dir, bool as_nobody = false,
           const std::vector<std::string>& args = {});
  // Starts `binary ARGS...` in `dir`: a subcommand.
  Instance(const std::string& binary, const std::string& dir, const std::vector<std::string>& args)
      : Instance(binary, dir, false, args) {}
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  pid_t pid() const { return pid_; }
  // Writes keys to its standard input ("\n" is Enter).
  void feed(const std::string& keys);
  void close_input();
  void signal(int sig);
  // Waits until it has read every key fed and sits waiting for the next one.
  // False when it ended, or did not get there by the deadline.
  bool wait_for_key_wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Waits for its end; a process still running at the deadline is killed
  // (and reported as killed by SIGKILL).
  Ending wait(std::chrono::milliseconds deadline = std::chrono::seconds(120));
  bool running();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::string out_path_, err_path_;
  bool reaped_ = false;
  int wait_status_ = 0;
};

// Whether the tests may run the program as nobody: they run as root, and
// setpriv is there.  Otherwise the permission cases run as the user itself.
bool can_run_as_nobody();

// The arguments of /usr/bin/unshare that run `binary ARGS...` where /proc
// cannot be had (a mount namespace of its own, an empty /proc in it): there
// a new file cannot be given a name once made without one, so the program
// makes its new files under names of their own, as on a file system without
// unnamed files.  The process id stays the program's.  Empty, with the
// reason in `why`, where that cannot be done (not root, no unshare, no mounts).
std::vector<std::string> without_proc(const std::string& binary, const std::vector<std::string>& args,
                                      std::string& why);

// Whether `name` is one the program gives a new file of its own while it is
// written: the target's name, its mark, the process id and a unique ending.
bool is_marked_new_file(const std::string& name);

// Polls `done` until it holds or the deadline passes; its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace maillist::test
