/*
 * Turns a Graph into one SVG string. drawGraph measures each node by its shape, gives the
 * measurements to layOut, and gets back centres, edge paths and label points for a flow that runs
 * down or to the right. It then works out the subgraph boxes, shifts everything so that no
 * coordinate it tracks is negative, and mirrors the result for flows that run up or to the left.
 * The size found by shapeSize is used again to clip edges and to draw outlines, so the padding
 * there and the offsets in appendShape must change together. Subgraphs, edges, edge labels and
 * nodes are written in that order, since SVG paints later elements over earlier ones.
 */
#include "diagrams/graph.h"

#include <algorithm>
#include <cmath>

#include "diagrams/layout.h"

namespace tolvu {

namespace diagrams {

namespace {

constexpr double kPadX = 15, kPadY = 10;  // between a label and its shape
constexpr double kArrow = 9;              // length of an arrowhead
constexpr double kLoop = 34;              // how far a self-loop reaches out
constexpr double kClusterPad = 14, kClusterTitle = 24;

// A class box: the name (under its annotation), then a compartment of attributes and one of
// methods, each line of them its own.
Size classBoxSize(const GraphNode& node) {
  double width = textWidth(node.annotation) + 2 * kPadX;
  // Name lines are allowed 8% more than their measured width: one that measures 100 asks for 108 +
  // 30 = 138.
  for (const std::string& line : node.label) width = std::max(width, textWidth(line) * 1.08 + 2 * kPadX);
  for (const auto* lines : {&node.attributes, &node.methods})
    for (const std::string& line : *lines) width = std::max(width, textWidth(line) + 2 * kPadX);
  const auto rows = [](std::size_t n) { return kLineHeight * static_cast<double>(n); };
  // The 12 is 6 above and 6 below the rows. appendShape works out the same head and attribute
  // heights to place its dividing lines, so a change here must be made there too.
  const double head = rows(node.label.size() + (node.annotation.empty() ? 0 : 1)) + 12;
  // An empty compartment still takes its 12, so a class without members keeps both dividing lines
  // apart.
  return {std::max(width, 90.0), head + rows(node.attributes.size()) + 12 + rows(node.methods.size()) + 12};
}

Size shapeSize(const GraphNode& node) {
  if (node.shape == Shape::classBox) return classBoxSize(node);
  const Size text = textSize(node.label);
  const double w = text.width + 2 * kPadX, h = std::max(text.height + 2 * kPadY, 38.0);
  switch (node.shape) {
    // The dots and the bar have fixed sizes whatever their label holds, and drawGraph writes no
    // label on them.
    case Shape::start: return {20, 20};
    case Shape::stop: return {24, 24};
    case Shape::fork: return {70, 10};
    case Shape::circle: {
      // The diagonal of the text is the smallest diameter that holds its corners. Text of 30 by 40
      // has a diagonal of 50 and gets a circle of 62, which leaves 6 all round.
      const double d = std::hypot(text.width, text.height) + 12;
      return {d, d};
    }
    case Shape::doubleCircle: {
      // Ten more than the plain circle, because the inner ring is drawn 4 inside the outer one.
      // Text of 30 by 40 gets a radius of 36 and a ring of 32, with its corners 25 from the
      // centre.
      const double d = std::hypot(text.width, text.height) + 22;
      return {d, d};
    }
    case Shape::diamond: {
      // A rhombus whose half diagonals are the text box's half sides summed holds the box.
      const double s = text.width + text.height + 2 * kPadY + 8;
      return {s, s};
    }
    case Shape::hexagon: return {w + h / 2, h};
    // The ends are half circles of radius h / 2, so adding h keeps the text on the straight part
    // between them.
    case Shape::stadium: return {text.width + h, h};
    case Shape::subroutine: return {w + 16, h};
    case Shape::cylinder: return {w, h + 16};
    case Shape::asymmetric: return {w + h / 2, h};
    case Shape::parallelogram:
    case Shape::parallelogramAlt:
    case Shape::trapezoid:
    // Each slanted side takes h / 2 of the width, so adding h leaves a full rectangle of width w
    // between the slants.
    case Shape::trapezoidAlt: return {w + h, h};
    default: return {w, h};
  }
}

// Where the line from the shape's centre `c` towards `towards` leaves the shape.
Point boundary(const GraphNode& node, Point c, Size size, Point towards) {
  const double dx = towards.x - c.x, dy = towards.y - c.y;
  // With no direction there is no side to leave by, and the divisions below would have a zero
  // divisor.
  if (std::abs(dx) < 1e-9 && std::abs(dy) < 1e-9) return c;
  const double hw = size.width / 2, hh = size.height / 2;
  // The fraction of the way from `c` to `towards` at which the outline is met.
  double t;
  switch (node.shape) {
    case Shape::circle:
    case Shape::doubleCircle:
    case Shape::start:
    case Shape::stop: t = hw / std::hypot(dx, dy); break;
    // Solves |x| / hw + |y| / hh = 1 along the line. With half diagonals of 54 and an offset of
    // (60, 48) the sum is 2, so t is 0.5 and the line leaves at (30, 24).
    case Shape::diamond: t = 1 / (std::abs(dx) / hw + std::abs(dy) / hh); break;
    default:
      // Other shapes count as their bounding box, and the side reached first wins. With half sides
      // 50 and 20 and an offset of (100, 80), t is min(0.5, 0.25), so the line leaves through the
      // bottom at (25, 20). The 1e300 stands for a side that a parallel line does not reach.
      t = std::min(std::abs(dx) > 1e-9 ? hw / std::abs(dx) : 1e300, std::abs(dy) > 1e-9 ? hh / std::abs(dy) : 1e300);
  }
  // Keeps the result from passing `towards` when that point lies inside the shape.
  t = std::min(t, 1.0);
  return {c.x + dx * t, c.y + dy * t};
}

void appendPoints(std::string& out, const std::vector<Point>& points) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k) out += ' ';
    appendNumber(out, points[k].x);
    out += ',';
    appendNumber(out, points[k].y);
  }
}

// The class name and style are written without escaping, so they must already be fit for a
// double-quoted attribute.
void appendPolygon(std::string& out, std::string_view className, const std::vector<Point>& points,
                   std::string_view style = {}) {
  out += "<polygon class=\"";
  out += className;
  out += '"';
  if (!style.empty()) out += " style=\"" + std::string(style) + '"';
  out += " points=\"";
  appendPoints(out, points);
  out += "\"/>";
}

// Draws the outline centred on `c`, in the size that shapeSize gave. Only a class box writes its
// own text here; the labels of other shapes are left to drawGraph.
void appendShape(std::string& out, const GraphNode& node, Point c, Size s) {
  const double x = c.x - s.width / 2, y = c.y - s.height / 2, w = s.width, h = s.height;
  // Starts with a space so that it can be put straight after the class attribute, and is empty
  // when there is no style.
  const std::string style = node.shapeStyle.empty() ? "" : " style=\"" + node.shapeStyle + '"';
  const auto rect = [&](double rx, std::string_view className = "node-shape") {
    out += "<rect class=\"" + std::string(className) + '"' + style + " x=\"" + number(x) + "\" y=\"" + number(y) +
           "\" width=\"" + number(w) + "\" height=\"" + number(h) + '"';
    if (rx > 0) out += " rx=\"" + number(rx) + '"';
    out += "/>";
  };
  const auto circle = [&](double r, std::string_view className) {
    out += "<circle class=\"" + std::string(className) + '"' + style + " cx=\"" + number(c.x) + "\" cy=\"" +
           number(c.y) + "\" r=\"" + number(r) + "\"/>";
  };
  const auto polygon = [&](const std::vector<Point>& points) {
    appendPolygon(out, "node-shape", points, node.shapeStyle);
  };
  switch (node.shape) {
    case Shape::rectangle: rect(0); break;
    case Shape::rounded: rect(8); break;
    case Shape::stadium: rect(h / 2); break;
    case Shape::subroutine:
      rect(0);
      // The two bars stand 8 in from the sides, in the 16 that shapeSize added to the width.
      out += "<path class=\"node-line\" d=\"M" + number(x + 8) + ',' + number(y) + " v" + number(h) + " M" +
             number(x + w - 8) + ',' + number(y) + " v" + number(h) + "\"/>";
      break;
    case Shape::cylinder: {
      const double ry = 8, rx = w / 2;
      // The body starts `ry` below the top; its upper edge dips and its lower edge bulges by `ry`.
      // Together with the rim they fill the height exactly, which is why shapeSize adds 16, twice
      // `ry`.
      out += "<path class=\"node-shape\"" + style + " d=\"M" + number(x) + ',' + number(y + ry) + " a" + number(rx) +
             ',' + number(ry) + " 0 0 0 " + number(w) + ",0 v" + number(h - 2 * ry) + " a" + number(rx) + ',' +
             number(ry) + " 0 0 1 " + number(-w) + ",0 z\"/>";
      // The same two end points with the opposite sweep give the upper half of the rim, completing
      // the ellipse of the lid.
      out += "<path class=\"node-line\" d=\"M" + number(x) + ',' + number(y + ry) + " a" + number(rx) + ',' +
             number(ry) + " 0 0 1 " + number(w) + ",0\"/>";
      break;
    }
    case Shape::circle: circle(w / 2, "node-shape"); break;
    case Shape::doubleCircle:
      circle(w / 2, "node-shape");
      out += "<circle class=\"node-line\" cx=\"" + number(c.x) + "\" cy=\"" + number(c.y) + "\" r=\"" +
             number(w / 2 - 4) + "\"/>";
      break;
    case Shape::asymmetric: polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x + h / 2, c.y}}); break;
    case Shape::diamond: polygon({{c.x, y}, {x + w, c.y}, {c.x, y + h}, {x, c.y}}); break;
    case Shape::hexagon:
      polygon({{x + h / 4, y}, {x + w - h / 4, y}, {x + w, c.y}, {x + w - h / 4, y + h}, {x + h / 4, y + h}, {x, c.y}});
      break;
    case Shape::parallelogram: polygon({{x + h / 2, y}, {x + w, y}, {x + w - h / 2, y + h}, {x, y + h}}); break;
    case Shape::parallelogramAlt: polygon({{x, y}, {x + w - h / 2, y}, {x + w, y + h}, {x + h / 2, y + h}}); break;
    case Shape::trapezoid: polygon({{x + h / 2, y}, {x + w - h / 2, y}, {x + w, y + h}, {x, y + h}}); break;
    case Shape::trapezoidAlt: polygon({{x, y}, {x + w, y}, {x + w - h / 2, y + h}, {x + h / 2, y + h}}); break;
    case Shape::start: circle(w / 2, "node-dot"); break;
    case Shape::stop:
      circle(w / 2, "node-ring");
      circle(w / 2 - 4, "node-dot");
      break;
    case Shape::fork: rect(2, "node-bar"); break;
    case Shape::classBox: {
      rect(0);
      const double head = kLineHeight * static_cast<double>(node.label.size() + (node.annotation.empty() ? 0 : 1)) + 12;
      const double attributes = kLineHeight * static_cast<double>(node.attributes.size()) + 12;
      // With one name line, no annotation and three attributes, the lines lie at L + 12 and 4L +
      // 24 below the top, L being the line height.
      out += "<path class=\"node-line\" d=\"M" + number(x) + ',' + number(y + head) + " h" + number(w) + " M" +
             number(x) + ',' + number(y + head + attributes) + " h" + number(w) + "\"/>";
      double row = y + 6;
      if (!node.annotation.empty()) {
        appendLabel(out, {"«" + node.annotation + "»"}, {c.x, row + kLineHeight / 2}, "annotation");
        row += kLineHeight;
      }
      // The point passed is the middle of the whole block of name lines, not its first line.
      appendLabel(out, node.label, {c.x, row + kLineHeight * static_cast<double>(node.label.size()) / 2},
                  "label class-name", node.textStyle);
      row = y + head + 6;
      for (const auto* lines : {&node.attributes, &node.methods}) {
        for (const std::string& line : *lines) {
          // Here y is the text's baseline, so it is put about a third of the font size below the
          // middle of the row to make the letters look centred in it.
          out += "<text class=\"member\" x=\"" + number(x + kPadX) + "\" y=\"" +
                 number(row + kLineHeight / 2 + kFontSize * 0.35) + "\">";
          appendEscaped(out, line);
          out += "</text>";
          row += kLineHeight;
        }
        // Set outright rather than carried on from the last row, so that the methods start below
        // the second dividing line even when there are no attributes.
        row = y + head + attributes + 6;
      }
      break;
    }
  }
}

// An end's mark at `tip`, pointing along the unit vector (ux, uy); returns how far the line
// stops short of the tip.
double appendEnd(std::string& out, End end, Point tip, double ux, double uy, std::string_view style) {
  // The direction turned by a quarter. Corners are given as so far back along u and so far aside
  // along p, which works at any angle: an arrow pointing right at (100, 50) has its back corners
  // at (91, 54.05) and (91, 45.95).
  const double px = -uy, py = ux;
  switch (end) {
    case End::arrow:
      appendPolygon(out, "edge-head",
                    {tip,
                     {tip.x - ux * kArrow + px * kArrow * 0.45, tip.y - uy * kArrow + py * kArrow * 0.45},
                     {tip.x - ux * kArrow - px * kArrow * 0.45, tip.y - uy * kArrow - py * kArrow * 0.45}},
                    style);
      // One less than the head's length, so that the line runs slightly under the head and no gap
      // shows between them.
      return kArrow - 1;
    case End::circle:
      out += "<circle class=\"edge-circle\" cx=\"" + number(tip.x - ux * 4) + "\" cy=\"" + number(tip.y - uy * 4) +
             "\" r=\"4\"/>";
      return 8;
    case End::cross: {
      const Point m{tip.x - ux * 5, tip.y - uy * 5};
      out += "<path class=\"edge-cross\" d=\"M" + number(m.x - 4 * (ux + px)) + ',' + number(m.y - 4 * (uy + py)) +
             " L" + number(m.x + 4 * (ux + px)) + ',' + number(m.y + 4 * (uy + py)) + " M" +
             number(m.x - 4 * (ux - px)) + ',' + number(m.y - 4 * (uy - py)) + " L" + number(m.x + 4 * (ux - px)) +
             ',' + number(m.y + 4 * (uy - py)) + "\"/>";
      // The cross sits on the line, centred 5 back from the tip, so the line runs on to the tip.
      return 0;
    }
    case End::triangle:
      appendPolygon(out, "edge-hollow",
                    {tip,
                     {tip.x - ux * 13 + px * 7, tip.y - uy * 13 + py * 7},
                     {tip.x - ux * 13 - px * 7, tip.y - uy * 13 - py * 7}});
      // The line ends at the base of the triangle instead of running into its hollow inside.
      return 13;
    case End::filledDiamond:
    case End::hollowDiamond:
      appendPolygon(out, end == End::filledDiamond ? "edge-head" : "edge-hollow",
                    {tip,
                     {tip.x - ux * 8 + px * 5, tip.y - uy * 8 + py * 5},
                     {tip.x - ux * 16, tip.y - uy * 16},
                     {tip.x - ux * 8 - px * 5, tip.y - uy * 8 - py * 5}},
                    end == End::filledDiamond ? style : std::string_view());
      return 16;
    case End::none: return 0;
  }
  return 0;
}

// Takes the points by value because both ends are pulled back to make room for their marks. The
// points must already lie on the outlines of the shapes.
void appendEdge(std::string& out, const GraphEdge& edge, std::vector<Point> points) {
  // An invisible edge has still taken part in the layout, so it influences where nodes go without
  // being drawn.
  if (edge.stroke == Stroke::invisible || points.size() < 2) return;
  std::string className = "edge";
  if (edge.stroke == Stroke::dotted) className += " edge-dotted";
  if (edge.stroke == Stroke::thick) className += " edge-thick";
  std::string marks;
  // Draws the mark at the original tip, in the direction of the last segment, and only then moves
  // the tip back. A segment without length has no direction, so it gets no mark.
  const auto shorten = [&](Point& tip, Point from, End end) {
    const double dx = tip.x - from.x, dy = tip.y - from.y, length = std::hypot(dx, dy);
    if (length < 1e-9) return;
    // Taking at most half of the segment keeps the ends from passing each other. On a straight
    // line of 20 a diamond takes 10 instead of 16, and an arrow at the start then takes 5 of the
    // remaining 10.
    const double back = std::min(appendEnd(marks, end, tip, dx / length, dy / length, edge.style), length / 2);
    tip = {tip.x - dx / length * back, tip.y - dy / length * back};
  };
  shorten(points.back(), points[points.size() - 2], edge.endEnd);
  shorten(points.front(), points[1], edge.startEnd);
  out += "<path class=\"" + className + '"';
  if (!edge.style.empty()) out += " style=\"" + edge.style + '"';
  out += " d=\"M";
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k) out += " L";
    appendNumber(out, points[k].x);
    out += ',';
    appendNumber(out, points[k].y);
  }
  out += "\"/>";
  // Marks come after the path so that they are painted over the line.
  out += marks;
}

}  // namespace

// The match is exact and case matters, so "lr" gives nullopt.
std::optional<Direction> directionWord(std::string_view word) {
  if (word == "TB" || word == "TD") return Direction::down;
  if (word == "BT") return Direction::up;
  if (word == "LR") return Direction::right;
  if (word == "RL") return Direction::left;
  return std::nullopt;
}

// Kind "flowchart" with labels A and B gives "flowchart: A, B"; without any labels the kind stands
// alone. A label of several lines is joined with spaces.
std::string describedTitle(std::string_view kind, const Graph& graph) {
  std::string title(kind);
  std::size_t named = 0;
  for (const GraphNode& node : graph.nodes) {
    if (node.label.empty() || node.label.front().empty()) continue;
    std::string text;
    for (const std::string& line : node.label) text += (text.empty() ? "" : " ") + line;
    // Checked only once another labelled node has turned up, so exactly six labels get no
    // ellipsis.
    if (named == 6) {
      title += ", …";
      break;
    }
    title += named++ ? ", " : ": ";
    title += text;
  }
  return title;
}

// Edge ends and subgraph numbers are used as indices without a check, so they must fit their
// vectors; a negative subgraph number means none.
std::string drawGraph(const Graph& graph, std::string_view kind, std::string_view title) {
  const bool across = graph.direction == Direction::right || graph.direction == Direction::left;
  LayoutGraph layoutGraph;
  layoutGraph.leftToRight = across;
  // layOut adds this between neighbours in a layer that belong to different subgraphs: 14 for the
  // border of each.
  layoutGraph.clusterPadding = graph.clusters.empty() ? 0 : 2 * kClusterPad;
  // Widens the gap between layers by 38 so that borders and titles fit between the nodes.
  if (!graph.clusters.empty()) layoutGraph.layerGap += kClusterTitle + kClusterPad;
  std::vector<Size> sizes;
  std::vector<bool> loops(graph.nodes.size(), false);
  std::vector<double> loopLabel(graph.nodes.size(), 0);
  for (const GraphEdge& edge : graph.edges)
    if (edge.from == edge.to) {
      loops[edge.from] = true;
      // Loops on one node share a place, so the widest label decides the room. The 8 is the same
      // margin that the label's background box gets.
      loopLabel[edge.from] = std::max(loopLabel[edge.from], edge.label.empty() ? 0 : textSize(edge.label).width + 8);
    }
  for (std::size_t v = 0; v < graph.nodes.size(); ++v) {
    sizes.push_back(shapeSize(graph.nodes[v]));
    Size room = sizes.back();
    // Room beside the shape for its loop, on both sides so that it stays centred.
    if (loops[v]) {
      // In a sideways flow loops hang below the shape, otherwise they stick out on its right.
      // There a label 40 wide makes loopLabel 48 and the room 2 * (34 + 4 + 48) = 172 wider.
      // `sizes` keeps the bare shape, which drawing and clipping need.
      if (across) room.height += 2 * (kLoop + 4) + (loopLabel[v] ? 2 * kLineHeight : 0);
      else room.width += 2 * (kLoop + 4 + loopLabel[v]);
    }
    layoutGraph.nodes.push_back({room, graph.nodes[v].cluster});
  }
  for (const GraphEdge& edge : graph.edges) {
    Size label;
    if (!edge.label.empty()) {
      // The same margins as the background box written later. A width above zero is also what
      // makes layOut reserve a place along the edge for the label, so an edge without one must
      // leave the size at zero.
      label = textSize(edge.label);
      label.width += 8;
      label.height += 4;
    }
    layoutGraph.edges.push_back({edge.from, edge.to, edge.length, label});
  }
  Layout layout = layOut(layoutGraph);

  // Subgraph boxes: around their members and the boxes of the subgraphs inside them.
  const std::size_t clusterCount = graph.clusters.size();
  // Starting inside out means that a subgraph with no nodes, in itself or further in, keeps minX
  // above maxX. Later steps use that test to skip it.
  std::vector<double> minX(clusterCount, 1e300), minY(clusterCount, 1e300), maxX(clusterCount, -1e300),
      maxY(clusterCount, -1e300);
  // Each node widens its own subgraph and then each one around it, so the parent chain must end in
  // a negative number.
  for (std::size_t v = 0; v < graph.nodes.size(); ++v)
    for (int c = graph.nodes[v].cluster; c >= 0; c = graph.clusters[static_cast<std::size_t>(c)].parent) {
      const auto k = static_cast<std::size_t>(c);
      minX[k] = std::min(minX[k], layout.centres[v].x - sizes[v].width / 2);
      maxX[k] = std::max(maxX[k], layout.centres[v].x + sizes[v].width / 2);
      minY[k] = std::min(minY[k], layout.centres[v].y - sizes[v].height / 2);
      maxY[k] = std::max(maxY[k], layout.centres[v].y + sizes[v].height / 2);
    }
  // Depth of each subgraph, so that an outer box is drawn around an inner one's title as well.
  std::vector<int> depth(clusterCount, 0), height(clusterCount, 0);
  for (std::size_t c = 0; c < clusterCount; ++c) {
    int d = 0;
    for (int p = graph.clusters[c].parent; p >= 0 && d <= static_cast<int>(clusterCount);
         p = graph.clusters[static_cast<std::size_t>(p)].parent) {
      ++d;
      height[static_cast<std::size_t>(p)] = std::max(height[static_cast<std::size_t>(p)], d);
    }
    depth[c] = d;
  }
  struct Box {
    double x, y, w, h;
  };
  std::vector<Box> boxes(clusterCount);
  // Everything's extent before it is moved into view: subgraph boxes and loops may reach past the
  // layout's.
  double lowX = 0, lowY = 0, highX = layout.size.width, highY = layout.size.height;
  for (std::size_t c = 0; c < clusterCount; ++c) {
    if (minX[c] > maxX[c]) continue;
    // In that nesting the boxes grow by 42, 28 and 14 and get title room of 72, 48 and 24, so even
    // around the same nodes each outer box clears the next by one padding and one title.
    const double grow = kClusterPad * (1 + height[c]);
    const double titleHeight = kClusterTitle * (1 + height[c]);
    // The title's room is above the members once the flow is mirrored, so below them before.
    const double above = graph.direction == Direction::up ? 0 : titleHeight;
    boxes[c] = {minX[c] - grow, minY[c] - grow - above, maxX[c] - minX[c] + 2 * grow,
                maxY[c] - minY[c] + 2 * grow + titleHeight};
    const double titleWidth = textWidth(graph.clusters[c].title.empty() ? "" : graph.clusters[c].title.front()) + 16;
    // A box narrower than its title is widened about its middle: one of 60 with a title needing
    // 100 moves 20 to the left.
    if (boxes[c].w < titleWidth) {
      boxes[c].x -= (titleWidth - boxes[c].w) / 2;
      boxes[c].w = titleWidth;
    }
    lowX = std::min(lowX, boxes[c].x - 4);
    lowY = std::min(lowY, boxes[c].y - 4);
    highX = std::max(highX, boxes[c].x + boxes[c].w + 4);
    highY = std::max(highY, boxes[c].y + boxes[c].h + 4);
  }
  for (std::size_t v = 0; v < graph.nodes.size(); ++v)
    if (loops[v]) {
      // Loops are drawn after mirroring and go right in vertical flows and down in sideways ones.
      // Neither is the direction that gets mirrored, so the room found here is still on the
      // correct side.
      highX = std::max(highX, layout.centres[v].x + sizes[v].width / 2 + kLoop + loopLabel[v] + 8);
      highY = std::max(highY, layout.centres[v].y + sizes[v].height / 2 + kLoop + kLineHeight + 8);
    }
  const Size size{highX - lowX, highY - lowY};

  // Moved into view, and mirrored for the flows that run up or to the left.
  const auto move = [&](Point& p) {
    p.x -= lowX;
    p.y -= lowY;
    if (graph.direction == Direction::up) p.y = size.height - p.y;
    if (graph.direction == Direction::left) p.x = size.width - p.x;
  };
  for (Point& p : layout.centres) move(p);
  for (auto& points : layout.edges)
    for (Point& p : points) move(p);
  for (Point& p : layout.labels) move(p);
  for (Box& box : boxes) {
    box.x -= lowX;
    box.y -= lowY;
    // A box is held by its top left corner, so its own height comes off as well: in a drawing 300
    // high, a box at 40 with height 100 moves to 160.
    if (graph.direction == Direction::up) box.y = size.height - box.y - box.h;
    if (graph.direction == Direction::left) box.x = size.width - box.x - box.w;
  }

  std::string out;
  appendSvgStart(out, kind, size, title);
  if (clusterCount) {
    out += "<g class=\"clusters\">";
    std::vector<std::size_t> order(clusterCount);
    for (std::size_t c = 0; c < clusterCount; ++c) order[c] = c;
    // Outer boxes go first, or they would be painted over the inner ones. Equal depths keep their
    // declared order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
    for (const std::size_t c : order) {
      if (minX[c] > maxX[c]) continue;
      const Box& box = boxes[c];
      out += "<rect class=\"cluster\" x=\"" + number(box.x) + "\" y=\"" + number(box.y) + "\" width=\"" +
             number(box.w) + "\" height=\"" + number(box.h) + "\" rx=\"4\"/>";
      appendLabel(
          out, graph.clusters[c].title,
          {box.x + box.w / 2, box.y + 4 + kLineHeight * static_cast<double>(graph.clusters[c].title.size()) / 2},
          "cluster-label");
    }
    out += "</g>";
  }
  out += "<g class=\"edges\">";
  for (std::size_t e = 0; e < graph.edges.size(); ++e) {
    const GraphEdge& edge = graph.edges[e];
    std::vector<Point> points = layout.edges[e];
    if (edge.from == edge.to) {
      // A loop out of the shape's side and back.
      const Point c = layout.centres[edge.from];
      const Size s = sizes[edge.from];
      if (across) {
        const Point a{c.x - s.width / 4, c.y + s.height / 2}, b{c.x + s.width / 4, c.y + s.height / 2};
        points = {a, {a.x, a.y + kLoop}, {b.x, b.y + kLoop}, b};
        layout.labels[e] = {c.x, a.y + kLoop + kLineHeight};
      } else {
        const Point a{c.x + s.width / 2, c.y - s.height / 4}, b{c.x + s.width / 2, c.y + s.height / 4};
        points = {a, {a.x + kLoop, a.y}, {b.x + kLoop, b.y}, b};
        // loopLabel includes the margin of 8, so half of the rest puts the middle of a label 40
        // wide at 58 from the shape, and its text starts 4 past the loop. Without a label the
        // point is not used.
        layout.labels[e] = {a.x + kLoop + 4 + (loopLabel[edge.from] - 8) / 2, c.y};
      }
    } else {
      // Paths from layOut run from centre to centre. Each end is cut back to its outline, facing
      // the next point of the path.
      points.front() = boundary(graph.nodes[edge.from], points.front(), sizes[edge.from], points[1]);
      points.back() = boundary(graph.nodes[edge.to], points.back(), sizes[edge.to], points[points.size() - 2]);
    }
    // Cardinalities beside the ends, off the line.
    const auto cardinality = [&out](const std::string& text, Point at, Point towards) {
      if (text.empty()) return;
      const double dx = towards.x - at.x, dy = towards.y - at.y, length = std::max(std::hypot(dx, dy), 1e-9);
      const double ux = dx / length, uy = dy / length;
      // 22 along the line from the end and 12 to the side. The side depends on the direction away
      // from each end, so on a straight edge the two texts lie on opposite sides of the line.
      appendLabel(out, {text}, {at.x + ux * 22 - uy * 12, at.y + uy * 22 + ux * 12}, "cardinality");
    };
    if (edge.from != edge.to && points.size() >= 2) {
      cardinality(edge.startText, points.front(), points[1]);
      cardinality(edge.endText, points.back(), points[points.size() - 2]);
    }
    // Hands the points over, so the cardinalities, which are placed from the unshortened ends,
    // have to be written first.
    appendEdge(out, edge, std::move(points));
  }
  out += "</g><g class=\"edge-labels\">";
  // A second pass over the edges, so that no line is painted across a label. It also relies on the
  // first pass having set the label points of self-loops.
  for (std::size_t e = 0; e < graph.edges.size(); ++e) {
    const GraphEdge& edge = graph.edges[e];
    if (edge.label.empty() || edge.stroke == Stroke::invisible) continue;
    const Size s = textSize(edge.label);
    const Point c = layout.labels[e];
    out += "<rect class=\"edge-label-box\" x=\"" + number(c.x - s.width / 2 - 4) + "\" y=\"" +
           number(c.y - s.height / 2 - 2) + "\" width=\"" + number(s.width + 8) + "\" height=\"" +
           number(s.height + 4) + "\"/>";
    appendLabel(out, edge.label, c, "edge-label");
  }
  out += "</g><g class=\"nodes\">";
  for (std::size_t v = 0; v < graph.nodes.size(); ++v) {
    const GraphNode& node = graph.nodes[v];
    out += "<g class=\"node\">";
    appendShape(out, node, layout.centres[v], sizes[v]);
    // The dots and the bar carry no text, and a class box has already written its own in
    // appendShape.
    if (node.shape != Shape::start && node.shape != Shape::stop && node.shape != Shape::fork &&
        node.shape != Shape::classBox)
      appendLabel(out, node.label, layout.centres[v], "label", node.textStyle);
    out += "</g>";
  }
  out += "</g></svg>";
  return out;
}

}  // namespace diagrams

}  // namespace tolvu
