#include "diagrams/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace tolvu {

namespace diagrams {

namespace {

constexpr double kMargin = 8;
constexpr int kOrderingSweeps = 8;
constexpr int kPlacementPasses = 8;

// The layered graph: the nodes, then one dummy vertex for each layer a long edge passes.
struct Layered {
  std::vector<int> layer;
  std::vector<Size> size;  // across the layers (width) and along them (height), top to bottom
  std::vector<int> cluster;
  std::vector<bool> dummy;
  std::vector<std::vector<std::size_t>> up, down;  // neighbours in earlier and later layers
  std::vector<std::vector<std::size_t>> layers;    // each layer's vertices in order
  std::vector<std::size_t> position;               // of each vertex in its layer
};

// Edges that close a cycle, found by depth-first search from each node in turn: reversing them
// leaves the graph acyclic.
std::vector<bool> edgesToReverse(std::size_t nodeCount, const std::vector<LayoutGraph::Edge>& edges) {
  std::vector<std::vector<std::size_t>> out(nodeCount);
  for (std::size_t e = 0; e < edges.size(); ++e)
    if (edges[e].from != edges[e].to) out[edges[e].from].push_back(e);
  std::vector<int> state(nodeCount, 0);  // 0 unseen, 1 on the path, 2 done
  std::vector<bool> reversed(edges.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next edge to try
  for (std::size_t root = 0; root < nodeCount; ++root) {
    if (state[root]) continue;
    state[root] = 1;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == out[node].size()) {
        state[node] = 2;
        stack.pop_back();
        continue;
      }
      const std::size_t e = out[node][next++];
      const std::size_t to = edges[e].to;
      if (state[to] == 1) {
        reversed[e] = true;
      } else if (state[to] == 0) {
        state[to] = 1;
        stack.push_back({to, 0});
      }
    }
  }
  return reversed;
}

// Longest-path layers, then each source moved down to just above its nearest successor.
std::vector<int> layersOf(std::size_t nodeCount, const std::vector<std::pair<std::size_t, std::size_t>>& arcs,
                          const std::vector<int>& minLength) {
  std::vector<std::vector<std::size_t>> out(nodeCount);
  std::vector<std::size_t> inDegree(nodeCount, 0);
  for (std::size_t a = 0; a < arcs.size(); ++a) {
    out[arcs[a].first].push_back(a);
    ++inDegree[arcs[a].second];
  }
  std::vector<int> layer(nodeCount, 0);
  std::vector<std::size_t> order;
  order.reserve(nodeCount);
  for (std::size_t v = 0; v < nodeCount; ++v)
    if (!inDegree[v]) order.push_back(v);
  std::vector<std::size_t> remaining = inDegree;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t v = order[k];
    for (const std::size_t a : out[v]) {
      const std::size_t w = arcs[a].second;
      layer[w] = std::max(layer[w], layer[v] + minLength[a]);
      if (--remaining[w] == 0) order.push_back(w);
    }
  }
  for (std::size_t k = order.size(); k-- > 0;) {
    const std::size_t v = order[k];
    if (inDegree[v] || out[v].empty()) continue;
    int lowest = std::numeric_limits<int>::max();
    for (const std::size_t a : out[v]) lowest = std::min(lowest, layer[arcs[a].second] - minLength[a]);
    layer[v] = std::max(layer[v], lowest);
  }
  const int top = nodeCount ? *std::min_element(layer.begin(), layer.end()) : 0;
  for (int& each : layer) each -= top;
  return layer;
}

// The number of crossings between layer `l` and the next, by counting inversions.
std::int64_t crossings(const Layered& g, std::size_t l) {
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  for (const std::size_t v : g.layers[l])
    for (const std::size_t w : g.down[v])
      if (g.layer[w] == g.layer[v] + 1) segments.push_back({g.position[v], g.position[w]});
  std::sort(segments.begin(), segments.end());
  const std::size_t width = g.layers[l + 1].size();
  std::vector<std::int64_t> tree(width + 1, 0);  // a Fenwick tree of the lower ends seen
  std::int64_t count = 0, seen = 0;
  for (const auto& [upper, lower] : segments) {
    std::int64_t atMost = 0;
    for (std::size_t i = lower + 1; i > 0; i -= i & (~i + 1)) atMost += tree[i];
    count += seen - atMost;
    for (std::size_t i = lower + 1; i <= width; i += i & (~i + 1)) ++tree[i];
    ++seen;
    (void)upper;
  }
  return count;
}

std::int64_t allCrossings(const Layered& g) {
  std::int64_t total = 0;
  for (std::size_t l = 0; l + 1 < g.layers.size(); ++l) total += crossings(g, l);
  return total;
}

void renumber(Layered& g, std::size_t l) {
  for (std::size_t k = 0; k < g.layers[l].size(); ++k) g.position[g.layers[l][k]] = k;
}

// Orders layer `l` by the mean position of each vertex's neighbours in `towards` (up or down),
// keeping a subgraph's members together; a vertex with no such neighbour keeps its place.
void orderLayer(Layered& g, std::size_t l, const std::vector<std::vector<std::size_t>>& towards) {
  auto& layer = g.layers[l];
  std::vector<double> key(layer.size());
  for (std::size_t k = 0; k < layer.size(); ++k) {
    const auto& neighbours = towards[layer[k]];
    if (neighbours.empty()) {
      key[k] = static_cast<double>(k);
      continue;
    }
    double sum = 0;
    for (const std::size_t w : neighbours) sum += static_cast<double>(g.position[w]);
    key[k] = sum / static_cast<double>(neighbours.size());
  }
  // Members of one subgraph sort together, at the mean key of its members.
  std::vector<std::pair<int, std::pair<double, std::size_t>>> clusterKeys;
  for (std::size_t k = 0; k < layer.size(); ++k)
    if (g.cluster[layer[k]] >= 0) clusterKeys.push_back({g.cluster[layer[k]], {key[k], 1}});
  if (!clusterKeys.empty()) {
    std::sort(clusterKeys.begin(), clusterKeys.end());
    std::vector<std::pair<int, double>> means;
    for (std::size_t k = 0; k < clusterKeys.size();) {
      std::size_t end = k;
      double sum = 0;
      while (end < clusterKeys.size() && clusterKeys[end].first == clusterKeys[k].first)
        sum += clusterKeys[end++].second.first;
      means.push_back({clusterKeys[k].first, sum / static_cast<double>(end - k)});
      k = end;
    }
    for (std::size_t k = 0; k < layer.size(); ++k) {
      if (g.cluster[layer[k]] < 0) continue;
      const auto found =
          std::lower_bound(means.begin(), means.end(), std::pair<int, double>(g.cluster[layer[k]], -1e300));
      key[k] = found->second;
    }
  }
  std::vector<std::size_t> indices(layer.size());
  std::iota(indices.begin(), indices.end(), 0);
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    if (key[a] != key[b]) return key[a] < key[b];
    return g.cluster[layer[a]] < g.cluster[layer[b]];
  });
  std::vector<std::size_t> sorted(layer.size());
  for (std::size_t k = 0; k < indices.size(); ++k) sorted[k] = layer[indices[k]];
  layer = std::move(sorted);
  renumber(g, l);
}

double separation(const Layered& g, std::size_t a, std::size_t b, const LayoutGraph& graph) {
  const double gap = g.dummy[a] || g.dummy[b] ? graph.nodeGap / 2 : graph.nodeGap;
  const double apart = g.cluster[a] != g.cluster[b] ? graph.clusterPadding : 0;
  return (g.size[a].width + g.size[b].width) / 2 + gap + apart;
}

// Places layer `l` as near as its order allows to the mean of each vertex's neighbours in
// `towards`: the mean of the placement packed from the left and the one packed from the right,
// each as near as it can be, which keeps every separation since both do.
void placeLayer(const Layered& g, std::size_t l, const std::vector<std::vector<std::size_t>>& towards,
                std::vector<double>& x, const LayoutGraph& graph) {
  const auto& layer = g.layers[l];
  const std::size_t n = layer.size();
  if (!n) return;
  std::vector<double> wanted(n), fromLeft(n), fromRight(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto& neighbours = towards[layer[k]];
    if (neighbours.empty()) {
      wanted[k] = x[layer[k]];
      continue;
    }
    double sum = 0;
    for (const std::size_t w : neighbours) sum += x[w];
    wanted[k] = sum / static_cast<double>(neighbours.size());
  }
  for (std::size_t k = 0; k < n; ++k)
    fromLeft[k] = k ? std::max(wanted[k], fromLeft[k - 1] + separation(g, layer[k - 1], layer[k], graph)) : wanted[k];
  for (std::size_t k = n; k-- > 0;)
    fromRight[k] =
        k + 1 < n ? std::min(wanted[k], fromRight[k + 1] - separation(g, layer[k], layer[k + 1], graph)) : wanted[k];
  for (std::size_t k = 0; k < n; ++k) x[layer[k]] = (fromLeft[k] + fromRight[k]) / 2;
}

}  // namespace

Layout layOut(const LayoutGraph& graph) {
  const std::size_t n = graph.nodes.size();
  const auto across = [&](Size s) { return graph.leftToRight ? Size{s.height, s.width} : s; };

  // Orient the edges down the layers, self-loops left out.
  const std::vector<bool> reversed = edgesToReverse(n, graph.edges);
  std::vector<std::pair<std::size_t, std::size_t>> arcs;
  std::vector<int> minLength;
  std::vector<std::size_t> arcOfEdge(graph.edges.size(), SIZE_MAX);
  for (std::size_t e = 0; e < graph.edges.size(); ++e) {
    const auto& edge = graph.edges[e];
    if (edge.from == edge.to) continue;
    arcOfEdge[e] = arcs.size();
    arcs.push_back(reversed[e] ? std::pair(edge.to, edge.from) : std::pair(edge.from, edge.to));
    minLength.push_back(std::max(1, edge.minLength + (edge.label.width > 0 ? 1 : 0)));
  }
  Layered g;
  g.layer = layersOf(n, arcs, minLength);
  for (const auto& node : graph.nodes) {
    g.size.push_back(across(node.size));
    g.cluster.push_back(node.cluster);
  }
  g.dummy.assign(n, false);
  g.up.resize(n);
  g.down.resize(n);

  // Bends: a dummy vertex in each layer an edge passes, unless there would be too many.
  std::size_t bends = 0;
  for (std::size_t a = 0; a < arcs.size(); ++a)
    bends += static_cast<std::size_t>(g.layer[arcs[a].second] - g.layer[arcs[a].first] - 1);
  const bool bent = bends <= std::max<std::size_t>(20000, 8 * n);
  std::vector<std::vector<std::size_t>> chain(arcs.size());  // each arc's vertices, top to bottom
  std::vector<std::size_t> labelVertex(graph.edges.size(), SIZE_MAX);
  for (std::size_t e = 0; e < graph.edges.size(); ++e) {
    const std::size_t a = arcOfEdge[e];
    if (a == SIZE_MAX) continue;
    const auto [from, to] = arcs[a];
    chain[a].push_back(from);
    const int first = g.layer[from], last = g.layer[to];
    if (bent) {
      const int middle = (first + last) / 2;
      for (int l = first + 1; l < last; ++l) {
        const std::size_t v = g.layer.size();
        g.layer.push_back(l);
        const bool carriesLabel = l == middle && graph.edges[e].label.width > 0;
        g.size.push_back(carriesLabel ? across(graph.edges[e].label) : Size{});
        if (carriesLabel) labelVertex[e] = v;
        // A bend belongs to a subgraph only when both ends do.
        g.cluster.push_back(g.cluster[from] == g.cluster[to] ? g.cluster[from] : -1);
        g.dummy.push_back(true);
        g.up.emplace_back();
        g.down.emplace_back();
        chain[a].push_back(v);
      }
    }
    chain[a].push_back(to);
    for (std::size_t k = 0; k + 1 < chain[a].size(); ++k) {
      g.down[chain[a][k]].push_back(chain[a][k + 1]);
      g.up[chain[a][k + 1]].push_back(chain[a][k]);
    }
  }
  const std::size_t vertexCount = g.layer.size();
  const int layerCount = vertexCount ? *std::max_element(g.layer.begin(), g.layer.end()) + 1 : 0;
  g.layers.resize(static_cast<std::size_t>(layerCount));
  // First order: nodes as declared, each bend after the vertex its edge leaves.
  for (std::size_t v = 0; v < vertexCount; ++v) g.layers[static_cast<std::size_t>(g.layer[v])].push_back(v);
  g.position.assign(vertexCount, 0);
  for (std::size_t l = 0; l < g.layers.size(); ++l) renumber(g, l);

  // Ordering: sweeps down and up by mean positions, keeping the order that crosses least.
  std::vector<std::vector<std::size_t>> best = g.layers;
  std::int64_t fewest = allCrossings(g);
  for (int sweep = 0; sweep < kOrderingSweeps && fewest > 0; ++sweep) {
    if (sweep % 2 == 0)
      for (std::size_t l = 1; l < g.layers.size(); ++l) orderLayer(g, l, g.up);
    else
      for (std::size_t l = g.layers.size(); l-- > 1;) orderLayer(g, l - 1, g.down);
    const std::int64_t now = allCrossings(g);
    if (now < fewest) {
      fewest = now;
      best = g.layers;
    }
  }
  g.layers = std::move(best);
  for (std::size_t l = 0; l < g.layers.size(); ++l) renumber(g, l);

  // Across: packed, then drawn towards the neighbours in passes down and up.
  std::vector<double> x(vertexCount, 0);
  for (const auto& layer : g.layers)
    for (std::size_t k = 1; k < layer.size(); ++k)
      x[layer[k]] = x[layer[k - 1]] + separation(g, layer[k - 1], layer[k], graph);
  for (int pass = 0; pass < kPlacementPasses; ++pass) {
    if (pass % 2 == 0)
      for (std::size_t l = 1; l < g.layers.size(); ++l) placeLayer(g, l, g.up, x, graph);
    else
      for (std::size_t l = g.layers.size(); l-- > 1;) placeLayer(g, l - 1, g.down, x, graph);
  }
  double left = std::numeric_limits<double>::max(), right = std::numeric_limits<double>::lowest();
  for (std::size_t v = 0; v < vertexCount; ++v) {
    left = std::min(left, x[v] - g.size[v].width / 2);
    right = std::max(right, x[v] + g.size[v].width / 2);
  }
  if (!vertexCount) left = right = 0;

  // Along: each layer as thick as its thickest vertex; a layer of bends alone is closer.
  std::vector<double> y(vertexCount, 0);
  double top = kMargin;
  for (std::size_t l = 0; l < g.layers.size(); ++l) {
    double thickness = 0;
    bool real = false;
    for (const std::size_t v : g.layers[l]) {
      thickness = std::max(thickness, g.size[v].height);
      real = real || !g.dummy[v];
    }
    bool nextReal = false;
    if (l + 1 < g.layers.size())
      for (const std::size_t v : g.layers[l + 1]) nextReal = nextReal || !g.dummy[v];
    for (const std::size_t v : g.layers[l]) y[v] = top + thickness / 2;
    top += thickness + (real && nextReal ? graph.layerGap : graph.layerGap / 2);
  }
  const double bottom = g.layers.empty() ? kMargin : top - graph.layerGap / 2;

  const auto place = [&](std::size_t v) {
    const Point p{x[v] - left + kMargin, y[v]};
    return graph.leftToRight ? Point{p.y, p.x} : p;
  };
  Layout layout;
  for (std::size_t v = 0; v < n; ++v) layout.centres.push_back(place(v));
  layout.edges.resize(graph.edges.size());
  layout.labels.resize(graph.edges.size());
  for (std::size_t e = 0; e < graph.edges.size(); ++e) {
    auto& points = layout.edges[e];
    const std::size_t a = arcOfEdge[e];
    if (a == SIZE_MAX) {
      points = {layout.centres[graph.edges[e].from], layout.centres[graph.edges[e].to]};
    } else {
      for (const std::size_t v : chain[a]) points.push_back(place(v));
      if (reversed[e]) std::reverse(points.begin(), points.end());
    }
    if (labelVertex[e] != SIZE_MAX) {
      layout.labels[e] = place(labelVertex[e]);
    } else {
      const std::size_t middle = (points.size() - 1) / 2;
      layout.labels[e] = {(points[middle].x + points[middle + 1].x) / 2, (points[middle].y + points[middle + 1].y) / 2};
    }
  }
  const Size extent{right - left + 2 * kMargin, bottom + kMargin};
  layout.size = graph.leftToRight ? Size{extent.height, extent.width} : extent;
  return layout;
}

}  // namespace diagrams

}  // namespace tolvu
