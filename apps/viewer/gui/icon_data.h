#pragma once
// The icon PNGs compiled into the program (generated from gui/icons/*.png at build time).

#include <span>
#include <string_view>
#include <vector>

namespace quonvel::viewer::gui {

struct IconSource {
  std::string_view name;
  std::span<const unsigned char> png;
};

// In the order of the set: the two toggles, then the nine file-manager operations.
const std::vector<IconSource>& embedded_icons();

}  // namespace quonvel::viewer::gui
