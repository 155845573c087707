#!/usr/bin/env python3
"""Renders Markdown through Tolvu's shared library (libtolvu.so, built with -DBUILD_SHARED_LIBS=ON)
from Python's standard library alone.

    python3 examples/render_with_ctypes.py [LIBRARY] < notes.md > notes.html

LIBRARY is the path of libtolvu.so; without it the system's library search finds it.
"""
import ctypes
import ctypes.util
import sys

OUTPUT = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t, ctypes.c_void_p)


class PageOptions(ctypes.Structure):
    """tolvu_page_options of <tolvu/tolvu.h>; all zero is the fixed style with no title."""
    _fields_ = [
        ("flags", ctypes.c_uint),
        ("title", ctypes.c_char_p),
        ("font", ctypes.c_int),
        ("size", ctypes.c_double),
        ("width", ctypes.c_int),
        ("css", ctypes.c_char_p),
        ("vision", ctypes.c_int),
    ]


FLAG_BODY = 0x0001
VISION_DEUTERANOPIA = 2


def load(path=None):
    library = ctypes.CDLL(path or ctypes.util.find_library("tolvu") or "libtolvu.so")
    library.tolvu_render_page.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(PageOptions), OUTPUT,
                                          ctypes.c_void_p]
    library.tolvu_render_page.restype = ctypes.c_int
    library.tolvu_version.restype = ctypes.c_char_p
    return library


def render(library, markdown, **options):
    """The HTML of `markdown` (a str), with PageOptions fields given by name."""
    pieces = []
    output = OUTPUT(lambda data, size, _: pieces.append(ctypes.string_at(data, size)))
    text = markdown.encode("utf-8")
    status = library.tolvu_render_page(text, len(text), ctypes.byref(PageOptions(**options)), output, None)
    if status != 0:
        raise ValueError(f"tolvu_render_page returned {status}")
    return b"".join(pieces).decode("utf-8")


def main():
    library = load(sys.argv[1] if len(sys.argv) > 1 else None)
    markdown = sys.stdin.read() if not sys.stdin.isatty() else "# Hello from Python\n\nColour `#2F5BEA`.\n"
    sys.stdout.write(render(library, markdown, title=b"From Python", vision=VISION_DEUTERANOPIA))
    print(f"\n<!-- tolvu {library.tolvu_version().decode()} -->")


if __name__ == "__main__":
    main()
