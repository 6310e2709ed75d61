#include "core/slices.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace maillist {

void for_slices(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) {
  // Below this much work a thread costs more than it saves.
  constexpr std::size_t kLeastSlice = 32768;
  constexpr std::size_t kMostThreads = 8;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::clamp<std::size_t>(count / kLeastSlice, 1, std::min(cores, kMostThreads));
  const std::size_t slice = (count + threads - 1) / std::max<std::size_t>(threads, 1);
  std::vector<std::jthread> workers;
  std::size_t begin = slice;  // the first slice is the caller's own
  for (; begin < count; begin += slice) {
    const std::size_t end = std::min(count, begin + slice);
    try {
      workers.emplace_back([&body, begin, end] { body(begin, end); });
    } catch (const std::system_error&) {
      break;  // no more threads: the rest is done here
    }
  }
  body(0, std::min(count, slice));
  for (; begin < count; begin += slice) body(begin, std::min(count, begin + slice));
  // The workers are joined as they go out of scope.
}

}  // namespace maillist
