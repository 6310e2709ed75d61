// A CUPS scheduler of the test's own: configuration, spool, logs and
// programs under one temporary directory, listening on a socket there, with
// a capture backend that copies each job's document and options into a
// folder instead of printing them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace maillist::test {

class PrivateCups {
 public:
  // Starts cupsd under `dir` and waits until it answers; running() tells.
  explicit PrivateCups(const std::string& dir);
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  bool running() const { return running_; }
  // Why the scheduler did not start, with the end of its log.
  const std::string& failure() const { return failure_; }
  // The value for CUPS_SERVER.
  const std::string& socket() const { return socket_; }

  // Adds a raw queue printing through the capture backend; false on failure.
  bool add_raw_queue(const std::string& name);

  // Waits until the backend has captured job `id`; the document's path.
  std::optional<std::string> wait_for_job(int id, int timeout_ms = 30000) const;
  // The job's options as the scheduler handed them to the backend.
  std::string job_options(int id) const;

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool running_ = false;
  std::string failure_;
};

}  // namespace maillist::test
