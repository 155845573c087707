// Mermaid diagrams drawn as SVG: every label shown, shapes apart, edges meeting their shapes, the
// flow in its direction, hostile text kept inert, and a source that cannot be drawn kept as code.
#include "diagrams/diagrams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "diagrams/svg.h"
#include "preview/pipeline.h"
#include "test_support.h"

using namespace tolvu;

namespace {

// An upright rectangle in the SVG's own units. x and y are the top left corner, and y grows
// downwards, so the bottom edge is y + h.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  double cx() const { return x + w / 2; }
  double cy() const { return y + h / 2; }
};

// Reads one numeric attribute from the first place it occurs, so a whole SVG gives the value
// nearest its start. The space before the name keeps "x" from matching inside "cx" or "rx". The
// closing quote must follow the digits, so "100%" is no match.
double attribute(const std::string& element, const std::string& name) {
  const std::regex pattern(" " + name + "=\"(-?[0-9.]+)\"");
  std::smatch match;
  // NAN compares false with everything, so a missing attribute fails the range checks of the
  // callers instead of passing as 0.
  if (!std::regex_search(element, match, pattern)) return NAN;
  return std::stod(match[1]);
}

// Collects each "x,y" pair in order of writing, from a points list or from path data: "M10,20
// L30,40" gives (10, 20) and (30, 40). Only numbers joined by a comma count, and the control
// points of a curve are returned like its end points.
std::vector<std::pair<double, double>> pointsOf(const std::string& text) {
  std::vector<std::pair<double, double>> points;
  const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
    points.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return points;
}

// The box of the first shape in each <g class="node">, in the order the nodes were declared.
std::vector<Box> nodeBoxes(const std::string& svg) {
  std::vector<Box> boxes;
  for (std::size_t at = svg.find("<g class=\"node\">"); at != std::string::npos;
       at = svg.find("<g class=\"node\">", at + 1)) {
    // The search starts one past the group's own "<", so the next "<" opens its first child. That
    // child has to be the shape; a label written before it would be measured instead.
    const std::size_t start = svg.find('<', at + 1), end = svg.find('>', start);
    const std::string shape = svg.substr(start, end - start + 1);
    Box box;
    if (shape.starts_with("<rect")) {
      box = {attribute(shape, "x"), attribute(shape, "y"), attribute(shape, "width"), attribute(shape, "height")};
    } else if (shape.starts_with("<circle")) {
      // A circle becomes the square around it: cx 50 and r 10 give x 40 and w 20.
      const double r = attribute(shape, "r");
      box = {attribute(shape, "cx") - r, attribute(shape, "cy") - r, 2 * r, 2 * r};
    } else {
      // The space in " d=" keeps the search from stopping at another attribute that ends in d,
      // such as id. If neither is there, substr throws on npos and the test fails.
      const std::size_t quote = shape.find(shape.starts_with("<polygon") ? "points=\"" : " d=\"");
      // The bounds start inverted, so the first point replaces all four. For a curved path the
      // control points count too, so the box may be larger than what is drawn but does not cut the
      // curve off.
      double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
      for (const auto& [px, py] : pointsOf(shape.substr(quote))) {
        minX = std::min(minX, px), maxX = std::max(maxX, px), minY = std::min(minY, py), maxY = std::max(maxY, py);
      }
      box = {minX, minY, maxX - minX, maxY - minY};
    }
    boxes.push_back(box);
  }
  return boxes;
}

// Returns what each text element shows, one string each, with the lines of a label joined by "\n".
// Entities stay escaped, so callers compare with "&lt;" and not with "<".
std::vector<std::string> texts(const std::string& svg) {
  std::vector<std::string> found;
  const std::regex element("<text[^>]*>(.*?)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it) {
    std::string inner = (*it)[1];
    // The seam between two tspans has to become a line break before the next step strips all tags;
    // the other way round, "one" and "two" would run together as "onetwo".
    inner = std::regex_replace(inner, std::regex("</tspan><tspan[^>]*>"), "\n");
    inner = std::regex_replace(inner, std::regex("<[^>]*>"), "");
    found.push_back(inner);
  }
  return found;
}

// Boxes that touch, or that share up to half a pixel on either axis, do not count as overlapping.
// With a from 0 to 10 and b starting at 9.6, the test is 9.6 < 9.5, so they are apart.
bool overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.w - 0.5 && b.x < a.x + a.w - 0.5 && a.y < b.y + b.h - 0.5 && b.y < a.y + a.h - 0.5;
}

// Whether (x, y) is on the box's outline, within `slack` pixels.
bool onOutline(const Box& box, double x, double y, double slack = 1.5) {
  // The outline is a band: inside the box grown by slack, but not inside the box shrunk by it. For
  // a box 100 wide and 40 high at the origin, (50, 41) is on the outline, while (50, 20) is deep
  // inside. It knows only the bounding box, so it suits rectangular nodes.
  const bool inside = x > box.x - slack && x < box.x + box.w + slack && y > box.y - slack && y < box.y + box.h + slack;
  const bool deepInside =
      x > box.x + slack && x < box.x + box.w - slack && y > box.y + slack && y < box.y + box.h - slack;
  return inside && !deepInside;
}

// Draws a source that is expected to be drawable. The check is an EXPECT because a gtest ASSERT
// cannot be used in a function that returns a value; after a failure the caller goes on with
// whatever SVG there is.
std::string drawn(std::string_view source) {
  const diagrams::Drawing drawing = diagrams::draw(source);
  EXPECT_EQ(drawing.problem, "") << source;
  return drawing.svg;
}

// Each case gives a source and the labels a reader should see, in plain form: a br tag is a line
// break, and other tags in a label are plain text. The drawing is then read back to find the
// labels and to measure the nodes.
TEST(Diagrams, FlowchartsShowEveryLabelWithShapesApart) {
  struct Case {
    std::string_view source;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"graph TD\n  A[Start] --> B{Is it ok?}\n  B -- Yes --> C[Do the thing]\n  B -->|No| D((Stop))\n  C --> A",
       {"Start", "Is it ok?", "Do the thing", "Stop", "Yes", "No"}},
      {"flowchart LR\n  a([stadium]) --- b[[subroutine]] -.-> c{{hexagon}} ==> d>flag]\n  d --o e[/lean/] --x "
       "f[\\back\\]"
       "\n  f <--> g[/trap\\] -. dotted .-> h[\\trap alt/]\n  h == thick ==> i(((double)))",
       {"stadium", "subroutine", "hexagon", "flag", "lean", "back", "trap", "trap alt", "double", "dotted", "thick"}},
      {"graph BT\n  x & y --> z\n  z --> w[\"a <b>quoted</b> label\"]", {"x", "y", "z", "a <b>quoted</b> label"}},
      {"flowchart RL; p1 --> p2; p2 --> p3;", {"p1", "p2", "p3"}},
      {"graph TD\n  A[one<br>two<br/>three] --> B", {"one\ntwo\nthree", "B"}},
      {"flowchart TB\n  subgraph one [First]\n    a1 --> a2\n  end\n  subgraph two\n    b1 --> b2\n  end\n  a2 --> b1\n"
       "  c --> a1",
       {"First", "two", "a1", "a2", "b1", "b2", "c"}},
      {"graph TD\n  A --> A\n  A -->|again| A\n  A --> B", {"A", "again", "B"}},
  };
  for (const Case& each : cases) {
    const std::string svg = drawn(each.source);
    ASSERT_FALSE(svg.empty()) << each.source;
    std::vector<std::string> shown = texts(svg);
    // The label is copied, not referenced, because it is escaped in place below.
    for (std::string label : each.labels) {
      // The text is written escaped.
      label = std::regex_replace(label, std::regex("&"), "&amp;");
      // The ampersand is replaced before this step. Done afterwards, it would turn the new "&lt;"
      // into "&amp;lt;", and no label with a bracket would be found.
      label = std::regex_replace(label, std::regex("<"), "&lt;");
      label = std::regex_replace(label, std::regex(">"), "&gt;");
      EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label << " in " << each.source;
    }
    const std::vector<Box> boxes = nodeBoxes(svg);
    // The first width and height in the SVG are taken as the size of the view. Each node must lie
    // within it, with 0.1 to spare for rounded coordinates.
    const double width = attribute(svg, "width"), height = attribute(svg, "height");
    for (std::size_t a = 0; a < boxes.size(); ++a) {
      EXPECT_GE(boxes[a].x, -0.1) << each.source;
      EXPECT_GE(boxes[a].y, -0.1) << each.source;
      EXPECT_LE(boxes[a].x + boxes[a].w, width + 0.1) << each.source;
      EXPECT_LE(boxes[a].y + boxes[a].h, height + 0.1) << each.source;
      // Starting at a + 1 compares each pair once and never a box with itself.
      for (std::size_t b = a + 1; b < boxes.size(); ++b)
        EXPECT_FALSE(overlap(boxes[a], boxes[b])) << a << " " << b << " in " << each.source;
    }
    EXPECT_NE(svg.find("<title>"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
  }
}

// Each direction names the axis it runs along and the sign of its progress. For RL, x falls from
// node to node, so the difference is multiplied by -1 and the same "greater than 10" check serves
// all five.
TEST(Diagrams, ChainsRunInTheirDirection) {
  for (const auto& [direction, axis, sign] : std::vector<std::tuple<std::string, char, int>>{
           {"LR", 'x', 1}, {"RL", 'x', -1}, {"TD", 'y', 1}, {"TB", 'y', 1}, {"BT", 'y', -1}}) {
    const std::string svg = drawn("graph " + direction + "\n  first --> second --> third --> fourth --> fifth");
    const std::vector<Box> boxes = nodeBoxes(svg);
    // This must stop the test on failure, since the loop reads boxes[k + 1] and takes the boxes to
    // be first to fifth in order.
    ASSERT_EQ(boxes.size(), 5u);
    for (std::size_t k = 0; k + 1 < boxes.size(); ++k) {
      const double a = axis == 'x' ? boxes[k].cx() : boxes[k].cy(),
                   b = axis == 'x' ? boxes[k + 1].cx() : boxes[k + 1].cy();
      EXPECT_GT(sign * (b - a), 10) << direction << " " << k;
      // Straight: the other axis does not move.
      const double c = axis == 'x' ? boxes[k].cy() : boxes[k].cx(),
                   d = axis == 'x' ? boxes[k + 1].cy() : boxes[k + 1].cx();
      EXPECT_NEAR(c, d, 1) << direction;
    }
  }
}

// Compares both ends of each edge with the boxes of the nodes it joins. The last edge, d to a,
// closes a cycle and so runs against the flow.
TEST(Diagrams, EdgesMeetTheirShapes) {
  const std::string svg =
      drawn("graph TD\n  a[alpha] --> b[beta]\n  a --> c[gamma]\n  b --> d[delta]\n  c --> d\n  a --> d\n  d --> a");
  const std::vector<Box> boxes = nodeBoxes(svg);
  // Indices into boxes for each edge, in source order. Nodes are numbered by first mention: a is
  // 0, b is 1, c is 2 and d is 3. A change to the source above needs the same change here.
  const std::pair<int, int> ends[] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 3}, {3, 0}};
  // Matches only a path directly followed by its arrowhead, so path and head belong to the same
  // edge. Capture 1 is the path data, capture 2 the points of the head.
  const std::regex edge("<path class=\"edge\" d=\"([^\"]*)\"/><polygon class=\"edge-head\" points=\"([^\"]*)\"/>");
  std::size_t k = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), edge); it != std::sregex_iterator(); ++it, ++k) {
    // Guards the index into ends when more edges are drawn than expected; the count after the loop
    // catches too few.
    ASSERT_LT(k, std::size(ends));
    const auto path = pointsOf((*it)[1]), head = pointsOf((*it)[2]);
    const Box& from = boxes[static_cast<std::size_t>(ends[k].first)];
    const Box& to = boxes[static_cast<std::size_t>(ends[k].second)];
    // The path is checked where it starts. The arrival is judged by the first point of the
    // arrowhead, its tip, and not by the last point of the path.
    EXPECT_TRUE(onOutline(from, path.front().first, path.front().second)) << "edge " << k << " leaves inside or apart";
    EXPECT_TRUE(onOutline(to, head.front().first, head.front().second)) << "edge " << k << " arrives inside or apart";
  }
  EXPECT_EQ(k, std::size(ends));
}

// The source tries to get markup and script in through a label, a style line, a class and a click
// line. The searches cover the whole SVG, so the words may not turn up in any part of it.
TEST(Diagrams, HostileTextStaysText) {
  const std::string svg = drawn(
      "graph TD\n  A[\"<script>alert(1)</script>\"] --> B[a & b \" c]\n"
      "  style A fill:red,stroke:url(javascript:1)}</style><script>x</script>\n"
      "  classDef evil fill:expression(alert(1)),color:#fff\n  class B evil\n  click A \"javascript:alert(1)\"");
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  // In the source this word stands only in the stroke's url and in the click line, so its absence
  // shows that neither reached the drawing.
  EXPECT_EQ(svg.find("javascript"), std::string::npos);
  EXPECT_EQ(svg.find("expression"), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(svg.find("a &amp; b &quot; c"), std::string::npos);
  // The colours that are colours stay.
  EXPECT_NE(svg.find("style=\"fill:red;\""), std::string::npos);
  // From the class, the fill that is no colour is dropped, while its color comes out as a fill,
  // the property that paints text in SVG.
  EXPECT_NE(svg.find("style=\"fill:#fff;\""), std::string::npos);
}

TEST(Diagrams, WhatCannotBeDrawnSaysWhy) {
  std::string huge = "graph LR\n";
  // The loop includes 5000, so it declares 5001 nodes, one more than the limit.
  for (int k = 0; k <= 5000; ++k) huge += "n" + std::to_string(k) + "\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "the diagram is empty"},
      {"%% only a comment", "the diagram is empty"},
      {"gantt\n  title A", "\"gantt\" diagrams are not drawn"},
      {"graph XY\n  a --> b", "line 1: unknown direction"},
      {"graph TD\n  a --> b\n  a -->", "line 3: cannot read \"a -->\""},
      {"graph TD\n  A[open --> B", "line 2: cannot read \"A[open --> B\""},
      {"graph TD\n  subgraph s\n  a --> b", "a subgraph has no end"},
      {"graph TD\n  end", "line 2: cannot read \"end\""},
      {"pie\n  \"a\" : -3", "line 2: a slice is \"label\" : a number not below 0"},
      {"pie\n  \"a\" : 0", "the pie chart has no slice above 0"},
      {"stateDiagram-v2\n  state A {\n  A --> B", "a composite state has no closing brace"},
      {huge, "more than 5000 nodes or 10000 edges"},
      {std::string(600 * 1024, 'a'), "the diagram is larger than 512 KiB"},
  };
  for (const auto& [source, problem] : cases) {
    const diagrams::Drawing drawing = diagrams::draw(source);
    // Only the first 80 characters are printed, as two of the sources are very large.
    EXPECT_EQ(drawing.problem, problem) << source.substr(0, 80);
    EXPECT_EQ(drawing.svg, "");
  }
}

// The values add up to 486, so Dogs have 386 / 486 = 79.4% and Cats 85 / 486 = 17.5%, just under
// the half (17.49), which are shown as 79% and 17%. The bracketed values go with showData.
TEST(Diagrams, PieSlicesShareTheCircle) {
  const std::string svg =
      drawn("pie showData\n  title Pets adopted\n  \"Dogs\" : 386\n  \"Cats\" : 85\n  \"Rats\" : 15");
  EXPECT_NE(svg.find("<title>Pets adopted</title>"), std::string::npos);
  const std::vector<std::string> shown = texts(svg);
  for (const std::string label : {"Pets adopted", "Dogs [386]", "Cats [85]", "Rats [15]", "79%", "17%"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label;
  EXPECT_EQ(countOf(svg, "<path class=\"pie-slice\""), 3u);
  // One slice alone is a whole circle, which one arc cannot draw.
  EXPECT_EQ(countOf(drawn("pie\n  \"all\" : 1"), "<circle class=\"pie-slice\""), 1u);
}

// A [*] is a start on the left of an arrow and an end on the right. Still and Crash both lead to
// the outer end and share it, which is why a single ring is expected.
TEST(Diagrams, StateDiagramsHaveStartsEndsAndComposites) {
  const std::string svg = drawn(
      "stateDiagram-v2\n  [*] --> Still\n  Still --> [*]\n  Still --> Moving : push\n  Moving --> Crash\n"
      "  state \"Broken down\" as Crash\n  state Moving {\n    [*] --> Slow\n    Slow --> Fast : faster\n  }\n"
      "  Crash --> [*]");
  const std::vector<std::string> shown = texts(svg);
  for (const std::string label : {"Still", "Moving", "push", "Broken down", "Slow", "Fast", "faster"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label;
  // A start for the diagram and one for the composite state (dots), and one end (a dot in a ring).
  EXPECT_EQ(countOf(svg, "<circle class=\"node-dot\""), 3u);
  EXPECT_EQ(countOf(svg, "<circle class=\"node-ring\""), 1u);
  EXPECT_EQ(countOf(svg, "<rect class=\"cluster\""), 1u);
}

// The text of each <text> with class `className`, and its y.
std::vector<std::pair<std::string, double>> textsOfClass(const std::string& svg, const std::string& className) {
  std::vector<std::pair<std::string, double>> found;
  // Relies on how the elements are written: class comes first with exactly this value, y comes
  // last, and the content holds no tags. A label split into tspans is therefore not found.
  const std::regex element("<text class=\"" + className + "\"[^>]* y=\"(-?[0-9.]+)\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element); it != std::sregex_iterator(); ++it)
    found.push_back({(*it)[2], std::stod((*it)[1])});
  return found;
}

// One source with nine messages that use different arrows, inside and between boxes. The messages
// are named by their position, so their order and spacing can be read back from the labels' y.
TEST(Diagrams, SequenceMessagesRunDownInOrder) {
  const std::string svg = drawn(
      "sequenceDiagram\n  autonumber\n  participant A as Alice\n  actor B as Bob\n  A->>+B: first\n  B-->>-A: second\n"
      "  loop Every minute\n    A-)B: third\n    B--xA: fourth\n  end\n  alt sick\n    B->>B: fifth\n  else well\n"
      "    B->A: sixth\n  end\n  Note right of B: a note\n  Note over A,B: across\n  par one\n    A-->B: seventh\n"
      "  and two\n    A<<->>B: eighth\n  end\n  opt maybe\n    activate A\n    A->>B: ninth\n    deactivate A\n  end");
  const auto messages = textsOfClass(svg, "message-label");
  const std::vector<std::string> order{"first", "second",  "third",  "fourth", "fifth",
                                       "sixth", "seventh", "eighth", "ninth"};
  ASSERT_EQ(messages.size(), order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    EXPECT_EQ(messages[k].first, order[k]);
    if (k) {
      // Each label must sit more than 10 below the one before, also where a box begins or ends in
      // between and after the message B sends to itself.
      EXPECT_GT(messages[k].second, messages[k - 1].second + 10) << order[k];
    }
  }
  // Autonumber counts the messages; participants head and foot their lifelines.
  const auto numbers = textsOfClass(svg, "sequence-number-text");
  ASSERT_EQ(numbers.size(), 9u);
  EXPECT_EQ(numbers.back().first, "9");
  EXPECT_EQ(countOf(svg, ">Alice</text>"), 2u);
  EXPECT_EQ(countOf(svg, ">Bob</text>"), 2u);
  EXPECT_EQ(countOf(svg, "class=\"lifeline\""), 2u);
  // B from "+" to "-", A from activate to deactivate.
  EXPECT_EQ(countOf(svg, "<rect class=\"activation\""), 2u);
  for (const std::string label : {"loop", "alt", "par", "opt", "[Every minute]", "[sick]", "[well]", "[one]", "[two]"})
    EXPECT_NE(svg.find(">" + label + "</text>"), std::string::npos) << label;
  EXPECT_EQ(countOf(svg, "<rect class=\"note\""), 2u);
  // One divider comes from "else" and one from "and".
  EXPECT_EQ(countOf(svg, "<path class=\"block-divider\""), 2u);
  // The dotted messages are the second (-->>), the fourth (--x) and the seventh (-->). The fourth
  // is also the one with a cross, and the open head belongs to the third (-)).
  EXPECT_EQ(countOf(svg, "message-dotted"), 3u);
  EXPECT_EQ(countOf(svg, "message-cross"), 1u);
  EXPECT_EQ(countOf(svg, "message-open"), 1u);
  // Every box stays in view.
  const double width = attribute(svg, "width");
  // The pattern lets x be negative so that a box sticking out on the left is matched and then
  // fails the check below, instead of being passed over.
  const std::regex rect("<rect class=\"(block|note|actor)\" x=\"(-?[0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
    EXPECT_GE(std::stod((*it)[2]), 0) << (*it)[0];
    EXPECT_LE(std::stod((*it)[2]) + std::stod((*it)[3]), width) << (*it)[0];
  }
}

// Only the gap between A and B has to hold the long label. The gap between B and C must stay
// smaller, so columns are spaced pair by pair and not all at the widest.
TEST(Diagrams, SequenceColumnsMakeRoomForTheirLabels) {
  const std::string label(60, 'w');
  const std::string svg = drawn("sequenceDiagram\n  A->>B: " + label + "\n  B->>C: short");
  // A lifeline's path starts at "M x,", and that x is the middle of its column. The matches come
  // in the order A, B, C.
  const std::regex lifeline("<path class=\"lifeline\" d=\"M(-?[0-9.]+),");
  std::vector<double> x;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), lifeline); it != std::sregex_iterator(); ++it)
    x.push_back(std::stod((*it)[1]));
  ASSERT_EQ(x.size(), 3u);
  // Measured with the library's own textWidth, so the check follows its idea of a character's
  // width and not a fixed number.
  EXPECT_GE(x[1] - x[0], diagrams::textWidth(label));
  EXPECT_LT(x[2] - x[1], x[1] - x[0]);
}

// A box left open is known only at the end and has no line number; the faults tied to a line of
// the source name it.
TEST(Diagrams, SequenceFaults) {
  const std::pair<std::string, std::string> cases[] = {
      {"sequenceDiagram\n  A->>B: hi\n  end", "line 3: \"end\" without a box to end"},
      {"sequenceDiagram\n  loop forever\n  A->>B: hi", "a box has no \"end\""},
      {"sequenceDiagram\n  A=>B: hi", "line 2: cannot read \"A=>B: hi\""},
      {"sequenceDiagram\n  else x", "line 2: \"else\" outside a box"},
      {"sequenceDiagram\n  Note under A: x", "line 2: a note is left of, right of or over its participants"},
      {"sequenceDiagram", "the sequence diagram has no participants"},
  };
  for (const auto& [source, problem] : cases) EXPECT_EQ(diagrams::draw(source).problem, problem) << source;
}

TEST(Diagrams, ClassDiagramsShowMembersAndRelations) {
  const std::string svg = drawn(
      "classDiagram\n  class Animal {\n    <<abstract>>\n    +String name\n    +makeSound() void\n  }\n"
      "  class Duck { +swim(); +quack() String }\n  Animal <|-- Duck : is a\n  Animal \"1\" *-- \"4\" Leg : has\n"
      "  Zoo o-- \"many\" Animal\n  Duck ..> Pond\n  Pond ..|> Water\n  Animal : +eat(food) bool\n  Zoo --> List~T~");
  const std::vector<std::string> shown = texts(svg);
  for (const std::string label :
       {"«abstract»", "Animal", "+String name", "+makeSound() void", "+eat(food) bool", "Duck", "+swim()",
        "+quack() String", "is a", "has", "1", "4", "many", "Leg", "Zoo", "Pond", "Water", "List&lt;T&gt;"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label;
  // Attributes above the methods, in the class's box.
  EXPECT_LT(svg.find(">+String name<"), svg.find(">+makeSound() void<"));
  // The eat method is added by a separate line after the class body, and still has to land behind
  // the methods given there.
  EXPECT_LT(svg.find(">+makeSound() void<"), svg.find(">+eat(food) bool<"));
  // Inheritance and realisation as hollow triangles, composition filled, aggregation hollow.
  EXPECT_EQ(countOf(svg, "<polygon class=\"edge-hollow\""), 3u);
  // The two dotted relations are Duck ..> Pond and Pond ..|> Water.
  EXPECT_EQ(countOf(svg, "edge-dotted"), 2u);
  const std::vector<Box> boxes = nodeBoxes(svg);
  // The classes are Animal, Duck, Leg, Zoo, Pond, Water and List<T>. Those without a body of their
  // own come into being through a relation.
  ASSERT_EQ(boxes.size(), 7u);
  for (std::size_t a = 0; a < boxes.size(); ++a)
    for (std::size_t b = a + 1; b < boxes.size(); ++b) EXPECT_FALSE(overlap(boxes[a], boxes[b])) << a << " " << b;
  EXPECT_EQ(diagrams::draw("classDiagram\n  class A {\n  +x").problem, "a class has no closing brace");
  EXPECT_EQ(diagrams::draw("classDiagram\n  A \"1 -- B").problem, "line 2: cannot read \"A \"1 -- B\"");
}

// ---- In pages ----

constexpr std::string_view kDocument = "# Flow\n\n```mermaid\ngraph LR\n  a --> b\n```\n";

TEST(Diagrams, EachDialectDrawsAsAsked) {
  // The dialects differ when nothing is asked for: tolvu's keeps the source as code, GitHub's
  // draws. The other two options turn each default round.
  const RenderOptions tolvuDefault, tolvuSvg{.diagrams = DiagramOutput::svg}, githubDefault{.dialect = Dialect::github},
      githubSource{.dialect = Dialect::github, .diagrams = DiagramOutput::source};
  const auto page = [](RenderOptions options) { return renderPage(std::string(kDocument), "x.md", options); };
  EXPECT_EQ(page(tolvuDefault), renderPage(std::string(kDocument), "x.md"));
  EXPECT_EQ(countOf(page(tolvuDefault), "<svg xmlns"), 0u);
  EXPECT_NE(page(tolvuDefault).find("<pre><code class=\"language-mermaid\">graph LR"), std::string::npos);
  for (const RenderOptions& drawing : {tolvuSvg, githubDefault}) {
    const std::string html = page(drawing);
    EXPECT_EQ(countOf(html, "<figure class=\"diagram-figure\"><svg xmlns"), 1u);
    // This comment opens the diagram rules in the page's stylesheet, so counting it tells whether
    // the rules are there and are written once.
    EXPECT_EQ(countOf(html, "/* Diagrams:"), 1u);
    EXPECT_EQ(html.find("language-mermaid"), std::string::npos);
  }
  EXPECT_EQ(countOf(page(githubSource), "<svg xmlns"), 0u);
  EXPECT_EQ(countOf(page(githubSource), "/* Diagrams:"), 0u);
  // A GitHub page without a diagram carries none of their rules.
  EXPECT_EQ(renderPage("# Plain\n", "x.md", githubDefault).find("/* Diagrams:"), std::string::npos);
  // Body, page and stream agree in GitHub's dialect.
  std::string streamed;
  // With a sink, the page arrives in pieces that must add up to the returned one. The names "x"
  // and "x.md" differ here, so the two are equal only if that difference does not reach the page.
  renderPage(std::string(kDocument), "x", githubDefault, {}, [&](std::string_view piece) { streamed += piece; });
  EXPECT_EQ(streamed, renderPage(std::string(kDocument), "x.md", githubDefault));
}

TEST(Diagrams, AnUnreadableDiagramKeepsItsCodeAndANote) {
  const std::string source = "# Flow\n\n```mermaid\ngraph TD\n  a -->\n```\n";
  for (const Dialect dialect : allDialects) {
    const std::string html = renderPage(source, "x.md", {.dialect = dialect, .diagrams = DiagramOutput::svg});
    EXPECT_NE(html.find("<code class=\"language-mermaid\">graph TD\n  a --&gt;"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"diagram-note\">The diagram is shown as its source: line 2: cannot read "
                        "&quot;a --&gt;&quot;.</p>"),
              std::string::npos)
        << html;
  }
}

TEST(Diagrams, GithubRawHtmlCannotForgeADrawing) {
  // The document's own SVG is still the sanitiser's to drop; only the renderer's drawing stays.
  const std::string html = renderPage(
      "<svg><title>x</title><style>body{}</style></svg>\n\n```mermaid\ngraph TD\n  "
      "a[\"</svg><script>1</script>\"]\n```\n",
      "x.md", {.dialect = Dialect::github});
  // The document's own svg has no xmlns, and the label tries to close the drawing early, so
  // exactly one match means that only the renderer's drawing is left, whole.
  EXPECT_EQ(countOf(html, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"diagram"), 1u);
  EXPECT_EQ(html.find("<script>1"), std::string::npos);
  EXPECT_EQ(html.find("<style>body{}"), std::string::npos);
}

TEST(PathologicalDiagrams, LargeGraphsStayBounded) {
  // At the limits: a long chain with edges back across it, and a dense graph of many layers.
  std::string chain = "graph TD\n";
  // Makes n0 to n1999 with 1999 edges, one layer for each node if the chain is laid out straight.
  for (int k = 1; k < 2000; ++k) chain += "n" + std::to_string(k - 1) + " --> n" + std::to_string(k) + "\n";
  // Adds 200 long edges, first n1999 to n0, then n1989 to n10. Up to k = 990 they run backwards;
  // from k = 1000 on, as with n999 to n1000, they run forwards.
  for (int k = 0; k < 2000; k += 10) chain += "n" + std::to_string(1999 - k) + " --> n" + std::to_string(k) + "\n";
  EXPECT_EQ(diagrams::draw(chain).problem, "");
  std::string dense = "graph LR\n";
  // 9000 edges over 4000 nodes stay below both limits. The pair depends only on k % 4000, so edges
  // repeat, and k = 0 and k = 2000 join a node to itself. The largest product, 8999 × 7919, is
  // about 71 million and fits an int.
  for (int k = 0; k < 9000; ++k)
    dense += "v" + std::to_string(k % 4000) + " --> v" + std::to_string((k * 7919) % 4000) + "\n";
  EXPECT_EQ(diagrams::draw(dense).problem, "");
}

}  // namespace
