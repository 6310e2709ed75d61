// An input read whole while the ending signals are held (the label run
// holds them throughout): a file, a FIFO, a pipe or standard input.  The
// open never waits for a FIFO's writer, and a wait for more input looks for
// an ending signal now and then; one ends the read, and the caller takes it.
#pragma once

#include <string>

namespace maillist {

enum class WholeInput {
  read,         // `text` holds all of it
  cannot_open,  // errno says why
  failed,       // a read failed (errno says why); `text` holds what came before
  interrupted,  // an ending signal came while it waited; it stays pending
};

// Reads the open descriptor `fd` to its end, appending to `text`.
[[nodiscard]] WholeInput read_whole(int fd, std::string& text);
// Opens `path` (without waiting for a FIFO's writer) and reads it whole.
[[nodiscard]] WholeInput read_whole(const std::string& path, std::string& text);

}  // namespace maillist
