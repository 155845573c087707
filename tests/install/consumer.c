/* A program of someone else's: renders "# hi" through the installed C API and checks the result.
 * Built against an installation, once through CMake and once through pkg-config. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tolvu/tolvu.h>

/* Starts zeroed. After the first piece, data is NUL-terminated and size does not count the
   terminator. */
struct buffer {
  char* data;
  size_t size;
};

static void append(const char* data, size_t size, void* userdata) {
  struct buffer* buffer = userdata;
  /* On a null pointer realloc acts as malloc, so the first call needs no special case. The extra
     byte is for the terminator that lets main use the string functions. */
  char* grown = realloc(buffer->data, buffer->size + size + 1);
  if (!grown) abort();
  memcpy(grown + buffer->size, data, size);
  buffer->size += size;
  grown[buffer->size] = '\0';
  buffer->data = grown;
}

static int fail(const char* what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(void) {
  const char* text = "# hi\n";
  struct buffer body = {0}, page = {0};
  if (tolvu_render_html(text, strlen(text), TOLVU_FLAG_BODY, append, &body) != TOLVU_OK) return fail("body failed");
  if (!body.data || strcmp(body.data, "<h1 id=\"hi\">hi</h1>\n") != 0) return fail("wrong body");

  tolvu_page_options options = {0};
  options.title = "Hi & bye";
  options.width = TOLVU_WIDTH_NARROW;
  if (tolvu_render_page(text, strlen(text), &options, append, &page) != TOLVU_OK) return fail("page failed");
  /* "</html>" is 7 characters, so the page must end exactly there, without a final line break. */
  if (strncmp(page.data, "<!doctype html>", 15) != 0 || !strstr(page.data, "<title>Hi &amp; bye</title>") ||
      !strstr(page.data, "max-width: 600px") || !strstr(page.data, "<h1 id=\"hi\">hi</h1>") ||
      strcmp(page.data + page.size - 7, "</html>") != 0)
    return fail("wrong page");

  /* Errors are negative, so a result of zero or more would mean the call was accepted. */
  if (tolvu_render_html(text, strlen(text), 0, NULL, NULL) >= 0) return fail("a null output was accepted");

  /* The initialiser, and the page as one string. */
  tolvu_page_options wide = TOLVU_PAGE_OPTIONS_INIT;
  wide.width = TOLVU_WIDTH_WIDE;
  char* html = NULL;
  size_t length = 0;
  if (tolvu_render_page_string(text, strlen(text), &wide, &html, &length) != TOLVU_OK) return fail("string failed");
  /* The reported length leaves out the terminator. */
  if (length != strlen(html) || !strstr(html, "max-width: 920px")) return fail("wrong string");
  /* The library allocated this string, so it goes back through the library; the two buffers came
     from realloc here and take free. */
  tolvu_free_string(html);
  char version[32];
  snprintf(version, sizeof version, "%d.%d.%d", TOLVU_VERSION_MAJOR, TOLVU_VERSION_MINOR, TOLVU_VERSION_PATCH);
  /* Compares the macros compiled in with what the linked library reports at run time. */
  if (strcmp(version, tolvu_version()) != 0) return fail("the header's version is not the library's");
  printf("tolvu %s: ok\n", tolvu_version());
  free(body.data);
  free(page.data);
  return 0;
}
