#include "gfm/parse_arena.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tolvu {

namespace gfm {

namespace {

thread_local ParseArena* tCurrent = nullptr;

// Each block is preceded by its header; blocks stay aligned as malloc aligns them.
struct Header {
  std::size_t capacity;  // bytes usable after the header
  std::size_t own;       // index in ownBlocks_, or kInChunk
};
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = (sizeof(Header) + kAlign - 1) / kAlign * kAlign;
constexpr std::size_t kInChunk = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestChunk = std::size_t{16} << 20;

Header& headerOf(void* block) { return *reinterpret_cast<Header*>(static_cast<std::byte*>(block) - kHeader); }

// As cmark-gfm's own allocator does when the C library has no memory left.
[[noreturn]] void outOfMemory() {
  std::fputs("[cmark] out of memory, aborting\n", stderr);
  std::abort();
}

std::size_t rounded(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) outOfMemory();
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

struct ArenaCalls {
  static ParseArena& current() {
    if (!tCurrent) std::abort();  // a parser given mem() outlived its arena
    return *tCurrent;
  }
  static void* calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) outOfMemory();
    return current().allocate(count * size, true);
  }
  static void* realloc(void* block, std::size_t bytes) { return current().reallocate(block, bytes); }
  static void free(void* block) {
    if (block) current().free(block);
  }
};

namespace {

cmark_mem kArenaMem = {ArenaCalls::calloc, ArenaCalls::realloc, ArenaCalls::free};

}  // namespace

ParseArena::ParseArena() : outer_(tCurrent) { tCurrent = this; }

ParseArena::~ParseArena() {
  release();
  tCurrent = outer_;
}

cmark_mem* ParseArena::mem() { return &kArenaMem; }

void ParseArena::release() {
  for (const Chunk& chunk : chunks_) std::free(chunk.bytes);
  for (void* block : ownBlocks_) std::free(block);
  chunks_.clear();
  ownBlocks_.clear();
  freed_.fill(nullptr);
}

void* ParseArena::allocate(std::size_t bytes, bool zeroed) {
  bytes = rounded(bytes == 0 ? 1 : bytes);
  if (bytes > ParseArena::kLargestInChunk) {
    // Apart, so that growing it is the C library's realloc, without copies left behind.
    auto* raw = static_cast<std::byte*>(zeroed ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes));
    if (!raw) outOfMemory();
    ownBlocks_.push_back(raw);
    *reinterpret_cast<Header*>(raw) = {bytes, ownBlocks_.size() - 1};
    return raw + kHeader;
  }
  if (void*& freed = freed_[bytes / kAlign]) {
    // A block of the same size given back earlier: the parser frees its delimiters, brackets and
    // joined text nodes as it goes, and a parse would otherwise take room for each of them anew.
    void* block = freed;
    std::memcpy(&freed, block, sizeof freed);
    if (zeroed) std::memset(block, 0, bytes);
    return block;
  }
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < kHeader + bytes) {
    // Chunks double up to 16 MB, so that a large document takes few and a small one little room.
    // Not cleared: a page of one is touched only once a block in it is handed out.
    const std::size_t size = std::min(kFirstChunk << std::min<std::size_t>(chunks_.size(), 8), kLargestChunk);
    auto* raw = static_cast<std::byte*>(std::malloc(size));
    if (!raw) outOfMemory();
    chunks_.push_back({raw, size, 0});
  }
  Chunk& chunk = chunks_.back();
  std::byte* block = chunk.bytes + chunk.used + kHeader;
  chunk.used += kHeader + bytes;
  headerOf(block) = {bytes, kInChunk};
  if (zeroed) std::memset(block, 0, bytes);
  return block;
}

void* ParseArena::reallocate(void* block, std::size_t bytes) {
  if (!block) return allocate(bytes, false);
  Header& header = headerOf(block);
  if (header.own != kInChunk) {
    const std::size_t own = header.own;
    bytes = rounded(bytes == 0 ? 1 : bytes);
    auto* raw = static_cast<std::byte*>(std::realloc(ownBlocks_[own], kHeader + bytes));
    if (!raw) outOfMemory();
    ownBlocks_[own] = raw;
    reinterpret_cast<Header*>(raw)->capacity = bytes;
    return raw + kHeader;
  }
  if (bytes <= header.capacity) return block;
  // The chunk's last block grows where it is while it stays small and the chunk has room.
  Chunk& chunk = chunks_.back();
  const std::size_t wanted = rounded(bytes);
  if (wanted <= ParseArena::kLargestInChunk &&
      static_cast<std::byte*>(block) + header.capacity == chunk.bytes + chunk.used &&
      chunk.bytes + chunk.size - static_cast<std::byte*>(block) >= static_cast<std::ptrdiff_t>(wanted)) {
    chunk.used += wanted - header.capacity;
    header.capacity = wanted;
    return block;
  }
  const std::size_t kept = header.capacity;
  void* moved = allocate(bytes, false);
  std::memcpy(moved, block, kept);
  free(block);
  return moved;
}

void ParseArena::free(void* block) {
  const Header& header = headerOf(block);
  if (header.own == kInChunk) {
    // Kept for the next block of its size; the chunks go back to the C library together.
    void*& freed = freed_[header.capacity / kAlign];
    std::memcpy(block, &freed, sizeof freed);
    freed = block;
    return;
  }
  const std::size_t own = header.own;  // read before the block, and its header, are freed
  std::free(ownBlocks_[own]);
  ownBlocks_[own] = nullptr;
}

}  // namespace gfm

}  // namespace tolvu
