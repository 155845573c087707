#pragma once
// Whether a render typesets its maths as MathML, and the page's macro table while it does.
#include <memory>
#include <string_view>

#include "maths/tex_to_mathml.h"

namespace tolvu {

namespace maths {

// While one is alive on a thread with `on`, maths written there is typeset (`mathmlOrSource`), the
// commands its formulas define kept for the formulas after them; otherwise its source is written
// for something else to typeset. Inline, so that a page without it never reaches the converter.
class Scope {
 public:
  explicit Scope(bool on) : previous_(active_), table_(on ? std::make_unique<MacroTable>() : nullptr) {
    active_ = table_.get();
  }
  ~Scope() { active_ = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  static bool active() { return active_ != nullptr; }
  static MacroTable* macros() { return active_; }

 private:
  static inline thread_local MacroTable* active_ = nullptr;
  MacroTable* previous_;
  std::unique_ptr<MacroTable> table_;
};

// The page's rules for typeset maths: a maths font stack, alignment of its tables, the look of
// unknown commands and unreadable formulas, readable in light, dark and print.
std::string_view stylesheet();

}  // namespace maths

}  // namespace tolvu
