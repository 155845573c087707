#pragma once
// Wide tables in the GitHub dialect: cmark-gfm's table extension behind a guard that keeps it linear.
//
// The table extension (0.29.0.gfm.6) keeps a row's cells in a list that it walks to its end for
// every cell it adds, so splitting a row of n cells takes n² steps. It splits the delimiter row, the
// header row together with every line of the paragraph above it (again at each later line that could
// be a delimiter row), and each body row twice, every cell of it however narrow the table; and it
// pads every short row to the table's width, without limit. The guard is the same extension with its
// two block callbacks wrapped. It counts a line's cells as the extension does, in one pass, and hands
// the extension only work in proportion to the line, kMaxTableColumns steps a byte at most:
// - a header and delimiter row of more than kMaxTableColumns cells are no table: both lines stay the
//   paragraph's text, as they do when their counts differ (a pair the guard refuses at once, where
//   the extension would split the whole paragraph to find out);
// - a body row with more cells than its table has columns reaches the extension cut after the last
//   column, which is as far as the extension keeps a row; whether a line continues a table at all
//   (one cell at least, and no more than the extension can count) comes from the count alone;
// - lines above the header with more than kMaxTableColumns cells are split off into a paragraph
//   before the table by the guard, as the extension splits them off, so that it reads only the
//   header (and a table is made even below a line of more than 65,535 cells, where the extension's
//   count of cells would overflow and it would make none);
// - once the document's tables have padded kMaxAutocompletedCells cells, a further row ends its table
//   and begins a paragraph, as GitHub's own parser does when one table reaches that count.
// Within these bounds every document parses to the tree the extension alone makes.
#include <cstddef>

struct cmark_syntax_extension;

namespace tolvu {

namespace gfm {

// A row of this many cells takes two to two and a half times as long as ordinary rows of the same
// length (bench/RESULTS.md, "Wide tables in the GitHub dialect").
inline constexpr std::size_t kMaxTableColumns = 1024;
// GitHub's parser allows one table this many padded cells; here it is the whole document's allowance.
inline constexpr std::size_t kMaxAutocompletedCells = 0x80000;

// The guarded twin of cmark-gfm's table extension `table`, made once, from the first call's
// `table`, and never freed; attach it to a parser in place of the table extension.
cmark_syntax_extension* guardedTableExtension(const cmark_syntax_extension& table);

}  // namespace gfm

}  // namespace tolvu
