#!/usr/bin/env python3
"""Renders Markdown through Tolvu's shared library (libtolvu.so, built with -DBUILD_SHARED_LIBS=ON)
from Python's standard library alone.

    python3 examples/render_with_ctypes.py [LIBRARY] < notes.md > notes.html

LIBRARY is the path of libtolvu.so; without it the system's library search finds it.
"""
import ctypes
import ctypes.util
import sys


class PageOptions(ctypes.Structure):
    """tolvu_page_options of <tolvu/tolvu.h>; all zero but its size is the fixed style with no title."""
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("flags", ctypes.c_uint),
        ("title", ctypes.c_char_p),
        ("font", ctypes.c_int),
        ("size", ctypes.c_double),
        ("width", ctypes.c_int),
        ("css", ctypes.c_char_p),
        ("vision", ctypes.c_int),
    ]

    def __init__(self, **fields):
        super().__init__(struct_size=ctypes.sizeof(PageOptions), **fields)


FLAG_BODY = 0x0001
VISION_DEUTERANOPIA = 2


def load(path=None):
    library = ctypes.CDLL(path or ctypes.util.find_library("tolvu") or "libtolvu.so")
    library.tolvu_render_page_string.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(PageOptions),
                                                 ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    library.tolvu_render_page_string.restype = ctypes.c_int
    library.tolvu_free_string.argtypes = [ctypes.c_void_p]
    library.tolvu_free_string.restype = None
    library.tolvu_version.restype = ctypes.c_char_p
    return library


def render(library, markdown, **options):
    """The HTML of `markdown` (a str), with PageOptions fields given by name."""
    html, length = ctypes.c_void_p(), ctypes.c_size_t()
    text = markdown.encode("utf-8")
    status = library.tolvu_render_page_string(text, len(text), ctypes.byref(PageOptions(**options)),
                                              ctypes.byref(html), ctypes.byref(length))
    if status != 0:
        raise ValueError(f"tolvu_render_page_string returned {status}")
    try:
        return ctypes.string_at(html, length.value).decode("utf-8")
    finally:
        library.tolvu_free_string(html)


def main():
    library = load(sys.argv[1] if len(sys.argv) > 1 else None)
    markdown = sys.stdin.read() if not sys.stdin.isatty() else "# Hello from Python\n\nColour `#2F5BEA`.\n"
    sys.stdout.write(render(library, markdown, title=b"From Python", vision=VISION_DEUTERANOPIA))
    print(f"\n<!-- tolvu {library.tolvu_version().decode()} -->")


if __name__ == "__main__":
    main()
