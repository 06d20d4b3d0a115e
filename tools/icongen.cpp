// Draws the default window icon: a single stem that forks into two arrows,
// pointing down to the left and down to the right, in the accent colour
// #2C4A6E on a transparent ground. A thin light rim round the shape keeps
// the dark drawing visible on a dark panel; on a light one the rim melts into
// the panel. The shape is described once in a 32-unit square and rendered at
// every size, so the bundle icons and the window icon are the same drawing.
//
//   drawlyne-icongen <out.cpp> <icons dir>
//
// Writes the 32 x 32 RGBA pixels as a C++ source, and 32x32.png,
// 128x128.png and 128x128@2x.png into the icons folder.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Point {
  double x, y;
};

constexpr std::array<uint8_t, 3> kAccent = {0x2C, 0x4A, 0x6E};
constexpr std::array<uint8_t, 3> kRim = {0xFF, 0xFF, 0xFF};
constexpr double kStroke = 3.4;  // line width in units of the 32-unit square
constexpr double kRimWidth = 1.5;  // in the same units, outside the shape

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
Point unit(Point a) { return mul(a, 1 / std::sqrt(dot(a, a))); }

double segment_distance(Point p, Point a, Point b) {
  Point ab = sub(b, a);
  double t = std::clamp(dot(sub(p, a), ab) / dot(ab, ab), 0.0, 1.0);
  Point d = sub(p, add(a, mul(ab, t)));
  return std::sqrt(dot(d, d));
}

bool in_triangle(Point p, Point a, Point b, Point c) {
  double d1 = cross(sub(b, a), sub(p, a));
  double d2 = cross(sub(c, b), sub(p, b));
  double d3 = cross(sub(a, c), sub(p, c));
  bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// How far the point lies outside the triangle (0 inside it).
double triangle_distance(Point p, Point a, Point b, Point c) {
  if (in_triangle(p, a, b, c)) return 0;
  return std::min({segment_distance(p, a, b), segment_distance(p, b, c), segment_distance(p, c, a)});
}

struct Shape {
  std::vector<std::pair<Point, Point>> strokes;
  std::vector<std::array<Point, 3>> heads;
};

Shape drawing() {
  Shape s;
  Point top{16, 3.2};  // low enough for the rim of the stem's round end
  Point fork{16, 13.5};
  s.strokes.push_back({top, fork});
  for (double side : {-1.0, 1.0}) {
    Point tip{16 + side * 11.5, 29.5};
    Point dir = unit(sub(tip, fork));
    Point normal{-dir.y, dir.x};
    Point base = sub(tip, mul(dir, 8.0));
    s.strokes.push_back({fork, add(base, mul(dir, 1.0))});
    s.heads.push_back({tip, add(base, mul(normal, 5.0)), sub(base, mul(normal, 5.0))});
  }
  return s;
}

// How far the point lies outside the shape (0 on it).
double shape_distance(const Shape& shape, Point p) {
  double d = 1e9;
  for (const auto& [a, b] : shape.strokes) d = std::min(d, std::max(0.0, segment_distance(p, a, b) - kStroke / 2));
  for (const auto& t : shape.heads) d = std::min(d, triangle_distance(p, t[0], t[1], t[2]));
  return d;
}

// RGBA rows top to bottom, not premultiplied; 8 x 8 samples per pixel, each
// on the shape (accent), on its rim (light) or on the ground (transparent).
std::vector<uint8_t> render(int size) {
  Shape shape = drawing();
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4, 0);
  constexpr int kSamples = 8;
  double scale = 32.0 / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int on_shape = 0;
      int on_rim = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Point p{(x + (sx + 0.5) / kSamples) * scale, (y + (sy + 0.5) / kSamples) * scale};
          double d = shape_distance(shape, p);
          on_shape += d == 0;
          on_rim += d > 0 && d <= kRimWidth;
        }
      }
      uint8_t* px = &out[(static_cast<size_t>(y) * size + x) * 4];
      int hits = on_shape + on_rim;
      if (hits == 0) continue;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<uint8_t>(std::lround((kAccent[c] * on_shape + kRim[c] * on_rim) / double(hits)));
      }
      px[3] = static_cast<uint8_t>(std::lround(255.0 * hits / (kSamples * kSamples)));
    }
  }
  return out;
}

// -- a PNG of stored (uncompressed) deflate blocks: small icons need no more ---

uint32_t crc32(const std::string& bytes) {
  static std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  png += typed;
  put32(png, crc32(typed));
}

std::string png_of(const std::vector<uint8_t>& rgba, int size) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y) * size * 4]), static_cast<size_t>(size) * 4);
  }
  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    bool last = at + n >= raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xff);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xff);
    z += static_cast<char>((~n >> 8) & 0xff);
    z.append(raw, at, n);
    if (last) break;
  }
  put32(z, (b << 16) | a);

  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(size));
  put32(ihdr, static_cast<uint32_t>(size));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& bytes) {
  if (fs::exists(p) && read_all(p) == bytes) return;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::cerr << "drawlyne-icongen: cannot write " << p << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: drawlyne-icongen <out.cpp> <icons dir>\n";
    return 2;
  }
  std::vector<uint8_t> icon = render(32);
  std::string text = "// Generated at build time by drawlyne-icongen; do not edit.\n";
  text += "#include \"app/src/context.h\"\n\nnamespace drawlyne::context {\nnamespace {\n\n";
  text += "constexpr uint8_t kIcon[] = {\n";
  for (size_t i = 0; i < icon.size(); ++i) {
    if (i % 16 == 0) text += "    ";
    text += std::to_string(icon[i]) + ",";
    text += (i % 16 == 15) ? "\n" : " ";
  }
  text += "};\n\n}  // namespace\n\n";
  text += "std::span<const uint8_t> default_icon() { return kIcon; }\n\n}  // namespace drawlyne::context\n";
  write_if_changed(argv[1], text);

  fs::path dir = argv[2];
  write_if_changed(dir / "32x32.png", png_of(icon, 32));
  write_if_changed(dir / "128x128.png", png_of(render(128), 128));
  write_if_changed(dir / "128x128@2x.png", png_of(render(256), 256));
  return 0;
}
