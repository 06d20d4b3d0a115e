#pragma once
// The compiled-in form of the pages, as the build step writes it: what
// `assets::find` decompresses. Defined in the source generated from web/.

#include <cstddef>
#include <span>
#include <string_view>

namespace drawlyne::assets::data {

struct Packed {
  std::string_view path;          // the request path
  std::string_view content_type;  // as served
  std::string_view brotli;        // the compressed bytes
  size_t size;                    // the decompressed size
};

/// Every served file, sorted by request path.
std::span<const Packed> packed();

/// web/bridge.js as it stands.
std::string_view bridge();

}  // namespace drawlyne::assets::data
