// libyaml reads the block (a C library: nothing runs at the program's start).
#include "gfm/front_matter.h"

#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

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

// Lists and mappings inside values are written as nested lists and tables, up to these bounds
// (aliases may repeat a node many times over, or put it inside itself): past them, a value is
// shown as its source text.
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxNodes = 4096;  // in all the block's lists and mappings

class Writer {
 public:
  Writer(yaml_document_t& document, std::string_view yaml) : document_(document), yaml_(yaml) {}

  // The value of node `id`: a scalar as its text, a list as <ul>, a mapping as a table of its keys
  // over its values. `checked`: the node is known to be within the bounds, its nodes counted.
  void value(std::string& out, int id, int depth, bool checked = false) {
    const yaml_node_t* node = yaml_document_get_node(&document_, id);
    if (!node) return;
    if (node->type == YAML_SCALAR_NODE) {
      out += escapedUtf8(
          std::string_view(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length));
    } else if (!checked && !take(id, depth)) {
      out += escapedUtf8(source(*node));
    } else if (node->type == YAML_SEQUENCE_NODE) {
      out += "<ul>\n";
      for (const yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top;
           ++item) {
        out += "<li>";
        value(out, *item, depth + 1, true);
        out += "</li>\n";
      }
      out += "</ul>";
    } else {
      table(out, *node, depth);
    }
  }

  // A mapping as a table; the block's own (`top`) is marked for the page, with its language.
  void table(std::string& out, const yaml_node_t& mapping, int depth, bool top = false,
             const std::optional<std::string>& language = std::nullopt) {
    const bool checked = !top;
    if (top) {
      out += "<table class=\"front-matter\" tabindex=\"0\"";
      if (language) out += " data-lang=\"" + *language + "\"";
      out += ">\n";
    } else {
      out += "<table>\n";
    }
    out += "<thead>\n<tr>\n";
    for (const yaml_node_pair_t* pair = mapping.data.mapping.pairs.start; pair < mapping.data.mapping.pairs.top;
         ++pair) {
      out += "<th>";
      value(out, pair->key, depth + 1, checked);
      out += "</th>\n";
    }
    out += "</tr>\n</thead>\n<tbody>\n<tr>\n";
    for (const yaml_node_pair_t* pair = mapping.data.mapping.pairs.start; pair < mapping.data.mapping.pairs.top;
         ++pair) {
      out += "<td>";
      value(out, pair->value, depth + 1, checked);
      out += "</td>\n";
    }
    out += "</tr>\n</tbody>\n</table>";
  }

 private:
  // Whether node `id` and all it holds are within the bounds, counting them against those left.
  bool take(int id, int depth) {
    std::size_t budget = left_;
    if (!withinBounds(id, depth, budget)) return false;
    left_ = budget;
    return true;
  }

  // Whether node `id` and all it holds, aliases followed, are within the depth and `budget` nodes.
  bool withinBounds(int id, int depth, std::size_t& budget) const {
    const yaml_node_t* node = yaml_document_get_node(&document_, id);
    if (!node) return true;
    if (depth > kMaxDepth || budget == 0) return false;
    --budget;
    if (node->type == YAML_SEQUENCE_NODE) {
      for (const yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item)
        if (!withinBounds(*item, depth + 1, budget)) return false;
    } else if (node->type == YAML_MAPPING_NODE) {
      for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair)
        if (!withinBounds(pair->key, depth + 1, budget) || !withinBounds(pair->value, depth + 1, budget)) return false;
    }
    return true;
  }

  std::string_view source(const yaml_node_t& node) const {
    const std::size_t start = std::min(node.start_mark.index, yaml_.size());
    const std::size_t end = std::clamp(node.end_mark.index, start, yaml_.size());
    std::string_view text = yaml_.substr(start, end - start);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return text;
  }

  yaml_document_t& document_;
  std::string_view yaml_;
  std::size_t left_ = kMaxNodes;  // the nested nodes still to be written, over the whole block
};

// A language tag as BCP 47 spells them ("en", "pt-BR", "zh-Hant-TW"): letters, digits and hyphens,
// a letter first, at most 35 characters.
bool isLanguageTag(std::string_view text) {
  if (text.empty() || text.size() > 35 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

struct Parsed {
  std::string table;
  std::optional<std::string> language;  // the scalar value of a top-level key "lang"
};

// The table of a YAML mapping, or nullopt when the text is no mapping.
std::optional<Parsed> mappingTable(std::string_view yaml) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;
  std::unique_ptr<yaml_parser_t, decltype(&yaml_parser_delete)> parserOwner(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  yaml_document_t document;
  if (!yaml_parser_load(&parser, &document)) return std::nullopt;
  std::unique_ptr<yaml_document_t, decltype(&yaml_document_delete)> documentOwner(&document, yaml_document_delete);
  yaml_node_t* root = yaml_document_get_root_node(&document);
  if (!root || root->type != YAML_MAPPING_NODE || root->data.mapping.pairs.start == root->data.mapping.pairs.top)
    return std::nullopt;
  Parsed parsed;
  const auto scalar = [&document](int id) -> std::optional<std::string_view> {
    const yaml_node_t* node = yaml_document_get_node(&document, id);
    if (!node || node->type != YAML_SCALAR_NODE) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
  };
  for (const yaml_node_pair_t* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair)
    if (const auto value = scalar(pair->value); scalar(pair->key) == "lang" && value && isLanguageTag(*value))
      parsed.language = std::string(*value);
  Writer(document, yaml).table(parsed.table, *root, 0, true, parsed.language);
  parsed.table += '\n';
  return parsed;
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
    const std::size_t next = std::min(source.size(), at + line.size() + 1);
    ++lines;
    if (trimmedEnd(line) == "---" || trimmedEnd(line) == "...") {
      const std::string_view yaml = source.substr(bodyStart, at - bodyStart);
      if (!withinBounds(yaml)) return std::nullopt;
      auto parsed = mappingTable(yaml);
      if (!parsed) return std::nullopt;
      return FrontMatter{std::move(parsed->table), next, lines, std::move(parsed->language)};
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace gfm

}  // namespace tolvu
