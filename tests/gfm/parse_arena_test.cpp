// The parse's arena as cmark-gfm uses it: calloc, realloc growing a buffer byte by byte as
// cmark_strbuf does (in place, moved, then past the chunks into a block of its own), and free
// handing small blocks to the next allocation of their size. Under ASan, a block used after its
// memory went back, or written past its end, fails here.
#include "gfm/parse_arena.h"

#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tolvu;

namespace {

// Grows a buffer to `size` bytes a step at a time, writing each new byte, with something else
// allocated between steps every `interleave` steps (0: never), and checks what it holds.
void growBuffer(cmark_mem* mem, std::size_t size, std::size_t interleave) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (std::size_t k = 0; k < size; ++k) {
    if (k == capacity) {
      capacity = capacity ? capacity + capacity / 2 + 8 : 8;
      buffer = static_cast<char*>(mem->realloc(buffer, capacity));
    }
    buffer[k] = static_cast<char>('a' + k % 26);
    if (interleave && k % interleave == 0) mem->free(mem->calloc(1, 24 + k % 100));
  }
  for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(buffer[k], static_cast<char>('a' + k % 26)) << k;
  mem->free(buffer);
}

}  // namespace

TEST(ParseArena, BuffersKeepTheirBytesAsTheyGrow) {
  gfm::ParseArena arena;
  for (const std::size_t interleave : {0, 1, 7})
    for (const std::size_t size : {1, 100, 1024, 1025, 5000, 300000}) growBuffer(arena.mem(), size, interleave);
}

TEST(ParseArena, FreedBlocksComeBackCleared) {
  gfm::ParseArena arena;
  cmark_mem* mem = arena.mem();
  std::vector<char*> blocks;
  for (int k = 0; k < 1000; ++k) {
    char* block = static_cast<char*>(mem->calloc(1, 160));
    for (int i = 0; i < 160; ++i) ASSERT_EQ(block[i], 0);
    std::memset(block, 0x5a, 160);
    blocks.push_back(block);
  }
  for (char* block : blocks) mem->free(block);
  for (int k = 0; k < 1000; ++k) {
    const char* block = static_cast<char*>(mem->calloc(10, 16));
    for (int i = 0; i < 160; ++i) ASSERT_EQ(block[i], 0);
  }
  const std::string zeroed(static_cast<const char*>(mem->calloc(1, 3000)), 3000);
  EXPECT_EQ(zeroed, std::string(3000, '\0'));
}

TEST(ParseArena, EachThreadParsesInItsOwn) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      gfm::ParseArena arena;
      growBuffer(arena.mem(), 20000, 3);
    });
  for (std::thread& thread : threads) thread.join();
}
