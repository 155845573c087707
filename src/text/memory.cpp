/*
 * Gives the kernel paging advice on a buffer, after both functions shrink its range to the 2 MB
 * blocks lying wholly inside it.
 */
#include "text/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace tolvu {

namespace text {

void adviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end down: 3 MB to 9 MB becomes 4 MB to 8 MB.
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end <= begin) return;
#ifdef MADV_HUGEPAGE  // Linux only; elsewhere pages stay as the system makes them
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a refusal changes nothing
#endif
}

void releasePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  // Without a whole block the subtraction below could wrap to a huge length.
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace text

}  // namespace tolvu
