// Work that splits into independent slices, done on several cores at once.
#pragma once

#include <cstddef>
#include <functional>

namespace maillist {

// Calls body(begin, end) for slices that together cover [0, count), each
// slice on a thread of its own when there is enough work to share (up to
// eight threads), and returns once every slice is done.  Where no thread
// can be started the slices are done in turn on the caller's thread.
void for_slices(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace maillist
