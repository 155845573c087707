#!/usr/bin/env python3
"""Writes the hostile-input documents: each category at SIZE bytes, at twice that and at a tenth.

Usage: bench/hostile.py [--size BYTES] [--out DIR] [--list] [CATEGORY...]

Every document is built from a repeated unit up to about the asked size, so the time at 2n over
the time at n shows how a category scales (about 2 when linear, about 4 when quadratic). Inline
categories start with "x " so that no block test (a rule, a list item, a quote) takes the line
before the inline renderer sees it. Files are named CATEGORY.n10.md (a tenth of n), CATEGORY.n.md
and CATEGORY.2n.md. The tenth is there because a backtracking matcher may give up on a long input
(ICU stops at its stack limit and reports no match): fast at n but slow at n/10 is that sign.
"""
import argparse
import os
import random
import sys


def repeat(unit, size, prefix="", suffix=""):
    """prefix, then unit as often as fits in size, then suffix."""
    count = max(1, (size - len(prefix) - len(suffix)) // len(unit))
    return prefix + unit * count + suffix


def stair(line_of, size):
    """Lines line_of(1), line_of(2), ... until size bytes are written."""
    lines, total, k = [], 0, 1
    while total < size:
        line = line_of(k)
        lines.append(line)
        total += len(line) + 1
        k += 1
    return "\n".join(lines) + "\n"


def half(size):
    return max(1, size // 2)


def wide_table(size):
    # Four rows (header, delimiter, two body rows) of equal width: the column count grows with n.
    columns = max(1, size // 8)
    header = "|" + "a|" * columns
    delimiter = "|" + "-|" * columns
    row = "|" + "1|" * columns
    return "\n".join([header, delimiter, row, row]) + "\n"


def padded_table(size):
    # Rows of thousands of empty cells, each padded with spaces: with source marks, every cell's
    # HTML is many times its two or three characters.
    columns = 5000
    header = "|" + "a|" * columns
    delimiter = "|" + "-|" * columns
    row = "|" + "  |" * columns
    rows = max(1, (size - len(header) - len(delimiter)) // (len(row) + 1))
    return "\n".join([header, delimiter] + [row] * rows) + "\n"


def prose_words(size):
    words = ("the quick brown fox jumps over the lazy dog while a colourful preview renders "
             "plain sentences with commas, full stops and numbers like 42 or 3.14;").split()
    out, total, i = [], 0, 0
    while total < size:
        word = words[i % len(words)]
        out.append(word)
        total += len(word) + 1
        i += 1
    return " ".join(out)


def prose_lines(size):
    text = prose_words(size)
    lines, start = [], 0
    while start < len(text):  # break at a space near every 72 characters, paragraphs of 8 lines
        end = text.find(" ", start + 72)
        end = len(text) if end < 0 else end
        lines.append(text[start:end].strip())
        start = end + 1
    out = []
    for i, line in enumerate(lines):
        out.append(line)
        if i % 8 == 7:
            out.append("")
    return "\n".join(out) + "\n"


def binary(size):
    # Fixed seed: every run sees the same bytes, invalid UTF-8, NULs and control characters included.
    rng = random.Random(6)
    return rng.randbytes(size)


# name -> (what it stresses, generator of about `size` bytes)
CATEGORIES = {
    "quote-line": ("'> ' x n/2 on one line: quote nesting depth n/2",
                   lambda s: repeat("> ", s, suffix="x\n")),
    "quote-stair": ("line k holds k '>' then text: depth grows by one per line",
                    lambda s: stair(lambda k: ">" * k + " x", s)),
    "list-line": ("'- ' x n/2 on one line: list nesting depth n/2",
                  lambda s: repeat("- ", s, suffix="x\n")),
    "list-stair": ("line k is '- x' indented by 2k: nested lists by indentation",
                   lambda s: stair(lambda k: "  " * (k - 1) + "- x", s)),
    "open-star": ("unclosed '*' openers on one line",
                  lambda s: repeat("*a ", s, prefix="x ") + "\n"),
    "open-underscore": ("unclosed '_' openers on one line",
                        lambda s: repeat("_a ", s, prefix="x ") + "\n"),
    "open-strong": ("unclosed '**' openers on one line",
                    lambda s: repeat("**a ", s, prefix="x ") + "\n"),
    "open-strike": ("unclosed '~~' openers on one line",
                    lambda s: repeat("~~a ", s, prefix="x ") + "\n"),
    "run-star": ("one run of '*'", lambda s: repeat("*", s, prefix="x ") + "\n"),
    "run-underscore": ("one run of '_'", lambda s: repeat("_", s, prefix="x ") + "\n"),
    "open-bracket": ("many '[' link openers on one line",
                     lambda s: repeat("[a ", s, prefix="x ") + "\n"),
    "nested-brackets": ("'[' x n/2, 'a', ']' x n/2, '(b)': one deeply nested link text",
                        lambda s: "x " + "[" * half(s - 6) + "a" + "]" * half(s - 6) + "(b)\n"),
    "open-link": ("many unclosed links '[a](b ' on one line",
                  lambda s: repeat("[a](b ", s, prefix="x ") + "\n"),
    "run-backtick": ("one run of backticks", lambda s: repeat("`", s, prefix="x ") + "\n"),
    "backtick-stair": ("runs of 1, 2, 3, ... backticks on one line, none closing",
                       lambda s: "x " + stair(lambda k: "`" * k + "a", s).replace("\n", "") + "\n"),
    "open-dollar": ("unclosed '$' openers on one line",
                    lambda s: repeat("$a ", s, prefix="x ") + "\n"),
    "run-dollar": ("one run of '$'", lambda s: repeat("$", s, prefix="x ") + "\n"),
    "double-dollar": ("'$$a ' x many on one line: pairs of display math within a line",
                      lambda s: repeat("$$a ", s, prefix="x ") + "\n"),
    # Maths: typeset only with --maths mathml (bench/hostile.sh --maths), else kept as source.
    "maths-nesting": ("one $$ block of '{' x n/2, 'x', '}' x n/2: nesting past the converter's bound",
                      lambda s: "$$\n" + "{" * (s // 2) + "x" + "}" * (s // 2) + "\n$$\n"),
    "maths-long": ("one $$ block of one long formula of fractions, scripts, roots and delimiters",
                   lambda s: "$$\n" + repeat("\\frac{a_1}{b^2} + \\sqrt{x} \\left( y \\right) + ", s) + "x\n$$\n"),
    "maths-many": ("many short inline formulas on one line",
                   lambda s: repeat("$x_i^2 + \\alpha$ ", s, prefix="x ") + "\n"),
    "maths-bombs": ("many inline formulas that each define and expand a doubling macro",
                    lambda s: repeat("$\\def\\a{\\a\\a}\\a$ ", s, prefix="x ") + "\n"),
    "open-autolink": ("many '<http://' openers without '>' on one line",
                      lambda s: repeat("<http://a ", s, prefix="x ") + "\n"),
    "bare-urls": ("many bare web addresses on one line (one placeholder each)",
                  lambda s: repeat("http://a.b/c ", s, prefix="x ") + "\n"),
    "colour-codes": ("many colour code spans on one line",
                     lambda s: repeat("`#3366ff` `rgb(1 2 3)` ", s, prefix="x ") + "\n"),
    "heading-spaces": ("a heading whose text holds a long run of spaces",
                       lambda s: "# a" + " " * max(1, s - 6) + "b\n"),
    "table-wide": ("a table of n/8 columns and four rows", wide_table),
    "table-padding": ("rows of 5000 empty cells padded with spaces", padded_table),
    "list-blank-gap": ("a list item, n blank lines, then an indented continuation",
                       lambda s: "- a\n" + "\n" * max(1, s - 8) + "  b\n"),
    "long-line": ("one very long line of ordinary text", lambda s: prose_words(s) + "\n"),
    "prose-lines": ("baseline: ordinary text in lines of ~72 characters", prose_lines),
    "binary": ("random bytes: invalid UTF-8, NULs, control characters", binary),
    # Diagrams: drawn only with --diagrams svg (bench/hostile.sh --diagrams).
    "mermaid-fences": ("many small flowcharts, one fence each",
                       lambda s: repeat("```mermaid\ngraph LR\n  a[A] -->|x| b{B} --> c((C))\n```\n", s)),
    "mermaid-chain": ("one flowchart of a chain 'nK --> nK+1' (past 5,000 nodes: not drawn)",
                      lambda s: "```mermaid\ngraph TD\n" + stair(lambda k: "n%d --> n%d" % (k, k + 1), s) + "```\n"),
    "mermaid-fan": ("one flowchart of two nodes joined by 'a & a & ... --> b & b & ...' on one line",
                    lambda s: "```mermaid\ngraph TD\n" + repeat("a & ", half(s)) + "a --> " +
                    repeat("b & ", half(s)) + "b\n```\n"),
    "mermaid-brackets": ("one node label of many unclosed brackets and quotes",
                         lambda s: "```mermaid\ngraph TD\nA[" + repeat("([{\"", s) + "\n```\n"),
    "mermaid-sequence": ("one sequence diagram of 'A->>B: m' messages (past 10,000: not drawn)",
                         lambda s: "```mermaid\nsequenceDiagram\n" + repeat("A->>+B: m\nB-->>-A: r\n", s) + "```\n"),
    "mermaid-nesting": ("one sequence diagram of 'loop' boxes nested ever deeper",
                        lambda s: "```mermaid\nsequenceDiagram\n" + repeat("loop x\nA->>B: m\n", half(s)) +
                        "end\n" * max(1, half(s) // 16) + "```\n"),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, default=500_000, help="n in bytes (default 500000)")
    parser.add_argument("--out", default="build/bench/hostile", help="folder for the documents")
    parser.add_argument("--list", action="store_true", help="print the categories and stop")
    parser.add_argument("categories", nargs="*", help="only these categories")
    args = parser.parse_args()
    if args.list:
        for name, (what, _) in CATEGORIES.items():
            print(f"{name}\t{what}")
        return 0
    unknown = [c for c in args.categories if c not in CATEGORIES]
    if unknown:
        print("unknown categories: " + " ".join(unknown), file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    for name in args.categories or CATEGORIES:
        make = CATEGORIES[name][1]
        for label, size in (("n10", args.size // 10), ("n", args.size), ("2n", 2 * args.size)):
            document = make(size)
            data = document if isinstance(document, bytes) else document.encode()
            with open(os.path.join(args.out, f"{name}.{label}.md"), "wb") as out:
                out.write(data)
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
