// The static `tolvu` program leaves the GitHub dialect out: a run that asks for it is handed to
// tolvu-github before it starts (main.cpp). This stands in for the dialect's renderer when that
// program could not be run.
#include <stdexcept>

#include "gfm/render.h"

namespace tolvu::gfm {

std::string renderBody(std::string_view, RenderOptions) {
  throw std::runtime_error("the GitHub dialect needs the program tolvu-github, which is not beside this one");
}

}  // namespace tolvu::gfm
