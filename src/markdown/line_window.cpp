// The lines of a document held a window at a time: read at the end, dropped at the front.
#include <algorithm>

#include "markdown/renderer.h"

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
  chunk.linesEnd = ++read_;
}

bool LineWindow::read() {
  if (ended_) return false;
  ended_ = !source_(*this);
  return true;
}

void LineWindow::drop(std::size_t count) {
  count = std::min(count, views_.size() - dropped_);
  for (std::size_t k = dropped_; k < dropped_ + count; ++k) units_ -= views_[k].size();
  dropped_ += count;
  // The chunks whose lines are all dropped go, but the last: the next line is written there.
  while (chunks_.size() > 1 && chunks_.front().linesEnd <= first()) chunks_.pop_front();
  // The views of dropped lines are erased once they are the larger part.
  if (dropped_ >= 64 && 2 * dropped_ >= views_.size()) forgetDropped();
}

void LineWindow::forgetDropped() {
  views_.erase(views_.begin(), views_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  if (numbered_) numbers_.erase(numbers_.begin(), numbers_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  dropped_ = 0;
}

}  // namespace MarkdownRenderer
