// The guard follows the steps of the table extension (extensions/table.c): row_from_string
// splits a row; try_opening_table_header turns a paragraph into a table when a line below it is a
// delimiter row with as many cells as the paragraph's last line; `matches` keeps a table open for a
// line that splits into cells, and try_opening_table_row then adds that line as a row. The parser
// hands every callback one line, ending in "\n" and holding no other line end.
#include "gfm/wide_tables.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// The callbacks it wraps, a paragraph's text and the parser's document are read from the library's
// own structures: these headers are its own, from the copy in third_party/ it is compiled from.
#include <cmark-gfm/src/node.h>
#include <cmark-gfm/src/parser.h>
#include <cmark-gfm/src/syntax_extension.h>

namespace tolvu {

namespace gfm {

namespace {

// The extension counts a row's cells in 16 bits: a line of more cells is no row at all.
constexpr std::size_t kMaxRowCells = UINT16_MAX;

// Written once, before the guarded extension is first handed out.
cmark_match_block_func extensionMatches = nullptr;
cmark_open_block_func extensionOpens = nullptr;

// What the extension's scanners take for a space around a pipe or a delimiter.
bool isTableSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::size_t afterPipe(std::string_view line, std::size_t pipe) {
  std::size_t at = pipe + 1;
  while (at < line.size() && isTableSpace(line[at])) ++at;
  return at;
}

struct RowCells {
  std::size_t count = 0;
  std::size_t cut = 0;  // just past the pipe that closes cell number `keep`, if a pipe does
};

// The cells of a line ending in "\n", as row_from_string splits it: a pipe at its start opens the
// row; every other pipe not after a backslash closes a cell, and takes the spaces after it; what is
// left before the line end is one more cell unless it is empty.
RowCells rowCells(std::string_view line, std::size_t keep = 0) {
  RowCells row;
  std::size_t at = !line.empty() && line[0] == '|' ? afterPipe(line, 0) : 0;
  while (at < line.size()) {
    std::size_t end = at;
    while (end < line.size() && line[end] != '\n' && line[end] != '\r' &&
           !(line[end] == '|' && (end == at || line[end - 1] != '\\')))
      ++end;
    const bool pipe = end < line.size() && line[end] == '|';
    if (end > at || pipe) {
      ++row.count;
      if (row.count == keep && pipe) row.cut = end + 1;
    }
    if (!pipe) break;
    at = afterPipe(line, end);
  }
  return row;
}

// The extension's test for a delimiter row: cells of dashes with a colon at either end or both,
// spaces around them, pipes between them and, if wanted, at either end of the line.
bool isDelimiterRow(std::string_view line) {
  const auto cell = [line](std::size_t at) -> std::optional<std::size_t> {
    while (at < line.size() && isTableSpace(line[at])) ++at;
    if (at < line.size() && line[at] == ':') ++at;
    const std::size_t dashes = at;
    while (at < line.size() && line[at] == '-') ++at;
    if (at == dashes) return std::nullopt;
    if (at < line.size() && line[at] == ':') ++at;
    while (at < line.size() && isTableSpace(line[at])) ++at;
    return at;
  };
  std::optional<std::size_t> at = cell(!line.empty() && line[0] == '|' ? 1 : 0);
  if (!at) return false;
  while (*at < line.size() && line[*at] == '|') {
    const std::optional<std::size_t> next = cell(*at + 1);
    if (!next) {
      ++*at;  // the closing pipe
      break;
    }
    at = next;
  }
  std::size_t end = *at;
  while (end < line.size() && isTableSpace(line[end])) ++end;
  if (end < line.size() && line[end] == '\r') ++end;
  return end + 1 == line.size() && line[end] == '\n';
}

std::string_view lineFrom(unsigned char* input, int len, cmark_parser* parser) {
  const auto first = static_cast<std::size_t>(cmark_parser_get_first_nonspace(parser));
  return std::string_view(reinterpret_cast<const char*>(input), static_cast<std::size_t>(len)).substr(first);
}

bool isTable(cmark_node* node) {
  const char* type = cmark_node_get_type_string(node);
  return type && std::strcmp(type, "table") == 0;
}

// The lines of a paragraph above its last become a paragraph of their own before it, made as the
// extension makes it: escaped pipes unescaped, spaces trimmed at both ends, no node of its lines'
// link reference definitions. The paragraph keeps its last line.
void splitOffLinesAbove(cmark_node* paragraph, std::string_view content, std::size_t lastLine) {
  std::string above;
  above.reserve(lastLine);
  for (std::size_t i = 0; i < lastLine; ++i)
    if (content[i] != '\\' || i + 1 >= lastLine || content[i + 1] != '|') above += content[i];
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t start = 0, end = above.size();
  while (start < end && isSpace(above[start])) ++start;
  while (end > start && isSpace(above[end - 1])) --end;
  cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, cmark_node_mem(paragraph));
  cmark_node_set_string_content(node, above.substr(start, end - start).c_str());
  if (!cmark_node_insert_before(paragraph, node)) cmark_node_free(node);
  cmark_node_set_string_content(paragraph, std::string(content.substr(lastLine)).c_str());
}

// A line below a paragraph: a table's delimiter row if the extension says so, under the same
// counts as the extension's and within the bound on columns.
cmark_node* openTable(cmark_syntax_extension* self, cmark_parser* parser, cmark_node* paragraph, unsigned char* input,
                      int len) {
  const std::string_view line = lineFrom(input, len, parser);
  // A delimiter row starts with a pipe, a colon, a dash or a space the parser does not skip: any
  // other line the extension's own scanner refuses at once, before it splits anything.
  if (line.empty() || std::strchr("|:-\v\f", line[0]) == nullptr)
    return extensionOpens(self, 0, parser, paragraph, input, len);
  const std::string_view content(reinterpret_cast<const char*>(paragraph->content.ptr),
                                 static_cast<std::size_t>(paragraph->content.size));
  const std::size_t feed = content.size() < 2 ? std::string_view::npos : content.rfind('\n', content.size() - 2);
  const std::size_t lastLine = feed == std::string_view::npos ? 0 : feed + 1;
  const std::size_t cells = rowCells(line).count;
  // A pair whose counts differ is refused by the extension too, after it has split the whole
  // paragraph; returning the paragraph keeps the line in it, as the extension's refusal does.
  if (cells == 0 || cells > kMaxTableColumns || rowCells(content.substr(lastLine)).count != cells) return paragraph;
  if (!isDelimiterRow(line)) return extensionOpens(self, 0, parser, paragraph, input, len);
  // The table is made now, so each paragraph's lines are read here once.
  bool wide = false;
  for (std::size_t at = 0; at < lastLine && !wide;) {
    const std::size_t end = content.find('\n', at) + 1;
    wide = rowCells(content.substr(at, end - at)).count > kMaxTableColumns;
    at = end;
  }
  if (wide) splitOffLinesAbove(paragraph, content, lastLine);
  return extensionOpens(self, 0, parser, paragraph, input, len);
}

// A line that continues a table: a row of it as the extension makes it, read only as far as the
// table's columns reach.
cmark_node* openRow(cmark_syntax_extension* self, cmark_parser* parser, cmark_node* table, unsigned char* input,
                    int len) {
  if (cmark_parser_is_blank(parser)) return nullptr;
  cmark_node* document = parser->root;
  const auto padded = reinterpret_cast<std::uintptr_t>(cmark_node_get_user_data(document));
  if (padded > kMaxAutocompletedCells) return nullptr;
  const std::size_t columns = cmark_gfm_extensions_get_table_columns(table);
  const RowCells row = rowCells(lineFrom(input, len, parser), columns);
  cmark_node* added = nullptr;
  if (row.count <= columns || row.cut == 0) {
    added = extensionOpens(self, 0, parser, table, input, len);
  } else if (row.count <= kMaxRowCells) {
    // The cells past the last column, which the extension drops, never reach it; the parser is then
    // taken past them to the line end, as the extension takes it.
    const std::size_t first = static_cast<std::size_t>(cmark_parser_get_first_nonspace(parser));
    std::string kept(reinterpret_cast<const char*>(input), first + row.cut);
    kept += '\n';
    added = extensionOpens(self, 0, parser, table, reinterpret_cast<unsigned char*>(kept.data()),
                           static_cast<int>(kept.size()));
    cmark_parser_advance_offset(parser, reinterpret_cast<const char*>(input), len - 1 - cmark_parser_get_offset(parser),
                                0);
  }
  if (added && row.count < columns)
    cmark_node_set_user_data(document, reinterpret_cast<void*>(padded + columns - row.count));
  return added;
}

cmark_node* guardedOpen(cmark_syntax_extension* self, int indented, cmark_parser* parser, cmark_node* container,
                        unsigned char* input, int len) {
  if (!indented && cmark_node_get_type(container) == CMARK_NODE_PARAGRAPH)
    return openTable(self, parser, container, input, len);
  if (!indented && isTable(container)) return openRow(self, parser, container, input, len);
  return extensionOpens(self, indented, parser, container, input, len);
}

int guardedMatches(cmark_syntax_extension* self, cmark_parser* parser, unsigned char* input, int len,
                   cmark_node* container) {
  if (isTable(container)) {
    // The extension splits the line to learn that it has one cell at least, and no more than it
    // can count.
    const std::size_t cells = rowCells(lineFrom(input, len, parser)).count;
    return cells >= 1 && cells <= kMaxRowCells ? 1 : 0;
  }
  return extensionMatches(self, parser, input, len, container);
}

}  // namespace

cmark_syntax_extension* guardedTableExtension(const cmark_syntax_extension& table) {
  static cmark_syntax_extension* const guarded = [&table] {
    cmark_syntax_extension* twin = cmark_syntax_extension_new(table.name);
    char* const name = twin->name;
    *twin = table;
    twin->name = name;
    extensionMatches = table.last_block_matches;
    extensionOpens = table.try_opening_block;
    twin->last_block_matches = guardedMatches;
    twin->try_opening_block = guardedOpen;
    return twin;
  }();
  return guarded;
}

}  // namespace gfm

}  // namespace tolvu
