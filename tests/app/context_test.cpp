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

// The shape in the accent colour, edged with a light rim: every drawn pixel
// is the accent, the rim's white or a blend of the two where they meet.
TEST(Context, TheDefaultIconIsAForkOfTwoArrowsInTheAccentColourWithALightRim) {
  auto px = default_icon();
  ASSERT_EQ(px.size(), 4096u);
  auto at = [&](int x, int y) { return &px[static_cast<size_t>(y * 32 + x) * 4]; };
  const int accent[] = {0x2C, 0x4A, 0x6E};
  auto is_accent = [&](const uint8_t* p) { return p[0] == accent[0] && p[1] == accent[1] && p[2] == accent[2]; };
  auto is_rim = [](const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; };
  int drawn = 0;
  int shape = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = at(x, y);
      if (p[3] == 0) continue;
      ++drawn;
      shape += is_accent(p) && p[3] == 255;
      // On the line from the accent to white: the same share of the way in every channel.
      double share = (p[0] - accent[0]) / double(255 - accent[0]);
      for (int c = 1; c < 3; ++c) EXPECT_NEAR((p[c] - accent[c]) / double(255 - accent[c]), share, 0.02) << x << "," << y;
      EXPECT_EQ(p[3], at(31 - x, y)[3]) << "mirror image at " << x << "," << y;
    }
  }
  EXPECT_GT(shape, 100);
  EXPECT_GT(drawn, shape + 100) << "the rim";
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 31}, {3, 8}}) {
    EXPECT_EQ(at(x, y)[3], 0) << "transparent ground at " << x << "," << y;
  }
  // A stem down the middle at the top, two arrow heads low on either side,
  // each edged in white.
  for (auto [x, y] : {std::pair{15, 6}, {16, 6}, {6, 26}, {25, 26}}) {
    EXPECT_TRUE(is_accent(at(x, y)) && at(x, y)[3] == 255) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{13, 6}, {18, 6}}) EXPECT_TRUE(is_rim(at(x, y)) && at(x, y)[3] == 255) << x << "," << y;
  EXPECT_EQ(at(16, 26)[3], 0) << "the two arrows part";
}

}  // namespace
}  // namespace drawlyne::context
