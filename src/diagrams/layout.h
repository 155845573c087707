#pragma once
// A layered ("Sugiyama") layout of a directed graph, for flowcharts and state diagrams: nodes in
// layers along the flow, ordered across it to cross few edges, edges bent through the layers they
// pass. Linear in the graph's size but for a few sorts, and bounded: edges across many layers get
// no bends past a total, and run straight instead.
#include <cstddef>
#include <vector>

#include "diagrams/svg.h"

namespace tolvu {

namespace diagrams {

struct LayoutGraph {
  struct Node {
    Size size;
    int cluster = -1;  // the innermost subgraph it is in, or -1
  };
  struct Edge {
    std::size_t from = 0, to = 0;
    int minLength = 1;  // in layers
    Size label;         // empty: no label
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  bool leftToRight = false;   // layers run across the page rather than down it
  double nodeGap = 30;        // between the nodes of a layer
  double layerGap = 50;       // between layers
  double clusterPadding = 0;  // extra room between the nodes of different subgraphs
};

struct Layout {
  std::vector<Point> centres;             // of each node
  std::vector<std::vector<Point>> edges;  // each from its source's centre to its target's, through its bends
  std::vector<Point> labels;              // the centre of each edge's label
  Size size;                              // of everything, from (0, 0)
};

Layout layOut(const LayoutGraph& graph);

}  // namespace diagrams

}  // namespace tolvu
