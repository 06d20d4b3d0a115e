// The build step behind the pages: reads every file below web/, packs them
// (hashed script and style names, pages rewritten to match), compresses each
// with brotli and writes one C++ source that holds them all, with the bridge
// script beside them as it stands.
//
//   drawlyne-assetgen <web dir> <out.cpp> [<dir for the packed files>]
//
// The optional folder receives the packed files as served, for a person or a
// test to look at.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/assetpack.h"

namespace fs = std::filesystem;
using drawlyne::assetpack::Packed;
using drawlyne::assetpack::Source;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A C++ string literal of the bytes, 32 to a source line.
std::string literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 32 == 0) out += "\"\n    \"";
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + "\"";
}

std::string compress(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "drawlyne-assetgen: brotli could not compress a page\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// Writes only when the text changed, so an unchanged table is not recompiled.
void write_if_changed(const fs::path& p, const std::string& text) {
  if (fs::exists(p) && read_all(p) == text) return;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "drawlyne-assetgen: cannot write " << p << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: drawlyne-assetgen <web dir> <out.cpp> [<dir for the packed files>]\n";
    return 2;
  }
  fs::path web = argv[1];
  std::vector<Source> sources;
  for (const auto& e : fs::recursive_directory_iterator(web)) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().lexically_relative(web).generic_string();
    sources.push_back({rel, read_all(e.path())});
  }
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });

  auto packed = drawlyne::assetpack::pack(sources);
  if (!packed) {
    std::cerr << "drawlyne-assetgen: " << packed.error() << "\n";
    return 1;
  }
  if (packed->empty()) {
    std::cerr << "drawlyne-assetgen: web/ holds no page\n";
    return 1;
  }
  std::string bridge;
  for (const auto& s : sources) {
    if (s.path == "bridge.js") bridge = s.text;
  }
  if (bridge.empty()) {
    std::cerr << "drawlyne-assetgen: web/bridge.js is missing or empty\n";
    return 1;
  }

  std::string body;
  std::string rows;
  for (size_t i = 0; i < packed->size(); ++i) {
    const Packed& p = (*packed)[i];
    std::string name = "k" + std::to_string(i);
    body += "constexpr char " + name + "[] =\n    " + literal(compress(p.text)) + ";\n\n";
    rows += "    {" + literal(p.url) + ", \"" + std::string(p.content_type) + "\", {" + name + ", sizeof " + name +
            " - 1}, " + std::to_string(p.text.size()) + "},\n";
  }
  std::string text = "// Generated at build time from web/; do not edit.\n";
  text += "#include \"app/src/assets_data.h\"\n\nnamespace drawlyne::assets::data {\nnamespace {\n\n";
  text += body;
  text += "constexpr Packed kPacked[] = {\n" + rows + "};\n\n";
  text += "constexpr char kBridge[] =\n    " + literal(bridge) + ";\n\n";
  text += "}  // namespace\n\n";
  text += "std::span<const Packed> packed() { return kPacked; }\n";
  text += "std::string_view bridge() { return {kBridge, sizeof kBridge - 1}; }\n\n";
  text += "}  // namespace drawlyne::assets::data\n";
  write_if_changed(argv[2], text);

  if (argc == 4) {
    fs::path out = argv[3];
    fs::remove_all(out);
    for (const Packed& p : *packed) write_if_changed(out / p.url.substr(1), p.text);
  }
  return 0;
}
