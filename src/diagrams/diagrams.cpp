/*
 * Turns Mermaid source into a drawing, or into a one-line reason why there is none, and wraps
 * either as HTML for a page. draw() checks the size, repairs the text, takes off front matter and
 * accessibility lines, then lets the first word left choose the function for that kind of diagram.
 * blockHtml() calls it for a fence and, when a drawing comes out, marks the thread's Scope so that
 * the page can tell it needs the stylesheet. Parsing works on a view into one repaired copy, which
 * has to stay alive until the drawing is made.
 */
#include "diagrams/diagrams.h"

#include "diagrams/svg.h"
#include "text/utf.h"

namespace tolvu {

namespace diagrams {

namespace {

// The page has to define --fg, --bg, --code-bg and --muted, which are used but not set here. Order
// counts: the print block has the same specificity as the dark one and must follow it to bring the
// light note colours back, and `.message` must follow the rule it shares with `.edge` for its own
// stroke to win.
constexpr std::string_view kStylesheet = R"(

/* Diagrams: drawn from Mermaid source, coloured per scheme */
:root {
  --diagram-note: #fff4c4; --diagram-note-edge: #c9b458;
  --diagram-0: #6f9fd8; --diagram-1: #f2a65a; --diagram-2: #e8797a; --diagram-3: #7cc4bd;
  --diagram-4: #7fbf6a; --diagram-5: #eed264; --diagram-6: #c29bc0; --diagram-7: #ffadb6;
  --diagram-8: #b9967e; --diagram-9: #c6bfba; --diagram-10: #9ad0ea; --diagram-11: #d8c3a5;
}
@media (prefers-color-scheme: dark) {
  :root { --diagram-note: #4a4220; --diagram-note-edge: #8c7a33; }
}
@media print {
  :root { --diagram-note: #fff4c4; --diagram-note-edge: #c9b458; }
}
.diagram-figure { margin: 0 0 1.1em; overflow-x: auto; }
svg.diagram { display: block; max-width: 100%; height: auto; margin: 0 auto; font-size: 14px; }
svg.diagram text { fill: var(--fg); text-anchor: middle; }
svg.diagram .node-shape, svg.diagram .actor, svg.diagram .activation { fill: var(--code-bg); stroke: var(--muted); stroke-width: 1.2px; }
svg.diagram .node-line { fill: none; stroke: var(--muted); stroke-width: 1.2px; }
svg.diagram .node-dot, svg.diagram .node-bar { fill: var(--fg); }
svg.diagram .node-ring { fill: none; stroke: var(--fg); stroke-width: 1.5px; }
svg.diagram .edge, svg.diagram .message { fill: none; stroke: var(--muted); stroke-width: 1.5px; }
svg.diagram .message { stroke: var(--fg); }
svg.diagram .edge-dotted, svg.diagram .message-dotted { stroke-dasharray: 4 4; }
svg.diagram .edge-thick { stroke-width: 3.2px; }
svg.diagram .edge-head { fill: var(--muted); }
svg.diagram .message-head { fill: var(--fg); }
svg.diagram .message-open { fill: none; stroke: var(--fg); stroke-width: 1.5px; }
svg.diagram .edge-circle { fill: var(--bg); stroke: var(--muted); stroke-width: 1.5px; }
svg.diagram .edge-cross { fill: none; stroke: var(--muted); stroke-width: 1.6px; }
svg.diagram .message-cross { fill: none; stroke: var(--fg); stroke-width: 1.6px; }
svg.diagram .edge-label-box { fill: var(--bg); }
svg.diagram .cluster { fill: none; stroke: var(--muted); stroke-width: 1px; stroke-dasharray: 6 3; }
svg.diagram .cluster-label, svg.diagram .block-label { fill: var(--muted); font-weight: 600; }
svg.diagram .lifeline { stroke: var(--muted); stroke-width: 1px; stroke-dasharray: 3 3; }
svg.diagram .note { fill: var(--diagram-note); stroke: var(--diagram-note-edge); stroke-width: 1px; }
svg.diagram .block { fill: none; stroke: var(--muted); stroke-width: 1px; }
svg.diagram .block-tag { fill: var(--code-bg); stroke: var(--muted); stroke-width: 1px; }
svg.diagram .block-divider { stroke: var(--muted); stroke-width: 1px; stroke-dasharray: 4 3; }
svg.diagram .sequence-number { fill: var(--fg); }
svg.diagram .sequence-number-text { fill: var(--bg); font-size: 11px; font-weight: 700; }
svg.diagram .pie-slice { stroke: var(--bg); stroke-width: 2px; }
svg.diagram .pie-value { fill: #1d1d1f; font-weight: 600; }
svg.diagram .pie-title { font-size: 16px; font-weight: 650; }
svg.diagram text.legend, svg.diagram text.member { text-anchor: start; }
svg.diagram text.class-name { font-weight: 650; }
svg.diagram text.annotation, svg.diagram text.cardinality { fill: var(--muted); font-size: 12px; }
svg.diagram .edge-hollow { fill: var(--bg); stroke: var(--muted); stroke-width: 1.5px; }
)";

// Mermaid's optional front matter (--- lines around "title: ..."), as the diagram's title.
std::string_view frontMatterTitle(std::string_view& source) {
  // `source` moves past the block only once the closing --- is found; on the other ways out it is
  // left as it came. The title is a view into the same text, so the caller copies it.
  std::string_view rest = source;
  while (!rest.empty() && (rest.front() == '\n' || rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.starts_with("---")) return {};
  const std::size_t firstEnd = rest.find('\n');
  if (firstEnd == std::string_view::npos || trimmed(rest.substr(0, firstEnd)) != "---") return {};
  std::string_view title;
  for (std::size_t start = firstEnd + 1; start < rest.size();) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view line = trimmed(rest.substr(start, end - start));
    if (line == "---") {
      // When the closing --- ends the text without a line end, `end` is rest.size() and substr(end
      // + 1) would throw; the minimum leaves an empty source instead.
      source = rest.substr(std::min(end + 1, rest.size()));
      return title;
    }
    if (line.starts_with("title:")) title = trimmed(line.substr(6));
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string_view stylesheet() { return kStylesheet; }

Drawing draw(std::string_view given) {
  if (given.size() > kMaxSourceBytes)
    return {{}, "the diagram is larger than " + std::to_string(kMaxSourceBytes / 1024) + " KiB"};
  // Invalid UTF-8 is repaired once, so that every label written is valid.
  const std::string repaired = text::toUtf8(text::decodeUtf8(given));
  std::string_view source = repaired;
  std::string title(frontMatterTitle(source));
  // One pair of double quotes is taken off. The size test keeps a lone quote, which is both front
  // and back, from giving a length below zero.
  if (title.size() >= 2 && title.front() == '"' && title.back() == '"') title = title.substr(1, title.size() - 2);
  std::vector<SourceLine> lines = sourceLines(source);
  // An accessible title given in the diagram wins, and is no statement of its kind.
  std::erase_if(lines, [&title](const SourceLine& line) {
    // The predicate also sets the title, so a later accTitle replaces an earlier one, and an empty
    // one clears the front matter's title.
    if (line.text.starts_with("accTitle:")) {
      title = trimmed(line.text.substr(9));
      return true;
    }
    return line.text.starts_with("accDescr:");
  });
  // Tested after the removal above, since a source with nothing but accessibility lines is empty
  // too, and front() below needs a line.
  if (lines.empty()) return {{}, "the diagram is empty"};
  const std::string_view first = lines.front().text;
  // The semicolon ends the word as well, so "graph;A-->B" is still of the kind "graph".
  const std::string_view kind = first.substr(0, first.find_first_of(" \t;"));
  if (kind == "graph" || kind == "flowchart" || kind == "flowchart-elk") return drawFlowchart(lines, title);
  if (kind == "sequenceDiagram") return drawSequence(lines, title);
  if (kind == "stateDiagram" || kind == "stateDiagram-v2") return drawStateDiagram(lines, title);
  if (kind == "pie") return drawPie(lines, title);
  if (kind == "classDiagram" || kind == "classDiagram-v2") return drawClassDiagram(lines, title);
  std::string shown(kind.substr(0, 40));
  return {{}, "\"" + shown + "\" diagrams are not drawn"};
}

std::string blockHtml(std::string_view source, std::string_view codeBlock) {
  const Drawing drawing = draw(source);
  // An empty problem is the sign of success; the svg is not looked at.
  if (drawing.problem.empty()) {
    Scope::markDrawn();
    return "<figure class=\"diagram-figure\">" + drawing.svg + "</figure>\n";
  }
  std::string html(codeBlock);
  html += "<p class=\"diagram-note\">The diagram is shown as its source: ";
  // The problem may quote the source, such as an unknown kind, so it is escaped. `codeBlock` goes
  // in as it is and must already be HTML.
  appendEscaped(html, drawing.problem);
  html += ".</p>\n";
  return html;
}

}  // namespace diagrams

}  // namespace tolvu
