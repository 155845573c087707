// Flowcharts: `graph` or `flowchart` and a direction, then nodes, chains of edges, subgraphs and
// their styles, one statement a line (or several, split by semicolons).
#include <algorithm>
#include <map>
#include <unordered_map>

#include "diagrams/graph.h"

namespace tolvu {

namespace diagrams {

namespace {

// Bytes from 0x80 up are parts of UTF-8 characters, so ids may hold letters outside ASCII; the
// cast is needed because char may be signed. Hyphens and dots are left out, as they also begin
// edges: readNode decides on those.
bool isIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The statements of a line: split at semicolons outside quotes, brackets and |edge labels|.
std::vector<std::string_view> statements(std::string_view line) {
  // For example, "A[x;y]-->B; B-->C;" gives "A[x;y]-->B" and "B-->C": the first semicolon is
  // inside brackets, and the empty piece after the last one is dropped.
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false, piped = false;
  std::size_t start = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '[' || c == '(' || c == '{') ++depth;
    // The depth stays at zero or above because the shape ">text]" closes a bracket that was not
    // counted when it opened.
    if ((c == ']' || c == ')' || c == '}') && depth > 0) --depth;
    // A bar inside a node's brackets is label text and must not open an edge label.
    if (c == '|' && depth == 0) piped = !piped;
    if (c == ';' && depth == 0 && !piped) {
      out.push_back(trimmed(line.substr(start, k - start)));
      start = k + 1;
    }
  }
  out.push_back(trimmed(line.substr(start)));
  std::erase_if(out, [](std::string_view s) { return s.empty(); });
  return out;
}

// A bracket pair and the shape it gives a node. For the two slanted shapes readNode tries both
// closings itself and does not use `close`.
struct Opening {
  std::string_view open;
  Shape shape;
  std::string_view close;
};
// Longest first, so that "((" is not read as "(".
constexpr Opening kOpenings[] = {
    {"(((", Shape::doubleCircle, ")))"}, {"((", Shape::circle, "))"},
    {"([", Shape::stadium, "])"},        {"[[", Shape::subroutine, "]]"},
    {"[(", Shape::cylinder, ")]"},       {"{{", Shape::hexagon, "}}"},
    {"[/", Shape::parallelogram, "/]"},  {"[\\", Shape::parallelogramAlt, "\\]"},
    {"(", Shape::rounded, ")"},          {"[", Shape::rectangle, "]"},
    {"{", Shape::diamond, "}"},          {">", Shape::asymmetric, "]"},
};

// Reads statements one at a time into a graph that it refers to but does not own. Nodes, edges and
// clusters are known by their index in the graph's vectors, so nothing may be removed or reordered
// while the parser is in use. Styles and classes are kept aside until finish(), because a classDef
// may come after the nodes that use it.
class Parser {
 public:
  explicit Parser(Graph& graph) : graph_(graph) {}

  // One statement; false when it cannot be read.
  bool statement(std::string_view text) {
    // Keywords are tried before chain(), which would otherwise read them as node ids. "end" has to
    // be the whole statement, so "end --> B" still reaches chain() as a node.
    if (startsWithWord(text, "subgraph")) return subgraph(trimmed(text.substr(8)));
    if (text == "end") {
      if (clusterStack_.empty()) return false;
      clusterStack_.pop_back();
      return true;
    }
    if (startsWithWord(text, "direction")) return true;  // a subgraph's own direction is not kept
    if (startsWithWord(text, "classDef")) return classDef(trimmed(text.substr(8)));
    if (startsWithWord(text, "class")) return classStatement(trimmed(text.substr(5)));
    if (startsWithWord(text, "style")) return style(trimmed(text.substr(5)));
    if (startsWithWord(text, "linkStyle")) return linkStyle(trimmed(text.substr(9)));
    // Interaction needs a script: a page without one has none.
    if (startsWithWord(text, "click") || startsWithWord(text, "callback") || startsWithWord(text, "href")) return true;
    return chain(text);
  }

  // Styles and classes, applied once every statement is read; then edges to a subgraph go to its
  // first member instead.
  std::optional<std::string> finish() {
    if (!clusterStack_.empty()) return "a subgraph has no end";
    for (std::size_t v = 0; v < graph_.nodes.size(); ++v) {
      GraphNode& node = graph_.nodes[v];
      // Declarations are joined from the general to the particular: the default class, the node's
      // classes in the order given, then its own style. In CSS the later of two equal declarations
      // wins, so this order decides the result. A class name with no definition adds nothing.
      ShapeStyle combined;
      const auto add = [&](const ShapeStyle& s) {
        combined.shape += s.shape;
        combined.text += s.text;
      };
      if (const auto found = classDefs_.find("default"); found != classDefs_.end()) add(found->second);
      for (const std::string& name : classes_[v])
        if (const auto found = classDefs_.find(name); found != classDefs_.end()) add(found->second);
      if (const auto found = styles_.find(v); found != styles_.end()) add(found->second);
      node.shapeStyle = combined.shape;
      node.textStyle = combined.text;
    }
    // Edges count from 0 in the order they were made. The first pass replaces, so the last
    // linkStyle for an index stands; the "default" entries, stored as SIZE_MAX, fail the bounds
    // test here.
    for (const auto& [index, text] : linkStyles_)
      if (index < graph_.edges.size()) graph_.edges[index].style = text;
    // The default fills only edges that still have no style, so a numbered linkStyle wins over it
    // wherever the two stand in the source.
    for (const auto& [index, text] : linkStyles_)
      if (index == SIZE_MAX)
        for (GraphEdge& edge : graph_.edges)
          if (edge.style.empty()) edge.style = text;
    return std::nullopt;
  }

  bool tooLarge() const { return graph_.nodes.size() > kMaxNodes || graph_.edges.size() > kMaxEdges; }

 private:
  bool subgraph(std::string_view rest) {
    // Subgraphs have a limit of their own because empty ones add no nodes, and tooLarge() would
    // not notice them.
    if (graph_.clusters.size() >= kMaxNodes) return false;
    Cluster cluster;
    cluster.parent = clusterStack_.empty() ? -1 : clusterStack_.back();
    std::size_t k = 0;
    while (k < rest.size() && isIdCharacter(rest[k])) ++k;
    // Three forms are told apart: "one [First part]" has an id and a title, "one" serves as both,
    // and in "First part" the word after the id is no bracket, so the whole text becomes both.
    const std::string_view id = rest.substr(0, k), after = trimmed(rest.substr(k));
    if (!id.empty() && after.size() >= 2 && after.front() == '[' && after.back() == ']') {
      cluster.id = id;
      cluster.title = labelLines(after.substr(1, after.size() - 2));
    } else if (!id.empty() && after.empty()) {
      cluster.id = id;
      cluster.title = labelLines(id);
    } else {
      cluster.id = rest;
      cluster.title = labelLines(rest);
    }
    // The index is taken before the push, when the size is still the place the new cluster will
    // have.
    clusterStack_.push_back(static_cast<int>(graph_.clusters.size()));
    graph_.clusters.push_back(std::move(cluster));
    return true;
  }

  bool classDef(std::string_view rest) {
    const std::size_t space = rest.find_first_of(" \t");
    if (space == std::string_view::npos) return false;
    const ShapeStyle style = parseStyle(trimmed(rest.substr(space)));
    // The names in "a,b fill:#fff" each get the same style. A second definition of a name replaces
    // the first, whereas repeated `style` statements add up.
    for (const std::string_view name : split(rest.substr(0, space), ','))
      classDefs_[std::string(trimmed(name))] = style;
    return true;
  }

  bool classStatement(std::string_view rest) {
    // Split at the last blank, not the first, so that "A, B hot" gives the ids A and B and the
    // class hot. nodeIndex makes no nodes, so an id that has not appeared yet is passed over.
    const std::size_t space = rest.find_last_of(" \t");
    if (space == std::string_view::npos) return false;
    const std::string name(trimmed(rest.substr(space)));
    for (const std::string_view id : split(rest.substr(0, space), ','))
      if (const auto v = nodeIndex(trimmed(id))) classes_[*v].push_back(name);
    return true;
  }

  bool style(std::string_view rest) {
    const std::size_t space = rest.find_first_of(" \t");
    if (space == std::string_view::npos) return false;
    const auto v = nodeIndex(rest.substr(0, space));
    // An unknown id is accepted without effect, so a stray style does not cost the whole drawing.
    if (!v) return true;
    const ShapeStyle parsed = parseStyle(trimmed(rest.substr(space)));
    styles_[*v].shape += parsed.shape;
    styles_[*v].text += parsed.text;
    return true;
  }

  bool linkStyle(std::string_view rest) {
    const std::size_t space = rest.find_first_of(" \t");
    if (space == std::string_view::npos) return false;
    const ShapeStyle parsed = parseStyle(trimmed(rest.substr(space)));
    // An edge's colour is its stroke: a fill would fill the path's bends.
    std::string text;
    for (const std::string_view declaration : split(parsed.shape, ';'))
      if (declaration.starts_with("stroke")) text += std::string(declaration) + ";";
    for (const std::string_view index : split(rest.substr(0, space), ',')) {
      if (trimmed(index) == "default") {
        // SIZE_MAX stands for "default" and cannot clash with a written index, which has at most
        // six digits.
        linkStyles_.push_back({SIZE_MAX, text});
        continue;
      }
      std::size_t value = 0;
      const std::string_view digits = trimmed(index);
      // Six digits keep the value at 999999 or less, well within range. "12" is built up as 1,
      // then 1 * 10 + 2 = 12; a character that is no digit spoils the value, but `ok` then
      // discards it.
      if (digits.empty() || digits.size() > 6) continue;
      bool ok = true;
      for (const char c : digits) {
        ok = ok && c >= '0' && c <= '9';
        value = value * 10 + static_cast<std::size_t>(c - '0');
      }
      if (ok) linkStyles_.push_back({value, text});
    }
    return true;
  }

  static std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Empty parts are dropped, so "a,,b" gives a and b. The parts are views into `text`, which
    // must outlive them.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find(separator, start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  }

  std::optional<std::size_t> nodeIndex(std::string_view id) const {
    const auto found = ids_.find(std::string(id));
    if (found == ids_.end()) return std::nullopt;
    return found->second;
  }

  std::size_t node(std::string_view id) {
    // The size before the push is the new node's index. The first mention settles the cluster, and
    // the label is the id until readNode finds a shape; later mentions return the same index.
    const auto [found, added] = ids_.try_emplace(std::string(id), graph_.nodes.size());
    if (added) {
      GraphNode fresh;
      fresh.id = id;
      fresh.label = labelLines(id);
      fresh.cluster = clusterStack_.empty() ? -1 : clusterStack_.back();
      graph_.nodes.push_back(std::move(fresh));
    }
    return found->second;
  }

  void skipSpaces(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }

  // A node at `at`: its id, an optional shape with its label, optional ":::class".
  std::optional<std::size_t> readNode(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size()) {
      const char c = text[at];
      if (isIdCharacter(c)) {
        // A hyphen or dot belongs to the id only between id characters: "a-b" is one id, while in
        // "A-->B" the hyphen is followed by another and the id ends at A.
        ++at;
      } else if ((c == '-' || c == '.') && at + 1 < text.size() && isIdCharacter(text[at + 1]) && at > start &&
                 !(c == '-' && (text[at + 1] == 'o' || text[at + 1] == 'x') &&
                   (at + 2 >= text.size() || !isIdCharacter(text[at + 2])))) {
        ++at;
      } else {
        break;
      }
    }
    if (at == start) return std::nullopt;
    // The node exists from here even if its shape cannot be read; that does no harm, as a failed
    // statement ends the whole drawing. A shape given at a later mention replaces the earlier
    // shape and label.
    const std::size_t v = node(text.substr(start, at - start));
    for (const Opening& opening : kOpenings) {
      if (text.substr(at).starts_with(opening.open)) {
        std::size_t inner = at + opening.open.size();
        std::size_t close;
        Shape shape = opening.shape;
        if (inner < text.size() && text[inner] == '"') {
          const std::size_t quote = text.find('"', inner + 1);
          if (quote == std::string_view::npos) return std::nullopt;
          // The search for the closing bracket starts after the closing quote. In A["a]b"] the
          // quote ends at 6, so the bracket found is the one at 7, not the one at 4 inside the
          // label.
          close = quote + 1;
        } else {
          close = inner;
        }
        std::size_t end;
        if (opening.shape == Shape::parallelogram || opening.shape == Shape::parallelogramAlt) {
          const std::size_t slash = text.find("/]", close), backslash = text.find("\\]", close);
          // The nearer closing belongs to this node, and one that is not found is npos, the
          // largest value, so the minimum works for it too. The pair then picks the shape: [/x/]
          // is a parallelogram, [/x\] a trapezoid and [\x/] its alternate.
          end = std::min(slash, backslash);
          if (end == std::string_view::npos) return std::nullopt;
          const bool opensWithSlash = opening.shape == Shape::parallelogram;
          const bool closesWithSlash = end == slash;
          shape = opensWithSlash ? (closesWithSlash ? Shape::parallelogram : Shape::trapezoid)
                                 : (closesWithSlash ? Shape::trapezoidAlt : Shape::parallelogramAlt);
        } else {
          end = text.find(opening.close, close);
          if (end == std::string_view::npos) return std::nullopt;
        }
        GraphNode& n = graph_.nodes[v];
        n.shape = shape;
        n.label = labelLines(text.substr(inner, end - inner));
        at = end + (opening.shape == Shape::parallelogram || opening.shape == Shape::parallelogramAlt
                        ? 2
                        : opening.close.size());
        break;
      }
    }
    if (text.substr(at).starts_with(":::")) {
      at += 3;
      const std::size_t nameStart = at;
      while (at < text.size() && (isIdCharacter(text[at]) || text[at] == '-')) ++at;
      // Only the name is stored; finish() looks it up, so the classDef may follow.
      classes_[v].emplace_back(text.substr(nameStart, at - nameStart));
    }
    return v;
  }

  // Nodes joined by "&".
  std::optional<std::vector<std::size_t>> readGroup(std::string_view text, std::size_t& at) {
    std::vector<std::size_t> group;
    for (;;) {
      skipSpaces(text, at);
      const auto v = readNode(text, at);
      if (!v) return std::nullopt;
      // The order is kept and repeats are not removed, so "A & A --> B" makes two edges.
      group.push_back(*v);
      skipSpaces(text, at);
      if (at < text.size() && text[at] == '&') {
        ++at;
        continue;
      }
      return group;
    }
  }

  static End endOf(char c) {
    return c == '>' ? End::arrow : c == 'o' ? End::circle : c == 'x' ? End::cross : End::none;
  }

  // The edge at `at`, with its label in any of its forms.
  std::optional<GraphEdge> readEdge(std::string_view text, std::size_t& at) {
    GraphEdge edge;
    // Set here so that a line without a mark, such as "---", ends with no head.
    edge.endEnd = End::none;
    skipSpaces(text, at);
    if (at >= text.size()) return std::nullopt;
    if (text.substr(at).starts_with("~~~")) {
      while (at < text.size() && text[at] == '~') ++at;
      edge.stroke = Stroke::invisible;
      return edge;
    }
    // An o or x is a mark only right before the line. readNode has already taken the id, so "A
    // o--o B" needs its blank: in "Ao--o B" the first o is part of the id.
    if ((text[at] == '<' || text[at] == 'o' || text[at] == 'x') && at + 1 < text.size() &&
        (text[at + 1] == '-' || text[at + 1] == '=')) {
      edge.startEnd = text[at] == '<' ? End::arrow : endOf(text[at]);
      ++at;
    }
    // An o or x followed by an id character is not a mark but the start of a word: "--o B" ends in
    // a circle, while "--only if--> B" carries a label. `k` moves only when a mark is read.
    const auto endMark = [&](std::size_t& k) {
      if (k < text.size() && (text[k] == '>' || ((text[k] == 'o' || text[k] == 'x') &&
                                                 (k + 1 >= text.size() || !isIdCharacter(text[k + 1]))))) {
        edge.endEnd = endOf(text[k]);
        ++k;
        return true;
      }
      return false;
    };
    const char first = at < text.size() ? text[at] : '\0';
    if (first == '-' && at + 1 < text.size() && text[at + 1] == '.') {
      // Dotted: -.-> or -..-> ; labelled: -. text .->
      std::size_t k = at + 1;
      while (k < text.size() && text[k] == '.') ++k;
      if (k < text.size() && text[k] == '-') {
        edge.stroke = Stroke::dotted;
        // The number of dots is the length: 1 for "-.->", 2 for "-..->".
        edge.length = static_cast<int>(k - at - 1);
        ++k;
        endMark(k);
        at = k;
        return pipeLabel(text, at, edge);
      }
      // The label runs to the next ".-", so a dot within the text does not end it unless a hyphen
      // follows.
      const std::size_t close = text.find(".-", at + 2);
      if (close == std::string_view::npos) return std::nullopt;
      edge.stroke = Stroke::dotted;
      edge.label = labelLines(text.substr(at + 2, close - at - 2));
      k = close + 2;
      endMark(k);
      at = k;
      return edge;
    }
    if (first == '-' || first == '=') {
      std::size_t k = at;
      while (k < text.size() && text[k] == first) ++k;
      const std::size_t run = k - at;
      edge.stroke = first == '=' ? Stroke::thick : Stroke::solid;
      if (run >= 2 && endMark(k)) {
        // With a head, the length is one less than the run: "-->" gives 1 and "--->" gives 2.
        edge.length = static_cast<int>(std::max<std::size_t>(run - 1, 1));
        at = k;
        return pipeLabel(text, at, edge);
      }
      if (run >= 3) {
        // Without a head a plain line needs three characters, so "---" gives 1 and "----" gives 2.
        // A run of two is left for the labelled form below.
        edge.length = static_cast<int>(run - 2);
        at = k;
        return pipeLabel(text, at, edge);
      }
      if (run == 2) {
        // A label between the two halves: -- text --> or == text ===
        const std::string_view twice = first == '=' ? "==" : "--";
        std::size_t close = text.find(twice, k);
        if (close == std::string_view::npos) return std::nullopt;
        edge.label = labelLines(text.substr(k, close - k));
        std::size_t j = close;
        while (j < text.size() && text[j] == first) ++j;
        // The second half needs a head or at least three characters: "-- text -->" and "-- text
        // ---" are read, "-- text --" is not. endMark is tried first because it also moves `j`
        // past the head.
        if (!endMark(j) && j - close < 3) return std::nullopt;
        at = j;
        return edge;
      }
    }
    return std::nullopt;
  }

  std::optional<GraphEdge> pipeLabel(std::string_view text, std::size_t& at, GraphEdge edge) {
    skipSpaces(text, at);
    // The label is optional, as in "-->|yes| B"; without a bar the edge is returned as it came.
    if (at < text.size() && text[at] == '|') {
      const std::size_t close = text.find('|', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      edge.label = labelLines(text.substr(at + 1, close - at - 1));
      at = close + 1;
    }
    return edge;
  }

  bool chain(std::string_view text) {
    std::size_t at = 0;
    auto from = readGroup(text, at);
    if (!from) return false;
    while (at < text.size()) {
      auto edge = readEdge(text, at);
      // Text left after a group has to be an edge, and an edge has to lead to a group, so "A -->"
      // fails. A node alone, as in "A[Start]", skips the loop.
      if (!edge) return false;
      auto to = readGroup(text, at);
      if (!to) return false;
      for (const std::size_t a : *from)
        for (const std::size_t b : *to) {
          // Groups multiply, so the limit is tested for each edge: "A & B --> C & D" makes 2 * 2 =
          // 4. The count stops at kMaxEdges + 1, enough for tooLarge(); returning true lets the
          // caller name the limit instead of an unreadable line.
          if (graph_.edges.size() > kMaxEdges) return true;
          GraphEdge each = *edge;
          each.from = a;
          each.to = b;
          graph_.edges.push_back(std::move(each));
        }
      // The targets become the next sources, so "A --> B --> C" makes A to B and B to C.
      from = std::move(to);
    }
    return true;
  }

  Graph& graph_;
  std::unordered_map<std::string, std::size_t> ids_;
  // Indexes of the open subgraphs, innermost last; empty at the top level.
  std::vector<int> clusterStack_;
  std::map<std::string, ShapeStyle> classDefs_;
  std::unordered_map<std::size_t, std::vector<std::string>> classes_;
  std::unordered_map<std::size_t, ShapeStyle> styles_;
  std::vector<std::pair<std::size_t, std::string>> linkStyles_;
};

}  // namespace

Drawing drawFlowchart(const std::vector<SourceLine>& lines, std::string_view title) {
  Graph graph;
  // `lines` must not be empty, and its first line begins with the diagram's kind, so there is a
  // first statement. "graph TD; A-->B" splits into the direction and a statement that is read
  // further down.
  const std::vector<std::string_view> header = statements(lines.front().text);
  {
    std::string_view rest = trimmed(header.front().substr(header.front().find_first_of(" \t") == std::string_view::npos
                                                              ? header.front().size()
                                                              : header.front().find_first_of(" \t")));
    // A bare "graph" keeps the direction that Graph starts with.
    if (!rest.empty()) {
      const auto direction = directionWord(rest);
      if (!direction) return {{}, "line " + std::to_string(lines.front().number) + ": unknown direction"};
      graph.direction = *direction;
    }
  }
  Parser parser(graph);
  const auto fail = [&](const SourceLine& line) {
    std::string shown(line.text.substr(0, 60));
    return Drawing{{}, "line " + std::to_string(line.number) + ": cannot read \"" + shown + "\""};
  };
  for (std::size_t k = 1; k < header.size(); ++k)
    if (!parser.statement(header[k])) return fail(lines.front());
  for (std::size_t k = 1; k < lines.size(); ++k) {
    for (const std::string_view each : statements(lines[k].text))
      if (!parser.statement(each)) return fail(lines[k]);
    // Tested after each line, so an oversized source is given up early and never reaches the
    // layout.
    if (parser.tooLarge())
      return {{}, "more than " + std::to_string(kMaxNodes) + " nodes or " + std::to_string(kMaxEdges) + " edges"};
  }
  // finish() has to run after the last statement and before drawing, since it puts the collected
  // styles on the nodes and edges.
  if (const auto problem = parser.finish()) return {{}, *problem};
  if (graph.nodes.empty()) return {{}, "the flowchart has no nodes"};
  return {drawGraph(graph, "flowchart", title.empty() ? describedTitle("Flowchart", graph) : std::string(title)), {}};
}

}  // namespace diagrams

}  // namespace tolvu
