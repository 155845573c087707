// Class diagrams: classes with their attributes and methods (in braces or "Name : member"),
// annotations, generics, and relations with their kinds, labels and cardinalities; drawn as a
// flowchart is, each class a box of three compartments.
#include <unordered_map>

#include "diagrams/graph.h"

namespace tolvu {

namespace diagrams {

namespace {

// Bytes from 0x80 up pass unchecked, so a UTF-8 name in any script is accepted without decoding
// it. The cast matters where char is signed, as such bytes would otherwise be negative.
bool isClassNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '~' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

bool isClassName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!isClassNameCharacter(c)) return false;
  return true;
}

// "List~int~" is shown as "List<int>".
std::string shownName(std::string_view name) {
  // Tildes alternate between opening and closing. Member texts go through here too, so "List~int~
  // items" becomes "List<int> items".
  std::string out;
  bool open = false;
  for (const char c : name) {
    if (c == '~') {
      out += open ? '>' : '<';
      open = !open;
    } else {
      out += c;
    }
  }
  return out;
}

// The two halves of a relation: its line and the marks at its ends.
struct RelationKind {
  std::string_view left, line, right;
};
constexpr std::string_view kLeftMarks[] = {"<|", "*", "o", "<"};
constexpr std::string_view kRightMarks[] = {"|>", "*", "o", ">"};

// Both spellings of a mark give the same end, as the caller decides which end of the edge it
// belongs to. The empty mark, meaning none was written, falls through to End::none.
End endFor(std::string_view mark) {
  if (mark == "<|" || mark == "|>") return End::triangle;
  if (mark == "*") return End::filledDiamond;
  if (mark == "o") return End::hollowDiamond;
  if (mark == "<" || mark == ">") return End::arrow;
  return End::none;
}

// Builds the graph from statements passed to line() in source order, then finish() after the last
// one. Classes come into being at their first mention, whichever statement that is. The graph is
// the caller's and must outlive the parser.
class ClassParser {
 public:
  explicit ClassParser(Graph& graph) : graph_(graph) {}

  // Returns nullopt when the line was accepted or skipped, otherwise the problem to show. The
  // order of the tests is part of the grammar: keywords come first, then relations, members and
  // bare names.
  std::optional<std::string> line(std::string_view text) {
    // Inside braces everything but "}" is a member, so a line starting with "note" or "style" is
    // kept there as text instead of being skipped below.
    if (open_ != SIZE_MAX) {
      if (text == "}") {
        open_ = SIZE_MAX;
      } else {
        member(open_, text);
      }
      return std::nullopt;
    }
    if (startsWithWord(text, "direction")) {
      // An unknown direction word is no error and leaves the direction as it was.
      if (const auto direction = directionWord(trimmed(text.substr(9)))) graph_.direction = *direction;
      return std::nullopt;
    }
    // Accepted but not drawn, so that a diagram using these statements still renders.
    if (startsWithWord(text, "note") || startsWithWord(text, "click") || startsWithWord(text, "link") ||
        startsWithWord(text, "callback") || startsWithWord(text, "cssClass") || startsWithWord(text, "style") ||
        startsWithWord(text, "classDef"))
      return std::nullopt;
    if (text.starts_with("<<")) {
      // <<interface>> Name
      const std::size_t close = text.find(">>");
      if (close == std::string_view::npos) return "an annotation needs \">>\"";
      const std::string_view name = trimmed(text.substr(close + 2));
      if (!isClassName(name)) return "an annotation names a class";
      // In "<<interface>> Shape" the closing marks are at 11, so nine characters from 2 give
      // "interface". The class is created if this is its first mention.
      graph_.nodes[node(name)].annotation = trimmed(text.substr(2, close - 2));
      return std::nullopt;
    }
    if (startsWithWord(text, "class")) {
      std::string_view rest = trimmed(text.substr(5));
      bool opens = false;
      // The brace has to go first, because the label test below expects the text to end with
      // "\"]".
      if (rest.ends_with('{')) {
        opens = true;
        rest = trimmed(rest.substr(0, rest.size() - 1));
      }
      std::string_view label;
      if (const std::size_t bracket = rest.find("[\""); bracket != std::string_view::npos && rest.ends_with("\"]")) {
        // The 4 counts the two characters at each end: A["Big box"] has 12 characters and its
        // bracket at 1, which leaves 7 for the label.
        label = rest.substr(bracket + 2, rest.size() - bracket - 4);
        rest = trimmed(rest.substr(0, bracket));
      }
      if (const std::size_t marks = rest.find(":::"); marks != std::string_view::npos)
        rest = trimmed(rest.substr(0, marks));
      if (!isClassName(rest)) return "cannot read the class name \"" + std::string(rest.substr(0, 40)) + "\"";
      const std::size_t v = node(rest);
      // Only the shown text changes; relations and members still find the class by its name.
      if (!label.empty()) graph_.nodes[v].label = labelLines(label);
      if (opens) open_ = v;
      return std::nullopt;
    }
    // Three outcomes share one string: the sentinel lets the later readings try the line, empty
    // means the relation was added, anything else is an error. A relation's label also follows a
    // colon, so this must come before "Name : member".
    if (const auto problem = relation(text); problem != "not a relation")
      return problem.empty() ? std::nullopt : std::optional(problem);
    // "Name : member"
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && isClassName(trimmed(text.substr(0, colon)))) {
      member(node(trimmed(text.substr(0, colon))), trimmed(text.substr(colon + 1)));
      return std::nullopt;
    }
    if (isClassName(text)) {
      node(text);
      return std::nullopt;
    }
    return "cannot read \"" + std::string(text.substr(0, 60)) + "\"";
  }

  std::optional<std::string> finish() const {
    if (open_ != SIZE_MAX) return "a class has no closing brace";
    return std::nullopt;
  }
  bool tooLarge() const { return graph_.nodes.size() > kMaxNodes || graph_.edges.size() > kMaxEdges; }

 private:
  // Finds or creates the class and returns its index. The size taken before insertion is the index
  // the new node gets, so ids_ and the nodes must grow together. Names are compared as written:
  // "List" and "List~int~" are two classes.
  std::size_t node(std::string_view name) {
    const auto [found, added] = ids_.try_emplace(std::string(name), graph_.nodes.size());
    if (added) {
      GraphNode fresh;
      fresh.id = name;
      fresh.label = {shownName(name)};
      fresh.shape = Shape::classBox;
      graph_.nodes.push_back(std::move(fresh));
    }
    return found->second;
  }

  void member(std::size_t v, std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return;
    GraphNode& n = graph_.nodes[v];
    if (text.starts_with("<<") && text.ends_with(">>")) {
      n.annotation = trimmed(text.substr(2, text.size() - 4));
      return;
    }
    if (text.size() > kMaxLabelBytes) text = text.substr(0, kMaxLabelBytes);
    // A parenthesis anywhere makes it a method: "+size() int" is one, "+int age" an attribute.
    // Each list stops at 500 entries and drops the rest silently.
    auto& into = text.find('(') != std::string_view::npos ? n.methods : n.attributes;
    if (into.size() < 500) into.push_back(shownName(text));
  }

  // `A "1" <|-- "many" B : label`; "not a relation" when the line holds no relation's line.
  std::string relation(std::string_view text) {
    // A colon with spaces around it wins over an earlier bare one, so A "1:n" --> B : owns is
    // split before "owns", not inside the quotes.
    const std::size_t spaced = text.find(" : ");
    const std::size_t colon = spaced != std::string_view::npos ? spaced + 1 : text.find(':');
    std::string_view head = colon == std::string_view::npos ? text : text.substr(0, colon);
    std::size_t at = std::string_view::npos;
    std::string_view line;
    for (const std::string_view each : {"--", ".."}) {
      const std::size_t found = head.find(each);
      // The earlier of the two lines wins. A line not found is npos, which is never less than
      // `at`.
      if (found < at) {
        at = found;
        line = each;
      }
    }
    if (at == std::string_view::npos) return "not a relation";
    // The range grows outwards from the line as marks are recognised. In "A <|-- B" the line is at
    // 4, the left mark moves start to 2, and end stays at 6.
    std::size_t start = at, end = at + 2;
    std::string_view left, right;
    for (const std::string_view mark : kLeftMarks)
      if (start >= mark.size() && head.substr(start - mark.size(), mark.size()) == mark) {
        left = mark;
        start -= mark.size();
        break;
      }
    for (const std::string_view mark : kRightMarks)
      if (head.substr(end).starts_with(mark)) {
        right = mark;
        end += mark.size();
        break;
      }
    std::string_view a = trimmed(head.substr(0, start)), b = trimmed(head.substr(end));
    GraphEdge edge;
    // Takes the quoted text next to the line off a side, at the end of the left one or the start
    // of the right one: A "1" leaves "A" and yields "1". No quote is fine; only an unclosed one
    // gives false.
    const auto cardinality = [](std::string_view& side, bool atEnd, std::string& into) {
      if (atEnd ? side.ends_with('"') : side.starts_with('"')) {
        const std::size_t other = atEnd ? side.rfind('"', side.size() - 2) : side.find('"', 1);
        // For a lone quote the rfind position wraps round and finds that same quote, which the
        // size test then refuses.
        if (other == std::string_view::npos || side.size() < 2) return false;
        into = atEnd ? side.substr(other + 1, side.size() - other - 2) : side.substr(1, other - 1);
        side = trimmed(atEnd ? side.substr(0, other) : side.substr(other + 1));
      }
      return true;
    };
    if (!cardinality(a, true, edge.startText) || !cardinality(b, false, edge.endText))
      return "a cardinality needs its closing quote";
    if (!isClassName(a) || !isClassName(b)) return "cannot read \"" + std::string(text.substr(0, 60)) + "\"";
    // Both names are checked by now, so a refused line adds no class. The edge runs left to right
    // as written, whichever end carries the mark.
    edge.from = node(a);
    edge.to = node(b);
    edge.stroke = line == ".." ? Stroke::dotted : Stroke::solid;
    edge.startEnd = endFor(left);
    edge.endEnd = endFor(right);
    if (colon != std::string_view::npos) edge.label = labelLines(text.substr(colon + 1));
    if (edge.label.size() == 1 && edge.label.front().empty()) edge.label.clear();
    // One edge beyond the limit is let in on purpose: tooLarge() tests for more than kMaxEdges and
    // would otherwise never see the excess.
    if (graph_.edges.size() <= kMaxEdges) graph_.edges.push_back(std::move(edge));
    return {};
  }

  Graph& graph_;
  // Class name as written to its index in graph_.nodes. Indices stay valid when the vector
  // reallocates.
  std::unordered_map<std::string, std::size_t> ids_;
  std::size_t open_ = SIZE_MAX;  // the class whose braces are open
};

}  // namespace

Drawing drawClassDiagram(const std::vector<SourceLine>& lines, std::string_view title) {
  Graph graph;
  ClassParser parser(graph);
  // The first entry is passed over; statements start at the second.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::string_view text = lines[k].text;
    // "class A { +x }" on one line.
    if (text.starts_with("class ") && text.ends_with('}') && text.find('{') != std::string_view::npos) {
      const std::size_t brace = text.find('{');
      if (auto problem = parser.line(trimmed(text.substr(0, brace + 1))))
        return {{}, "line " + std::to_string(lines[k].number) + ": " + *problem};
      // The body is replayed as separate lines: "class A { +x; +y() }" becomes "class A {", "+x",
      // "+y()" and "}". An open class reports no problem for a member, so the result is not
      // examined.
      for (std::string_view rest = text.substr(brace + 1, text.size() - brace - 2); !rest.empty();) {
        const std::size_t semicolon = rest.find(';');
        parser.line(trimmed(rest.substr(0, semicolon)));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      }
      parser.line("}");
      continue;
    }
    if (const auto problem = parser.line(text))
      return {{}, "line " + std::to_string(lines[k].number) + ": " + *problem};
    if (parser.tooLarge())
      return {{}, "more than " + std::to_string(kMaxNodes) + " classes or " + std::to_string(kMaxEdges) + " relations"};
  }
  if (const auto problem = parser.finish()) return {{}, *problem};
  if (graph.nodes.empty()) return {{}, "the class diagram has no classes"};
  return {drawGraph(graph, "class", title.empty() ? describedTitle("Class diagram", graph) : std::string(title)), {}};
}

}  // namespace diagrams

}  // namespace tolvu
