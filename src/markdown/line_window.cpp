// The lines of a document held a window at a time: read at the end, dropped at the front.
#include <algorithm>

#include "markdown/renderer.h"

namespace tolvu {

namespace MarkdownRenderer {
namespace {

// Units per chunk of text: lines are written into chunks this large, or as large as a longer line.
constexpr std::size_t kChunkUnits = std::size_t{1} << 15;

}  // namespace

LineWindow::LineWindow(Source source, bool numbered, std::size_t expectedLines)
    : source_(std::move(source)), numbered_(numbered) {
  views_.reserve(expectedLines);
  if (numbered_) numbers_.reserve(expectedLines);
}

char16_t* LineWindow::lineRoom(std::size_t units) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < units) {
    Chunk chunk;
    chunk.capacity = std::max(units, kChunkUnits);
    chunk.text = std::make_unique_for_overwrite<char16_t[]>(chunk.capacity);
    chunks_.push_back(std::move(chunk));
  }
  return chunks_.back().text.get() + chunks_.back().used;
}

void LineWindow::endLine(std::size_t units) {
  Chunk& chunk = chunks_.back();
  views_.emplace_back(chunk.text.get() + chunk.used, units);
  if (numbered_) numbers_.push_back(static_cast<int>(read_));
  chunk.used += units;
  units_ += units;
  if (units >= kLongLine) ++longLines_;
  chunk.linesEnd = ++read_;
}

bool LineWindow::read() {
  if (ended_) return false;
  ended_ = !source_(*this);
  return true;
}

void LineWindow::drop(std::size_t count) {
  count = std::min(count, views_.size() - dropped_);
  for (std::size_t k = dropped_; k < dropped_ + count; ++k) forget(views_[k]);
  dropped_ += count;
  // A fold before the first line held is behind the window now.
  while (!folds_.empty() && folds_.front().position <= dropped_) {
    foldedHeld_ -= folds_.front().count;
    folds_.pop_front();
  }
  // The chunks whose lines are all dropped go, but the last: the next line is written there.
  while (chunks_.size() > 1 && chunks_.front().linesEnd <= first()) chunks_.pop_front();
  // The views of dropped lines are erased once they are the larger part.
  if (dropped_ >= 64 && 2 * dropped_ >= views_.size()) forgetDropped();
}

void LineWindow::fold(std::size_t count) {
  count = std::min(count, views_.size() - dropped_);
  if (count == 0) return;
  for (std::size_t k = views_.size() - count; k < views_.size(); ++k) forget(views_[k]);
  views_.resize(views_.size() - count);
  if (numbered_) numbers_.resize(numbers_.size() - count);
  // The text of the lines stays in its chunk until the chunk goes.
  if (views_.size() == dropped_) return;  // nothing held stands before them: they are behind the window
  if (!folds_.empty() && folds_.back().position == views_.size()) folds_.back().count += count;
  else folds_.push_back({views_.size(), count});
  foldedHeld_ += count;
}

void LineWindow::forget(std::u16string_view line) {
  units_ -= line.size();
  if (line.size() >= kLongLine) --longLines_;
}

void LineWindow::forgetDropped() {
  views_.erase(views_.begin(), views_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  if (numbered_) numbers_.erase(numbers_.begin(), numbers_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  for (Fold& fold : folds_) fold.position -= dropped_;
  dropped_ = 0;
}

}  // namespace MarkdownRenderer

}  // namespace tolvu
