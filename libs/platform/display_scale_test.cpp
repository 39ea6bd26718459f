#include "platform/display_scale.h"

#include <gtest/gtest.h>

namespace quonvel::platform {
namespace {

TEST(DisplayScale, SettingsInTheOrderDesktopsReadThem) {
  struct Case {
    std::optional<std::string_view> gdk, dpi;
    double scale;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1.0},
      {std::nullopt, "96", 1.0},
      {std::nullopt, "144", 1.5},
      {std::nullopt, "192", 2.0},
      {std::nullopt, "120", 1.25},
      {std::nullopt, "110", 1.25},  // to the nearest quarter
      {std::nullopt, "72", 1.0},    // never below 1
      {std::nullopt, "960", 4.0},   // never above 4
      {std::nullopt, "abc", 1.0},
      {std::nullopt, "-192", 1.0},
      {"2", std::nullopt, 2.0},
      {"2", "96", 2.0},  // the explicit window scale wins
      {"1", "192", 1.0},
      {"", "192", 2.0},  // set but empty: not set
      {"x", "144", 1.5},
      {"0", "144", 1.5},
      {" 3 ", std::nullopt, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.gdk ? *c.gdk : "-") << " / " << (c.dpi ? *c.dpi : "-"));
    EXPECT_EQ(window_scale_from_settings(c.gdk, c.dpi), c.scale);
  }
}

TEST(DisplayScale, XftDpiFromTheResourceText) {
  EXPECT_EQ(xft_dpi_resource("Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n"), "192");
  EXPECT_EQ(xft_dpi_resource("Xft.dpi: 144"), "144");
  EXPECT_EQ(xft_dpi_resource("Xcursor.size:\t48\n"), std::nullopt);
  EXPECT_EQ(xft_dpi_resource("MyXft.dpi:\t192\n"), std::nullopt);
  EXPECT_EQ(xft_dpi_resource(""), std::nullopt);
}

}  // namespace
}  // namespace quonvel::platform
