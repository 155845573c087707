#pragma once
// Diagrams written as Mermaid source, drawn as inline SVG with no script: the source text in, the
// drawing or the reason it cannot be read out. Flowcharts, sequence, state and class diagrams, and
// pie charts; colours come from the page's scheme through the classes of `stylesheet()`.
#include <string>
#include <string_view>

namespace tolvu {

namespace diagrams {

// Exactly one of the two is set: the <svg> element, or why the source could not be drawn (one
// line, to be shown beside the source).
struct Drawing {
  std::string svg;
  std::string problem;
};

// The drawing of one diagram's source (UTF-8, lines ended by LF). Never throws; text beyond the
// limits (bytes, nodes, edges, messages) is a problem, not a slow drawing.
Drawing draw(std::string_view source);

// The rules that colour and set the diagrams' classes in the light, dark and print schemes; a
// page carries them only when it has a diagram.
std::string_view stylesheet();

// The HTML that stands for a "mermaid" fence: the drawing in a figure; or `codeBlock` (the fence
// as code) followed by a one-line note of the problem.
std::string blockHtml(std::string_view source, std::string_view codeBlock);

// While one is alive on a thread with `on`, "mermaid" fences rendered there are drawn; `drew()`
// says whether one was, so that the page can carry the stylesheet.
class Scope {
 public:
  explicit Scope(bool on) : previous_(active_), previousDrew_(drew_) {
    active_ = on;
    drew_ = false;
  }
  ~Scope() {
    active_ = previous_;
    drew_ = previousDrew_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  static bool active() { return active_; }
  static bool drew() { return drew_; }
  static void markDrawn() { drew_ = true; }

 private:
  static inline thread_local bool active_ = false;
  static inline thread_local bool drew_ = false;
  bool previous_, previousDrew_;
};

}  // namespace diagrams

}  // namespace tolvu
