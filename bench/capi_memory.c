/* The memory of one C API call: reads FILE whole into memory, renders its first 256 KB once
   through the same entry point and flags (so that what every call loads once, compiled patterns,
   ICU's data and the code's pages, is in the baseline), then measures one call on FILE: the peak resident set
   above the resident set before the call (the kernel's high-water mark, reset just before it), and
   the peak of the heap above the heap before the call (every malloc, realloc and free of the
   process counted here). The result string of tolvu_render_page_string is freed only after the
   measurement, so it counts in both peaks; the callback entries' output is counted, not kept.
   Prints one line of `key=value` fields; `hash` is a 64-bit FNV-1a of the output, to compare the
   output of two builds.
   Usage: capi_memory html|page|string FLAGS FILE   (FLAGS: TOLVU_FLAG_* bits, as a number) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tolvu/tolvu.h"

/* ---- The heap, counted: this program's allocation functions stand in for the C library's for
   everything in the process (C++'s operator new calls malloc) and pass each call on to it. ---- */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

static size_t heap_now, heap_peak;

/* Adds `bytes` to the heap in use, and to its peak when they take it higher. */
static void grown(size_t bytes) {
  const size_t now = __atomic_add_fetch(&heap_now, bytes, __ATOMIC_RELAXED);
  size_t peak = __atomic_load_n(&heap_peak, __ATOMIC_RELAXED);
  while (now > peak && !__atomic_compare_exchange_n(&heap_peak, &peak, now, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

static void counted(void* p) {
  if (p) grown(malloc_usable_size(p));
}

static void uncounted(void* p) {
  if (p) __atomic_sub_fetch(&heap_now, malloc_usable_size(p), __ATOMIC_RELAXED);
}

void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  counted(p);
  return p;
}

void* calloc(size_t count, size_t size) {
  void* p = __libc_calloc(count, size);
  counted(p);
  return p;
}

/* Whether the C library mapped the block at `p` for itself: the bit it keeps for that in the word
   before the block (glibc's chunk header). */
static int mapped(void* p) { return (((const size_t*)p)[-1] & 2) != 0; }

void* realloc(void* old, size_t size) {
  /* The old block and the new one both exist while the bytes are copied, and are counted at once;
     a mapped block that stays mapped is moved by the kernel (mremap), never held twice. */
  const size_t before = old ? malloc_usable_size(old) : 0;
  const int was_mapped = old && mapped(old);
  void* p = __libc_realloc(old, size);
  if (!p) return NULL;
  if (p == old || (was_mapped && mapped(p))) {
    const size_t after = malloc_usable_size(p);
    if (after > before) grown(after - before);
    else __atomic_sub_fetch(&heap_now, before - after, __ATOMIC_RELAXED);
    return p;
  }
  counted(p);
  __atomic_sub_fetch(&heap_now, before, __ATOMIC_RELAXED);
  return p;
}

void free(void* p) {
  uncounted(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  counted(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

/* ---- The resident set ---- */

/* The field `name` of /proc/self/status, in kB. */
static long status_kb(const char* name) {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  const size_t length = strlen(name);
  while (fgets(line, sizeof line, status))
    if (strncmp(line, name, length) == 0 && line[length] == ':') {
      kb = strtol(line + length + 1, NULL, 10);
      break;
    }
  fclose(status);
  return kb;
}

/* Sets the resident set's high-water mark (VmHWM) back to the resident set now. */
static int reset_peak(void) {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return -1;
  const int ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok ? 0 : -1;
}

/* ---- The output ---- */

struct output {
  size_t bytes;
  uint64_t hash;
};

static void take(const char* data, size_t size, void* userdata) {
  struct output* out = userdata;
  for (size_t k = 0; k < size; ++k) out->hash = (out->hash ^ (unsigned char)data[k]) * 0x100000001b3u;
  out->bytes += size;
}

enum entry { HTML, PAGE, STRING };

/* One call of `entry` on `size` bytes at `text`; the string call's result is left in `*kept`. */
static int call(enum entry entry, unsigned flags, const char* text, size_t size, struct output* out, char** kept) {
  out->bytes = 0;
  out->hash = 0xcbf29ce484222325u;
  *kept = NULL;
  tolvu_page_options options = TOLVU_PAGE_OPTIONS_INIT;
  options.flags = flags;
  switch (entry) {
    case HTML: return tolvu_render_html(text, size, flags, take, out);
    case PAGE: return tolvu_render_page(text, size, &options, take, out);
    case STRING: {
      size_t length = 0;
      const int status = tolvu_render_page_string(text, size, &options, kept, &length);
      /* The hash is taken after the measurement, so its reading of the string is not counted. */
      out->bytes = length;
      return status;
    }
  }
  return -1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: capi_memory html|page|string FLAGS FILE\n", stderr);
    return 2;
  }
  enum entry entry;
  if (strcmp(argv[1], "html") == 0) entry = HTML;
  else if (strcmp(argv[1], "page") == 0) entry = PAGE;
  else if (strcmp(argv[1], "string") == 0) entry = STRING;
  else {
    fprintf(stderr, "capi_memory: unknown entry point %s\n", argv[1]);
    return 2;
  }
  const unsigned flags = (unsigned)strtoul(argv[2], NULL, 0);

  /* The input, read whole into memory the caller owns. */
  const int fd = open(argv[3], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    perror(argv[3]);
    return 1;
  }
  const size_t size = (size_t)info.st_size;
  char* text = malloc(size ? size : 1);
  for (size_t got = 0; got < size;) {
    const ssize_t n = read(fd, text + got, size - got);
    if (n <= 0) {
      perror(argv[3]);
      return 1;
    }
    got += (size_t)n;
  }
  close(fd);

  struct output out;
  char* kept = NULL;
  /* The warm-up renders the document's start: the code and the data that the call reads once
     (compiled patterns, ICU's tables, the program's own pages) are resident before it. */
  const size_t warm = size < ((size_t)1 << 18) ? size : (size_t)1 << 18;
  if (call(entry, flags, text, warm, &out, &kept) != TOLVU_OK) {
    fputs("capi_memory: the warm-up call failed\n", stderr);
    return 1;
  }
  free(kept);
  malloc_trim(0);

  const long rss_before = status_kb("VmRSS");
  const size_t heap_before = __atomic_load_n(&heap_now, __ATOMIC_RELAXED);
  if (reset_peak() != 0) {
    perror("/proc/self/clear_refs");
    return 1;
  }
  __atomic_store_n(&heap_peak, heap_before, __ATOMIC_RELAXED);
  const int status = call(entry, flags, text, size, &out, &kept);
  const long rss_peak = status_kb("VmHWM");
  const size_t heap_peak_seen = __atomic_load_n(&heap_peak, __ATOMIC_RELAXED);
  if (status != TOLVU_OK) {
    fprintf(stderr, "capi_memory: the call returned %d\n", status);
    return 1;
  }
  const size_t output_bytes = out.bytes;
  if (kept) {
    out.bytes = 0;
    take(kept, output_bytes, &out);
  }
  free(kept);

  /* Over the input's size; the string call's figures also without its result, which it returns. */
  const double input = size ? (double)size : 1.0;
  const double rss_above = (double)(rss_peak - rss_before) * 1024.0;
  const double heap_above = (double)(heap_peak_seen - heap_before);
  const double result = entry == STRING ? (double)output_bytes : 0.0;
  printf(
      "input=%zu output=%zu rss_before_kb=%ld rss_peak_kb=%ld rss_above=%.3f heap_above=%.3f "
      "rss_above_result=%.3f heap_above_result=%.3f hash=%016llx\n",
      size, output_bytes, rss_before, rss_peak, rss_above / input, heap_above / input, (rss_above - result) / input,
      (heap_above - result) / input, (unsigned long long)out.hash);
  free(text);
  return 0;
}
