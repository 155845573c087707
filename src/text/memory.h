#pragma once
// Large buffers: a document's bytes, its decoded lines and its page are each written once from
// start to end, and on a virtual machine every first touch of a 4 KB page costs a fault that is
// dear. Huge pages take one fault per 2 MB instead.
#include <cstddef>

namespace tolvu {

namespace text {

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes) with huge pages. A hint:
// where the kernel has none to give, or the range holds no whole huge page, nothing changes.
void adviseHugePages(const void* data, std::size_t bytes);
// Gives the whole 2 MB pages inside [data, data + bytes) back to the kernel: a buffer read once can
// drop what it has read while the rest is still needed. Their contents are lost (read as zeros).
void releasePages(void* data, std::size_t bytes);

}  // namespace text

}  // namespace tolvu
