#include "app/src/context.h"

#include <gtest/gtest.h>

#include <string>

namespace drawlyne::context {
namespace {

// The rules a session-bus name and an application id follow: two or more
// elements of [A-Za-z0-9_-], none empty or starting with a digit.
bool valid_application_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  int elements = 0;
  size_t start = 0;
  while (start <= id.size()) {
    size_t dot = id.find('.', start);
    if (dot == std::string_view::npos) dot = id.size();
    std::string_view e = id.substr(start, dot - start);
    if (e.empty() || (e[0] >= '0' && e[0] <= '9')) return false;
    for (char c : e) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    ++elements;
    start = dot + 1;
  }
  return elements >= 2;
}

TEST(Context, Identity) {
  EXPECT_EQ(kProductName, "Drawlyne");
  EXPECT_EQ(kVersion, "1.0.8");
  EXPECT_EQ(kDescription, "Drawlyne - preset-first folder automation");
  EXPECT_TRUE(valid_application_id(kBundleId)) << kBundleId;
  EXPECT_TRUE(kBundleId.ends_with(".Drawlyne"));
  EXPECT_FALSE(valid_application_id("Drawlyne"));
  EXPECT_FALSE(valid_application_id("app.1drawlyne"));
  EXPECT_EQ(kMainWidth, 800);
  EXPECT_EQ(kMainHeight, 600);
  EXPECT_EQ(kMainMinWidth, 720);
  EXPECT_EQ(kMainMinHeight, 520);
}

TEST(Context, TheDefaultIconIsAForkOfTwoArrowsInTheAccentColour) {
  auto px = default_icon();
  ASSERT_EQ(px.size(), 4096u);
  auto at = [&](int x, int y) { return &px[static_cast<size_t>(y * 32 + x) * 4]; };
  int opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = at(x, y);
      if (p[3] == 0) continue;
      ++opaque;
      EXPECT_EQ(p[0], 0x2C);
      EXPECT_EQ(p[1], 0x4A);
      EXPECT_EQ(p[2], 0x6E);
      EXPECT_EQ(p[3], at(31 - x, y)[3]) << "mirror image at " << x << "," << y;
    }
  }
  EXPECT_GT(opaque, 100);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 31}, {3, 8}}) {
    EXPECT_EQ(at(x, y)[3], 0) << "transparent ground at " << x << "," << y;
  }
  // A stem down the middle at the top, two arrow heads low on either side.
  EXPECT_EQ(at(15, 6)[3], 255);
  EXPECT_EQ(at(16, 6)[3], 255);
  EXPECT_EQ(at(6, 26)[3], 255);
  EXPECT_EQ(at(25, 26)[3], 255);
  EXPECT_EQ(at(16, 26)[3], 0) << "the two arrows part";
}

}  // namespace
}  // namespace drawlyne::context
