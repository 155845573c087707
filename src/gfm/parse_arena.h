#pragma once
// The memory of one cmark-gfm parse: the parser, its tree and everything they allocate come from a
// few large chunks, and go together when the parse is done. cmark-gfm's own program parses the
// same way (its arena allocator), because allocating and freeing each node and buffer on its own
// costs a large part of a parse. cmark-gfm's arena is one for the whole process; this one belongs
// to the thread that parses, so that renders on several threads never share it.
#include <array>
#include <cstddef>
#include <vector>

struct cmark_mem;

namespace tolvu {

namespace gfm {

class ParseArena {
 public:
  // Becomes the arena that `mem()` allocates from on this thread, until it is destroyed or released.
  ParseArena();
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  // The allocator to give the parser (cmark_parser_new_with_mem), and so every node of its tree.
  cmark_mem* mem();
  // Gives every chunk back: nothing allocated from the arena may be used afterwards.
  void release();

 private:
  friend struct ArenaCalls;
  // Larger blocks (the text of a block, long literals, growing buffers) are the C library's, and
  // given back when the parser frees them; nodes and short literals come from the chunks.
  static constexpr std::size_t kLargestInChunk = 1024;
  struct Chunk {
    std::byte* bytes = nullptr;
    std::size_t size = 0, used = 0;
  };
  void* allocate(std::size_t bytes, bool zeroed);
  void* reallocate(void* block, std::size_t bytes);
  void free(void* block);

  std::vector<Chunk> chunks_;     // the last one is being filled
  std::vector<void*> ownBlocks_;  // blocks allocated apart, by index
  // Blocks freed in the chunks, by size (in steps of the alignment), each holding the next.
  std::array<void*, kLargestInChunk / alignof(std::max_align_t) + 1> freed_{};
  ParseArena* outer_ = nullptr;  // the arena this thread used before this one
};

}  // namespace gfm

}  // namespace tolvu
