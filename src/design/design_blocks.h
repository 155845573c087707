#pragma once
// The designers' fenced blocks: each takes the block's body lines and returns its HTML.
#include <span>
#include <string>

namespace DesignBlocks {

std::u16string palette(std::span<const std::u16string> lines);
std::u16string contrast(std::span<const std::u16string> lines);
std::u16string scale(std::span<const std::u16string> lines);

}  // namespace DesignBlocks
