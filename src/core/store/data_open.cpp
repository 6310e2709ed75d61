// Opening the data file.
#include "core/store/data_open.h"

#include <cerrno>
#include <optional>
#include <string>

#include "core/store/paths.h"

namespace maillist {

OpenOutcome open_data_for_reading(Io& io, DataFile& file, const char* path) {
  file.close();
  if (file.open(io, path, O_RDONLY | O_NONBLOCK)) return OpenOutcome::opened;
  return errno == ENOENT ? OpenOutcome::missing : OpenOutcome::failed;
}

OpenOutcome open_data_for_update(Io& io, DataFile& file, const char* path) {
  file.close();
  for (int tries = 0; tries < kCreateTries; ++tries) {
    if (file.open(io, path, O_RDWR | O_NONBLOCK)) return OpenOutcome::opened;
    if (errno != ENOENT) return OpenOutcome::failed;
    // A link that names nothing is followed: the file is made where it points.
    const std::optional<std::string> made = creation_name(io, path);
    if (!made) return OpenOutcome::failed;
    if (file.open(io, made->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0666)) return OpenOutcome::opened;
    // Another instance made it between the two opens: open the one it made.
    if (errno != EEXIST) return OpenOutcome::failed;
  }
  errno = EAGAIN;
  return OpenOutcome::failed;
}

}  // namespace maillist
