#pragma once
// Front matter: a YAML block at the very top of a document, between "---" lines, shown as a table.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

namespace gfm {

struct FrontMatter {
  // A table: a header row of keys over a row of their values, lists and mappings in them as nested
  // lists and tables; its language, when it names one, in the table's data-lang.
  std::string html;
  std::size_t bytes = 0;                // the block's length in the source, closing line included
  std::size_t lines = 0;                // its lines
  std::optional<std::string> language;  // the value of its key `lang`, when it is a language tag
};

// The front matter `source` opens with, when it is a YAML mapping; nullopt otherwise (no block, an
// unclosed one, or YAML that does not parse as a mapping), and the document is read as it is.
std::optional<FrontMatter> frontMatter(std::string_view source);

}  // namespace gfm

}  // namespace tolvu
