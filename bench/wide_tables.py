#!/usr/bin/env python3
"""Writes the wide-table documents for the GitHub dialect: each shape at each width.

Usage: bench/wide_tables.py --widths N,N,... --cap COLUMNS [--out DIR] [--list] [SHAPE...]

A shape is a function of a width N (cells in a row, lines or rows, as the shape says) whose
document grows in proportion to N, so that the time at 2N over the time at N shows how it scales:
about 2 when linear, about 4 when quadratic. The shapes at the cap hold tables exactly COLUMNS
wide, the widest the GitHub dialect makes, with more rows as N grows. Files are named
SHAPE.N.md.
"""
import argparse
import os
import sys


def row(cells, text):
    return "|" + (text + "|") * cells + "\n"


def same_bytes(wide_row, count, narrow_row):
    """How many of narrow_row take as many bytes as count of wide_row."""
    return max(1, count * len(wide_row) // len(narrow_row))


def table(columns, rows):
    return row(columns, "h") + row(columns, "-") + "".join(rows)


# name -> (what it stresses, generator of the document for width n and cap c)
SHAPES = {
    "table": ("a table of N columns: header, delimiter row and four rows",
              lambda n, c: table(n, [row(n, "1")] * 4)),
    "header": ("a header and delimiter row of N columns",
               lambda n, c: table(n, [])),
    "narrow-rows": ("a table of two columns whose 16 rows have N cells each",
                    lambda n, c: table(2, [row(n, "c")] * 16)),
    "padded": ("a table of N columns and N rows of one cell each",
               lambda n, c: table(n, ["|x|\n"] * n)),
    "header-mismatch": ("a header of N cells over a delimiter row of one, four times",
                        lambda n, c: (row(n, "h") + "|-|\n\n") * 4),
    "wide-above": ("a paragraph line of N cells above a table of one column and 16 rows",
                   lambda n, c: "a|" * n + "\n" + table(1, ["|c|\n"] * 16)),
    "delimiter-lines": ("N/2 lines that could be delimiter rows, none matching the line above",
                        lambda n, c: "a|b|c\n" + "|-|\n|-|-|\n" * max(1, n // 4)),
    "pipe-lines": ("16 paragraph lines of N pipes, no delimiter row (no table code runs)",
                   lambda n, c: ("|" * n + "\n") * 16),
    "cap-rows": ("a table COLUMNS wide with N/64 rows of COLUMNS cells",
                 lambda n, c: table(c, [row(c, "c")] * max(1, n // 64))),
    "ordinary-rows": ("a table of 8 columns as long as cap-rows, in rows of 8 cells",
                      lambda n, c: table(8, [row(8, "c")] * same_bytes(row(c, "c"), n // 64, row(8, "c")))),
    "cap-empty-rows": ("a table COLUMNS wide with N/32 rows of COLUMNS empty cells",
                       lambda n, c: table(c, [row(c, "")] * max(1, n // 32))),
    "ordinary-empty-rows": ("a table of 8 columns as long as cap-empty-rows, in rows of 8 empty cells",
                            lambda n, c: table(8, [row(8, "")] * same_bytes(row(c, ""), n // 32, row(8, "")))),
    "cap-padded": ("a table COLUMNS wide with N rows of one cell each",
                   lambda n, c: table(c, ["|x|\n"] * n)),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--widths", required=True, help="the widths N, comma-separated")
    parser.add_argument("--cap", type=int, required=True, help="the widest table the dialect makes")
    parser.add_argument("--out", default="build/bench/wide-tables", help="folder for the documents")
    parser.add_argument("--list", action="store_true", help="print the shapes and stop")
    parser.add_argument("shapes", nargs="*", help="only these shapes")
    args = parser.parse_args()
    if args.list:
        for name, (what, _) in SHAPES.items():
            print(f"{name}\t{what}")
        return 0
    unknown = [s for s in args.shapes if s not in SHAPES]
    if unknown:
        print("unknown shapes: " + " ".join(unknown), file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    widths = [int(w) for w in args.widths.split(",")]
    for name in args.shapes or SHAPES:
        for width in widths:
            with open(os.path.join(args.out, f"{name}.{width}.md"), "w") as out:
                out.write(SHAPES[name][1](width, args.cap))
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
