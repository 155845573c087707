/* A program that loads the shared library only while it needs it: dlopen, render on two threads at
 * once, join them, dlclose. Afterwards nothing of the library may stay mapped (a GNU-unique symbol,
 * for one, would keep it loaded for the life of the process). The renders run on threads of their
 * own because a thread that rendered keeps the library loaded until it ends: the C library holds it
 * for the destructors of that thread's caches. Usage: unload LIBRARY [FLAGS] */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*output_function)(const char* data, size_t size, void* userdata);
typedef int (*render_function)(const char* text, size_t size, unsigned flags, output_function output, void* userdata);

static const char document[] =
    "# Title\n\nSome *text*, `code` and a `#3366FF` dot.\n\n| a | b |\n|---|---|\n| 1 | ~~2~~ |\n\n"
    "```palette\nInk #1D1D1F\n```\n\n```js\nconst a = 1;\n```\n\n<kbd>x</kbd> https://example.com\n";

static render_function render;
static unsigned flags;

static void count(const char* data, size_t size, void* userdata) {
  (void)data;
  *(size_t*)userdata += size;
}

static void* render_once(void* result) {
  size_t size = 0;
  *(int*)result = render(document, strlen(document), flags, count, &size) == 0 && size > 0;
  return NULL;
}

static int mapped(const char* name) {
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[4096];
  int found = 0;
  if (!maps) return -1;
  while (fgets(line, sizeof line, maps))
    if (strstr(line, name)) found = 1;
  fclose(maps);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  flags = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 0) : 0u;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "unload: %s\n", dlerror());
    return 1;
  }
  /* ISO C converts no object pointer to a function pointer: the address is copied (as POSIX allows). */
  void* symbol = dlsym(library, "tolvu_render_html");
  memcpy(&render, &symbol, sizeof render);
  int rendered[2] = {0, 0};
  pthread_t threads[2];
  if (!render) return 1;
  for (int i = 0; i < 2; ++i)
    if (pthread_create(&threads[i], NULL, render_once, &rendered[i]) != 0) return 1;
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  if (!rendered[0] || !rendered[1]) {
    fprintf(stderr, "unload: rendering failed\n");
    return 1;
  }
  const char* name = strrchr(argv[1], '/') ? strrchr(argv[1], '/') + 1 : argv[1];
  if (mapped(name) != 1) {
    fprintf(stderr, "unload: %s is not mapped while loaded\n", name);
    return 1;
  }
  if (dlclose(library) != 0 || mapped(name) != 0) {
    fprintf(stderr, "unload: %s is still mapped after dlclose\n", name);
    return 1;
  }
  printf("unload: %s unmapped after dlclose\n", name);
  return 0;
}
