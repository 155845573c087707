#pragma once
// The drawing that flowcharts and state diagrams share: shapes joined by edges, in subgraphs,
// laid out in layers and written as SVG.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagrams/svg.h"

namespace tolvu {

namespace diagrams {

enum class Shape {
  rectangle,
  rounded,
  stadium,
  subroutine,
  cylinder,
  circle,
  doubleCircle,
  asymmetric,
  diamond,
  hexagon,
  parallelogram,
  parallelogramAlt,
  trapezoid,
  trapezoidAlt,
  start,
  stop,     // a state diagram's [*]: a filled dot, and a ringed one
  fork,     // a state diagram's fork and join: a bar
  classBox  // a class diagram's class: its name over its attributes and its methods
};
enum class Stroke { solid, dotted, thick, invisible };
// The ends of a class diagram's relations: a hollow triangle (inheritance, realisation), a filled
// diamond (composition), a hollow one (aggregation).
enum class End { none, arrow, circle, cross, triangle, filledDiamond, hollowDiamond };

struct GraphNode {
  std::string id;
  std::vector<std::string> label;
  Shape shape = Shape::rectangle;
  std::string shapeStyle, textStyle;  // declarations of style attributes, already safe
  int cluster = -1;                   // the innermost subgraph it is in
  // A class's compartments: its annotation (<<interface>>), then its attributes and methods.
  std::string annotation;
  std::vector<std::string> attributes, methods;
};
struct GraphEdge {
  std::size_t from = 0, to = 0;
  Stroke stroke = Stroke::solid;
  End startEnd = End::none, endEnd = End::arrow;
  std::vector<std::string> label;  // empty: none
  int length = 1;                  // in layers, at least
  std::string style;
  std::string startText, endText;  // a class relation's cardinalities, written beside its ends
};
struct Cluster {
  std::string id;
  std::vector<std::string> title;
  int parent = -1;
};
enum class Direction { down, up, right, left };

struct Graph {
  Direction direction = Direction::down;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<Cluster> clusters;
};

// A direction word (TB, TD, BT, LR, RL); nullopt for anything else.
std::optional<Direction> directionWord(std::string_view word);

// The SVG of `graph`, with class "diagram-KIND" and `title`.
std::string drawGraph(const Graph& graph, std::string_view kind, std::string_view title);

// The title a diagram without one of its own gets: its kind and its first labels.
std::string describedTitle(std::string_view kind, const Graph& graph);

}  // namespace diagrams

}  // namespace tolvu
