// yaml-cpp reads the block; a value that is a list or a mapping is shown as YAML source.
#include "gfm/front_matter.h"

#include <yaml-cpp/yaml.h>

#include "text/html.h"
#include "text/utf.h"

namespace gfm {
namespace {

std::string escapedUtf8(std::string_view text) { return text::toUtf8(text::escaped(text::decodeUtf8(text))); }

std::string shown(const YAML::Node& node) {
  if (node.IsScalar()) return node.Scalar();
  if (node.IsNull()) return "";
  YAML::Emitter emitter;
  emitter << YAML::Flow << node;
  return emitter.c_str();
}

}  // namespace

std::optional<FrontMatter> frontMatter(std::string_view source) {
  if (source.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the parser would drop it; keep it simple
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
      try {
        const YAML::Node root = YAML::Load(std::string(yaml));
        if (!root.IsMap() || root.size() == 0) return std::nullopt;
        std::string html = "<table>\n<thead>\n<tr>\n";
        for (const auto& entry : root) html += "<th>" + escapedUtf8(shown(entry.first)) + "</th>\n";
        html += "</tr>\n</thead>\n<tbody>\n<tr>\n";
        for (const auto& entry : root) html += "<td>" + escapedUtf8(shown(entry.second)) + "</td>\n";
        html += "</tr>\n</tbody>\n</table>\n";
        return FrontMatter{std::move(html), next, lines};
      } catch (const YAML::Exception&) {
        return std::nullopt;
      }
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace gfm
