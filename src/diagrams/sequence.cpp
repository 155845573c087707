#include "diagrams/svg.h"

namespace tolvu {

namespace diagrams {

Drawing drawSequence(const std::vector<SourceLine>&, std::string_view) { return {{}, "not yet"}; }

}  // namespace diagrams

}  // namespace tolvu
