// A library put in the current folder under the label-sheet module's name,
// as someone might plant one: were it ever loaded, it would leave the file
// "planted-ran" in the current folder as it loads.
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leave_a_mark() {
  const int fd = ::open("planted-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace
