// libyaml reads the block (a C library: nothing runs at the program's start); a value that is a
// list or a mapping is shown as its source text.
#include "gfm/front_matter.h"

#include <yaml.h>

#include <algorithm>
#include <memory>

#include "text/html.h"
#include "text/utf.h"

namespace tolvu {

namespace gfm {
namespace {

// Turns a YAML mapping at the top of a Markdown source into an HTML table and reports how much of
// the source it took up. frontMatter finds the opening and closing lines, withinBounds turns away
// text between them that is too large or has too many brackets, and mappingTable parses the rest
// and builds the rows, escaping keys and values on the way. A failure at any step gives nullopt
// and no partial result.
std::string escapedUtf8(std::string_view text) { return text::toUtf8(text::escaped(text::decodeUtf8(text))); }

// Front matter is a few lines of metadata: deeper nesting or more than this is not read as YAML.
bool withinBounds(std::string_view yaml) {
  if (yaml.size() > (std::size_t{1} << 20)) return false;
  // Brackets inside quoted strings and brackets already closed count too, so the sum is an upper
  // limit on flow nesting, found without parsing.
  return std::count(yaml.begin(), yaml.end(), '[') + std::count(yaml.begin(), yaml.end(), '{') <= 256;
}

// The table of a YAML mapping, or nullopt when the text is no mapping.
std::optional<std::string> mappingTable(std::string_view yaml) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;
  // Declared before documentOwner, so on the returns below the document is freed first and the
  // parser after it.
  std::unique_ptr<yaml_parser_t, decltype(&yaml_parser_delete)> parserOwner(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  yaml_document_t document;
  if (!yaml_parser_load(&parser, &document)) return std::nullopt;
  std::unique_ptr<yaml_document_t, decltype(&yaml_document_delete)> documentOwner(&document, yaml_document_delete);
  yaml_node_t* root = yaml_document_get_root_node(&document);
  // An empty document has no root node, and an empty mapping has start equal to top. Both give
  // nullopt, so a table without columns is never built.
  if (!root || root->type != YAML_MAPPING_NODE || root->data.mapping.pairs.start == root->data.mapping.pairs.top)
    return std::nullopt;
  const auto shown = [&](int id) -> std::string {
    const yaml_node_t* node = yaml_document_get_node(&document, id);
    if (!node) return {};
    if (node->type == YAML_SCALAR_NODE)
      return std::string(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
    const std::size_t start = std::min(node->start_mark.index, yaml.size());
    const std::size_t end = std::clamp(node->end_mark.index, start, yaml.size());
    std::string_view source = yaml.substr(start, end - start);
    while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.remove_suffix(1);
    return std::string(source);
  };
  std::string keys, values;
  for (const yaml_node_pair_t* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
    keys += "<th>" + escapedUtf8(shown(pair->key)) + "</th>\n";
    values += "<td>" + escapedUtf8(shown(pair->value)) + "</td>\n";
  }
  return "<table>\n<thead>\n<tr>\n" + keys + "</tr>\n</thead>\n<tbody>\n<tr>\n" + values +
         "</tr>\n</tbody>\n</table>\n";
}

}  // namespace

std::optional<FrontMatter> frontMatter(std::string_view source) {
  const auto firstLine = [](std::string_view text) { return text.substr(0, text.find('\n')); };
  const auto trimmedEnd = [](std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
  };
  if (trimmedEnd(firstLine(source)) != "---" || source.find('\n') == std::string_view::npos) return std::nullopt;
  std::size_t at = source.find('\n') + 1, lines = 1;
  const std::size_t bodyStart = at;
  while (at < source.size()) {
    const std::string_view line = firstLine(source.substr(at));
    // A last line without a newline would put this one past the end; the limit keeps next, and so
    // the reported byte count, inside the source.
    const std::size_t next = std::min(source.size(), at + line.size() + 1);
    ++lines;
    if (trimmedEnd(line) == "---" || trimmedEnd(line) == "...") {
      const std::string_view yaml = source.substr(bodyStart, at - bodyStart);
      if (!withinBounds(yaml)) return std::nullopt;
      auto table = mappingTable(yaml);
      if (!table) return std::nullopt;
      return FrontMatter{std::move(*table), next, lines};
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace gfm

}  // namespace tolvu
