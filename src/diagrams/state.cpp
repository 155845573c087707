// State diagrams (v2): states, transitions with labels, [*] as start and end, composite states,
// forks, joins and choices; drawn as a flowchart is.
#include <map>
#include <unordered_map>

#include "diagrams/graph.h"

namespace tolvu {

namespace diagrams {

namespace {

// Bytes of 0x80 and above count as id characters, so a UTF-8 name passes whole without being
// decoded; the cast is needed because a plain char may be signed. A space is refused, and the keys
// made in endpoint rely on that.
bool isStateIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// The marker [*] is let through as a whole, since its brackets would fail the test for each
// character.
bool isStateId(std::string_view id) {
  if (id == "[*]") return true;
  if (id.empty()) return false;
  for (const char c : id)
    if (!isStateIdCharacter(c)) return false;
  return true;
}

class StateParser {
 public:
  explicit StateParser(Graph& graph) : graph_(graph) {}

  // Reads one trimmed line and returns false when it cannot be read, which ends the drawing.
  // Keywords are tested before the arrow, so a line that starts with one is never taken for a
  // transition.
  bool statement(std::string_view text) {
    // Inside a note every line is swallowed, braces included, so the text of a note cannot open or
    // close a composite state.
    if (inNote_) {
      if (text == "end note") inNote_ = false;
      return true;
    }
    if (startsWithWord(text, "direction")) {
      // Only a direction outside all composite states changes the graph; one inside is accepted
      // without effect, as is an unknown direction word.
      if (clusters_.empty())
        if (const auto direction = directionWord(trimmed(text.substr(9)))) graph_.direction = *direction;
      return true;
    }
    // Closes the innermost open composite state; with none open the brace is an error.
    if (text == "}") {
      if (clusters_.empty()) return false;
      clusters_.pop_back();
      return true;
    }
    if (text == "--") return true;  // concurrent regions are drawn side by side as they fall
    if (startsWithWord(text, "note")) {
      // Notes are not drawn; a note of several lines runs to "end note".
      if (text.find(':') == std::string_view::npos) inNote_ = true;
      return true;
    }
    if (startsWithWord(text, "classDef")) {
      const std::string_view rest = trimmed(text.substr(8));
      const std::size_t space = rest.find_first_of(" \t");
      if (space == std::string_view::npos) return false;
      classDefs_[std::string(rest.substr(0, space))] = parseStyle(trimmed(rest.substr(space)));
      return true;
    }
    // The last blank splits the ids from the class name: "A, B hot" records (A, hot) and (B, hot).
    // The pairs are only looked up in finish(), so this line may come before the states or the
    // classDef it names.
    if (startsWithWord(text, "class")) {
      const std::string_view rest = trimmed(text.substr(5));
      const std::size_t space = rest.find_last_of(" \t");
      if (space == std::string_view::npos) return false;
      const std::string name(trimmed(rest.substr(space)));
      std::string_view ids = rest.substr(0, space);
      while (!ids.empty()) {
        const std::size_t comma = ids.find(',');
        classes_.push_back({std::string(trimmed(ids.substr(0, comma))), name});
        ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
      }
      return true;
    }
    if (startsWithWord(text, "state")) return stateStatement(trimmed(text.substr(5)));
    if (const std::size_t arrow = text.find("-->"); arrow != std::string_view::npos) {
      const std::string_view from = trimmed(text.substr(0, arrow));
      std::string_view to = trimmed(text.substr(arrow + 3));
      std::vector<std::string> label;
      if (const std::size_t colon = to.find(':'); colon != std::string_view::npos) {
        label = labelLines(to.substr(colon + 1));
        to = trimmed(to.substr(0, colon));
      }
      // Each call may add a node, so the ends are held as indices, which stay valid when the
      // vector of nodes grows.
      const auto a = endpoint(from, true), b = endpoint(to, false);
      if (!a || !b) return false;
      GraphEdge edge;
      edge.from = *a;
      edge.to = *b;
      edge.label = std::move(label);
      // One edge beyond kMaxEdges is let in on purpose: tooLarge() tests for more than the limit
      // and would otherwise never see it passed.
      if (graph_.edges.size() <= kMaxEdges) graph_.edges.push_back(std::move(edge));
      return true;
    }
    // "A" alone, or "A : description".
    const std::size_t colon = text.find(':');
    const std::string_view id = trimmed(text.substr(0, colon));
    const auto v = endpoint(id, true);
    // [*] has a meaning only as an end of a transition, so it cannot stand alone or be described.
    if (!v || id == "[*]") return false;
    if (colon != std::string_view::npos) {
      auto lines = labelLines(text.substr(colon + 1));
      GraphNode& node = graph_.nodes[*v];
      // The first description replaces the label that endpoint made from the id, and later ones
      // add lines: "A : one" then "A : two" gives the lines "one" and "two".
      if (!described_[*v]) node.label = std::move(lines);
      else node.label.insert(node.label.end(), lines.begin(), lines.end());
      described_[*v] = true;
    }
    return true;
  }

  // Must run once, after the last statement: ids, composites and classes may be named in any
  // order, and a second run would append the styles again.
  void finish() {
    // A transition to or from a composite state names it as a state too: that state is drawn
    // inside the composite's box, where its transitions then reach.
    for (auto& [id, index] : ids_)
      if (const auto composite = clusterIds_.find(id); composite != clusterIds_.end())
        graph_.nodes[index].cluster = static_cast<int>(composite->second);
    // Styles are appended in the order the classes were given, so where two set the same property
    // the later declaration wins, as CSS has it. Pairs whose state or class is unknown are
    // skipped.
    for (const auto& [id, name] : classes_)
      if (const auto found = ids_.find(id); found != ids_.end())
        if (const auto style = classDefs_.find(name); style != classDefs_.end()) {
          graph_.nodes[found->second].shapeStyle += style->second.shape;
          graph_.nodes[found->second].textStyle += style->second.text;
        }
  }

  bool open() const { return !clusters_.empty(); }
  bool tooLarge() const { return graph_.nodes.size() > kMaxNodes || graph_.edges.size() > kMaxEdges; }

 private:
  // The innermost open composite state, or -1 at the top level.
  int cluster() const { return clusters_.empty() ? -1 : clusters_.back(); }

  // `state "Label" as A`, `state A <<fork>>`, `state A {` (a composite state).
  bool stateStatement(std::string_view rest) {
    std::vector<std::string> label;
    if (rest.starts_with('"')) {
      const std::size_t quote = rest.find('"', 1);
      if (quote == std::string_view::npos) return false;
      label = labelLines(rest.substr(1, quote - 1));
      rest = trimmed(rest.substr(quote + 1));
      if (!startsWithWord(rest, "as")) return false;
      rest = trimmed(rest.substr(2));
    }
    bool opens = false;
    // The parts are taken off from the end inwards: first the brace, then the <<kind>> mark, then
    // a description after a colon. What is left must be a plain id.
    if (rest.ends_with('{')) {
      opens = true;
      rest = trimmed(rest.substr(0, rest.size() - 1));
    }
    Shape shape = Shape::rounded;
    // The mark must end the text to be recognised; an unknown kind is dropped and the state stays
    // rounded.
    if (const std::size_t angle = rest.find("<<"); angle != std::string_view::npos) {
      const std::string_view kind = rest.substr(angle);
      if (kind == "<<fork>>" || kind == "<<join>>") shape = Shape::fork;
      else if (kind == "<<choice>>") shape = Shape::diamond;
      rest = trimmed(rest.substr(0, angle));
    }
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      label = labelLines(rest.substr(colon + 1));
      rest = trimmed(rest.substr(0, colon));
    }
    if (!isStateId(rest) || rest == "[*]") return false;
    if (opens) {
      if (graph_.clusters.size() >= kMaxNodes) return false;
      Cluster composite;
      composite.id = rest;
      composite.title = label.empty() ? labelLines(rest) : label;
      // The parent is read before this composite is pushed, or it would become its own parent. The
      // two uses of size() below give the index it is about to take, so they must come before the
      // push to graph_.clusters.
      composite.parent = cluster();
      clusters_.push_back(static_cast<int>(graph_.clusters.size()));
      clusterIds_[std::string(rest)] = graph_.clusters.size();
      graph_.clusters.push_back(std::move(composite));
      return true;
    }
    const auto v = endpoint(rest, true);
    if (!v) return false;
    GraphNode& node = graph_.nodes[*v];
    node.shape = shape;
    // A choice shows no text unless the statement gives a label, so the id that endpoint put there
    // is cleared first.
    if (shape == Shape::diamond) node.label = {""};
    if (!label.empty()) node.label = std::move(label);
    return true;
  }

  // The node for a transition's end: [*] is the start of the current composite state when a
  // transition leaves it, its end when one arrives; a composite state's name stands for its
  // start (arriving) or a state of its own when it has none.
  std::optional<std::size_t> endpoint(std::string_view id, bool leaving) {
    std::string_view classed;
    if (const std::size_t marks = id.find(":::"); marks != std::string_view::npos) {
      classed = id.substr(marks + 3);
      id = trimmed(id.substr(0, marks));
    }
    if (!isStateId(id)) return std::nullopt;
    std::string key(id);
    // The cluster number gives each composite state its own start and end: "[*]start -1" at the
    // top level, "[*]start 2" in cluster 2. The space keeps these keys apart from all ids in the
    // source.
    if (id == "[*]") key = (leaving ? "[*]start " : "[*]end ") + std::to_string(cluster());
    // The index stored for a new key is that of the node pushed just below; a known key keeps its
    // first index.
    const auto [found, added] = ids_.try_emplace(key, graph_.nodes.size());
    if (added) {
      GraphNode node;
      node.id = key;
      node.label = labelLines(id);
      node.shape = id == "[*]" ? (leaving ? Shape::start : Shape::stop) : Shape::rounded;
      // A state belongs to the composite that was open when it was first named; naming it again
      // elsewhere does not move it.
      node.cluster = cluster();
      graph_.nodes.push_back(std::move(node));
      described_.push_back(false);
    }
    if (!classed.empty()) classes_.push_back({key, std::string(classed)});
    return found->second;
  }

  Graph& graph_;
  // The open composite states as indices into graph_.clusters, innermost last.
  std::vector<int> clusters_;
  // Node indices by key and cluster indices by id. They are apart because one name may be both a
  // composite and a state, which finish() then joins.
  std::unordered_map<std::string, std::size_t> ids_, clusterIds_;
  // One flag for each node, pushed along with it: whether an "A : text" line has set its label.
  std::vector<bool> described_;
  std::map<std::string, ShapeStyle> classDefs_;
  std::vector<std::pair<std::string, std::string>> classes_;
  bool inNote_ = false;
};

}  // namespace

Drawing drawStateDiagram(const std::vector<SourceLine>& lines, std::string_view title) {
  Graph graph;
  StateParser parser(graph);
  // The first line names the kind of diagram, so reading starts at the second.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::string_view text = lines[k].text;
    // "state A {" may hold its first statement on the same line no more than a brace does.
    if (!parser.statement(text))
      return {{},
              "line " + std::to_string(lines[k].number) + ": cannot read \"" + std::string(text.substr(0, 60)) + "\""};
    // Checked after each statement, so the graph can pass a limit by no more than one statement
    // adds.
    if (parser.tooLarge())
      return {{},
              "more than " + std::to_string(kMaxNodes) + " states or " + std::to_string(kMaxEdges) + " transitions"};
  }
  if (parser.open()) return {{}, "a composite state has no closing brace"};
  parser.finish();
  // Composite states alone do not count: they make clusters, not nodes.
  if (graph.nodes.empty()) return {{}, "the state diagram has no states"};
  return {drawGraph(graph, "state", title.empty() ? describedTitle("State diagram", graph) : std::string(title)), {}};
}

}  // namespace diagrams

}  // namespace tolvu
