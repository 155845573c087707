/*
 * Tolvu's C API: Markdown in, one self-contained HTML page (or its body) out.
 *
 * Plain C, usable from C++ and through any C foreign-function interface. Text goes in as UTF-8
 * bytes with their length (no NUL terminator needed; invalid UTF-8 is repaired to U+FFFD), and the
 * UTF-8 HTML comes back through a callback, piece by piece and in order: concatenated, the pieces
 * are the result; or, from tolvu_render_page_string, as one string that the caller frees with
 * tolvu_free_string. There is nothing to set up or tear down. Every function may be called from
 * any number of threads at once, with any flags and options, and gives what it gives on one thread:
 * a call hands its pieces only to its own `output`, on its own thread, before it returns, and no
 * settings file is read. The highlighting engine (TOLVU_FLAG_HIGHLIGHT) is loaded by the first
 * call that needs it and stays; it colours one block at a time, so calls that highlight at once
 * wait for each other there. A program may unload the shared library with dlclose while no call
 * is running; it is unmapped then if the threads that rendered with it have ended (until it ends,
 * a thread holds it for the destructors of its caches).
 *
 *     static void out(const char* data, size_t size, void* file) { fwrite(data, 1, size, file); }
 *     const char* text = "# Hello";
 *     if (tolvu_render_html(text, strlen(text), 0, out, stdout) != 0) return 1;
 *
 * Link with `pkg-config --cflags --libs tolvu`, or in CMake with find_package(Tolvu CONFIG REQUIRED)
 * and the target Tolvu::tolvu.
 */
#ifndef TOLVU_TOLVU_H
#define TOLVU_TOLVU_H

#include <stddef.h>

#if defined(__GNUC__)
#define TOLVU_API __attribute__((visibility("default")))
#else
#define TOLVU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; tolvu_version() gives the library's, which is the same when both
 * come from one installation. */
#define TOLVU_VERSION_MAJOR 0
#define TOLVU_VERSION_MINOR 2
#define TOLVU_VERSION_PATCH 0

/* Flags, to be combined with |. A bit not listed here is an invalid argument. */
#define TOLVU_FLAG_BODY 0x0001u         /* only the body HTML, without the page around it */
#define TOLVU_FLAG_SOURCE_MAP 0x0002u   /* mark the HTML with the source lines and text it came from */
#define TOLVU_FLAG_LINE_NUMBERS 0x0004u /* mark every top-level block with its line number */
#define TOLVU_FLAG_GITHUB 0x0008u       /* read the text as GitHub's dialect (CommonMark and GitHub's extensions) */
/* Colour fenced code whose language is known: its tokens in <span class="hl-KIND"> (the text is
 * unchanged), and the page's stylesheet colours them in each scheme. The engine is a plugin,
 * tolvu-highlight.so, loaded on the first such block from the folder of this library (or of the
 * program it is linked into), its tolvu/ sub-folder, or the installed plugin folder; without it the
 * code stays plain. Programs linked fully statically cannot load it. */
#define TOLVU_FLAG_HIGHLIGHT 0x0010u
/* The page's outline: a <nav> of links to its headings, nested by level, beside the text on a
 * wide window and folded above it on a narrow one. Without either flag, a GitHub-dialect page with
 * three headings or more has one and a Tolvu-dialect page none; TOLVU_FLAG_OUTLINE gives one to
 * any page with a heading, TOLVU_FLAG_NO_OUTLINE to none. Both at once are an invalid argument.
 * The body is the same either way. */
#define TOLVU_FLAG_OUTLINE 0x0020u
#define TOLVU_FLAG_NO_OUTLINE 0x0040u
/* Maths ($...$, $$...$$, ```math): typeset as MathML inside its math-inline or math-display element,
 * with the page's rules for it (MATHML), or written as its TeX source for something else to
 * typeset (SOURCE). Without either, each dialect's default: MathML in GitHub's, the source in
 * Tolvu's. Both at once are an invalid argument. */
#define TOLVU_FLAG_MATHS_MATHML 0x0080u
#define TOLVU_FLAG_MATHS_SOURCE 0x0100u
/* How fences of "mermaid" diagrams are shown: drawn as inline SVG (no script; the page's stylesheet
 * colours them in each scheme), or as their source in a code block. Without either, the dialect's
 * own: drawn in GitHub's, the source in Tolvu's. Both at once are an invalid argument. */
#define TOLVU_FLAG_DIAGRAMS_SVG 0x0200u
#define TOLVU_FLAG_DIAGRAMS_SOURCE 0x0400u

/* Results. */
#define TOLVU_OK 0
#define TOLVU_ERROR_ARGUMENT (-1) /* an invalid argument; `output` was not called */
#define TOLVU_ERROR_FAILED (-2)   /* rendering could not finish (memory ran out); `output` may have
                                     received part of the result */

/* Receives the next piece of the HTML: `size` bytes at `data` (not NUL-terminated, never empty),
 * valid only during the call. `userdata` is what the caller passed to the render function. */
typedef void (*tolvu_output)(const char* data, size_t size, void* userdata);

/* Renders `size` bytes of UTF-8 Markdown at `text` and hands the HTML to `output`.
 * With `flags` 0 the result is the complete page that the `tolvu` program prints for this text,
 * in the fixed style (sans-serif, 16 pixels, a medium column), with an empty title.
 * Returns TOLVU_OK; TOLVU_ERROR_ARGUMENT when `output` is NULL, `text` is NULL while `size` > 0, or
 * `flags` holds an unknown bit; TOLVU_ERROR_FAILED when rendering could not finish. A NULL `text` with `size` 0
 * is the empty document. */
TOLVU_API int tolvu_render_html(const char* text, size_t size, unsigned flags, tolvu_output output, void* userdata);

/* Body text font. */
typedef enum tolvu_font {
  TOLVU_FONT_SANS = 0, /* the system's sans-serif fonts */
  TOLVU_FONT_SERIF = 1 /* serif fonts for the text and the headings */
} tolvu_font;

/* Maximum width of the text column. */
typedef enum tolvu_width {
  TOLVU_WIDTH_MEDIUM = 0, /* 720 CSS pixels */
  TOLVU_WIDTH_NARROW = 1, /* 600 CSS pixels */
  TOLVU_WIDTH_WIDE = 2    /* 920 CSS pixels */
} tolvu_width;

/* A colour-vision deficiency to simulate: the page's text and images are shown through a colour
 * filter, with a small label naming it in the lower left corner. */
typedef enum tolvu_vision {
  TOLVU_VISION_NORMAL = 0, /* no simulation */
  TOLVU_VISION_PROTANOPIA = 1,
  TOLVU_VISION_DEUTERANOPIA = 2,
  TOLVU_VISION_TRITANOPIA = 3,
  TOLVU_VISION_ACHROMATOPSIA = 4
} tolvu_vision;

/* How to render a page. Start from TOLVU_PAGE_OPTIONS_INIT, then set the fields you need:
 *
 *     tolvu_page_options options = TOLVU_PAGE_OPTIONS_INIT;
 *     options.width = TOLVU_WIDTH_WIDE;
 *
 * That value gives what tolvu_render_html gives with flags 0: the fixed style and an empty title.
 * A zero-initialised value ({0} in C, {} in C++) gives the same. */
typedef struct tolvu_page_options {
  /* The size of this structure as the caller's header declares it, which TOLVU_PAGE_OPTIONS_INIT
   * sets: the structure may grow at its end in later versions, and the size tells the library
   * which fields the caller knows; the fields a caller does not know take their defaults. 0, as in
   * a zero-initialised value, stands for the size of the structure's first version, 0.2.0's, which
   * ends with `vision` (64 bytes on 64-bit systems), in this version and every later one: a caller
   * that leaves it 0 is read only up to `vision`, whatever its header declares after it. Any other
   * value is an invalid argument (a caller built against a newer header than the library, or a
   * value not made as above). */
  size_t struct_size;
  /* TOLVU_FLAG_* as for tolvu_render_html. With TOLVU_FLAG_BODY there is no page, and the fields
   * below are checked but have no effect. */
  unsigned flags;
  /* The page's title: NUL-terminated UTF-8 text, not HTML (Tolvu escapes it). NULL for none. */
  const char* title;
  /* The body text font, a tolvu_font; TOLVU_FONT_SANS by default. */
  int font;
  /* The body text size in CSS pixels, from TOLVU_SIZE_MIN to TOLVU_SIZE_MAX, rounded to the
   * nearest whole pixel (15.5 gives 16). 0 means the default, 16. */
  double size;
  /* The text column's maximum width, a tolvu_width; TOLVU_WIDTH_MEDIUM by default. */
  int width;
  /* A stylesheet of the caller's, NUL-terminated UTF-8, placed after the page's own rules so that
   * its rules win. NULL for none. It is not validated, but it cannot end its style element: every
   * "</" in it is written "<\/". */
  const char* css;
  /* The colour vision to simulate, a tolvu_vision; TOLVU_VISION_NORMAL by default. Any other
   * value also puts the SVG filters the simulation uses into the page, right after <body>. */
  int vision;
} tolvu_page_options;

/* The bounds of tolvu_page_options' size. */
#define TOLVU_SIZE_MIN 6.0
#define TOLVU_SIZE_MAX 96.0

/* The initial value of a tolvu_page_options: its size set, everything else the default. */
#define TOLVU_PAGE_OPTIONS_INIT {sizeof(tolvu_page_options), 0u, NULL, 0, 0.0, 0, NULL, 0}

/* Renders as tolvu_render_html does, with the flags, title and style of `options`; a NULL
 * `options` is the zero-initialised value. Returns as tolvu_render_html does, and also
 * TOLVU_ERROR_ARGUMENT (without calling `output`) when the options' struct_size is invalid, their
 * size is neither 0 nor within its bounds, or their font, width or vision is none of the values above. */
TOLVU_API int tolvu_render_page(const char* text, size_t size, const tolvu_page_options* options, tolvu_output output,
                                void* userdata);

/* Renders as tolvu_render_page does, and hands back the whole result as one string, for callers
 * to whom a callback is awkward (other languages' foreign-function interfaces). On TOLVU_OK,
 * `*html` is the UTF-8 HTML with a NUL byte after it, allocated by the library, and `*length` (when
 * `length` is not NULL) its size in bytes without that NUL; free it with tolvu_free_string. On
 * failure, `*html` is NULL and `*length` 0. Returns as tolvu_render_page does; a NULL `html` is
 * TOLVU_ERROR_ARGUMENT. */
TOLVU_API int tolvu_render_page_string(const char* text, size_t size, const tolvu_page_options* options, char** html,
                                       size_t* length);

/* Frees a string from tolvu_render_page_string; NULL is allowed and does nothing. */
TOLVU_API void tolvu_free_string(char* html);

/* The library's version, such as "0.2.0": a static string. */
TOLVU_API const char* tolvu_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TOLVU_TOLVU_H */
