/* Renders one Markdown file to HTML with md4c's md_html and prints it: the peer that the throughput
 * benchmark compares tolvu with. The whole file is read at once and the HTML is collected in one
 * buffer and written at the end, as tolvu does, so both pay the same for input and output.
 * Flags: GitHub's dialect (tables, strike-through, task lists, bare addresses) plus $ math, with
 * raw HTML off, the closest set to the constructs tolvu renders.
 * Usage: md4c_driver FILE */
#include <md4c-html.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct buffer {
  char* data;
  size_t size, capacity;
};

static void append(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  struct buffer* out = userdata;
  if (out->size + size > out->capacity) {
    size_t capacity = out->capacity ? out->capacity : 1 << 16;
    while (out->size + size > capacity) capacity *= 2;
    char* grown = realloc(out->data, capacity);
    if (!grown) {
      fputs("md4c_driver: out of memory\n", stderr);
      exit(1);
    }
    out->data = grown;
    out->capacity = capacity;
  }
  memcpy(out->data + out->size, text, size);
  out->size += size;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: md4c_driver FILE\n", stderr);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  struct buffer input = {0}, output = {0};
  char chunk[1 << 16];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) append(chunk, (MD_SIZE)got, &input);
  fclose(in);
  output.capacity = input.size + input.size / 4 + 1;
  output.data = malloc(output.capacity);
  const unsigned flags = MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;
  if (md_html(input.data, (MD_SIZE)input.size, append, &output, flags, 0) != 0) {
    fputs("md4c_driver: md_html failed\n", stderr);
    return 1;
  }
  return fwrite(output.data, 1, output.size, stdout) == output.size ? 0 : 1;
}
