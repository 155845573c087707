// The lines of a document held a window at a time: read at the end, dropped at the front.
#include <algorithm>
#include <cstring>

#include "markdown/renderer.h"

namespace MarkdownRenderer {

LineWindow::LineWindow(Source source, bool numbered, std::size_t expectedLines)
    : source_(std::move(source)), numbered_(numbered) {
  views_.reserve(expectedLines);
  if (numbered_) numbers_.reserve(expectedLines);
}

char16_t* LineWindow::lineRoom(std::size_t units) {
  if (text_ && capacity_ - used_ >= units) return text_.get() + used_;
  if (!text_) {
    capacity_ = std::max(2 * units, std::size_t{256});
    text_ = std::make_unique_for_overwrite<char16_t[]>(capacity_);
    return text_.get();
  }
  // The held lines move to the front of the buffer, or to a larger one when they would fill more
  // than half of it: either way at least half is free afterwards, so a unit is moved a bounded
  // number of times on average.
  const std::size_t held = used_ - start_;
  char16_t* const from = text_.get() + start_;
  char16_t* to = text_.get();
  std::unique_ptr<char16_t[]> larger;
  if (2 * (held + units) > capacity_) {
    capacity_ = std::max(2 * (held + units), std::size_t{256});
    larger = std::make_unique_for_overwrite<char16_t[]>(capacity_);
    to = larger.get();
  }
  if (held) std::memmove(to, from, held * sizeof(char16_t));
  // The views of dropped lines go with their text; the others follow theirs.
  forgetDropped();
  for (auto& view : views_) view = std::u16string_view(to + (view.data() - from), view.size());
  if (larger) text_ = std::move(larger);
  start_ = 0;
  used_ = held;
  return text_.get() + used_;
}

void LineWindow::endLine(std::size_t units) {
  views_.emplace_back(text_.get() + used_, units);
  if (numbered_) numbers_.push_back(static_cast<int>(read_));
  used_ += units;
  ++read_;
}

bool LineWindow::read() {
  if (ended_) return false;
  ended_ = !source_(*this);
  return true;
}

void LineWindow::drop(std::size_t count) {
  dropped_ = std::min(dropped_ + count, views_.size());
  start_ = dropped_ < views_.size() ? static_cast<std::size_t>(views_[dropped_].data() - text_.get()) : used_;
  // The views of dropped lines are erased once they are the larger part, whatever the text does.
  if (dropped_ >= 64 && 2 * dropped_ >= views_.size()) forgetDropped();
}

void LineWindow::forgetDropped() {
  views_.erase(views_.begin(), views_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  if (numbered_) numbers_.erase(numbers_.begin(), numbers_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  dropped_ = 0;
}

}  // namespace MarkdownRenderer
