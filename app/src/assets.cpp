/*
 * Serves the pages compiled into the program: `find` binary-searches the path-sorted packed table
 * and decompresses the matching entry into a string of its recorded size. `paths` and
 * `bridge_script` pass the table's data through unchanged.
 */
#include "app/src/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "app/src/assets_data.h"

namespace drawlyne::assets {

std::optional<Asset> find(std::string_view path) {
  auto table = data::packed();
  // The lower_bound needs the table sorted by path. A hit whose path differs from the key means
  // the path is absent.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const data::Packed& p, std::string_view key) { return p.path < key; });
  if (it == table.end() || it->path != path) return std::nullopt;
  Asset out{std::string(it->size, '\0'), it->content_type};
  size_t size = it->size;
  // The table was made by this build, so a failure here is a broken build.
  if (BrotliDecoderDecompress(it->brotli.size(), reinterpret_cast<const uint8_t*>(it->brotli.data()), &size,
                              reinterpret_cast<uint8_t*>(out.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != it->size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string_view> paths() {
  std::vector<std::string_view> out;
  for (const auto& p : data::packed()) out.push_back(p.path);
  return out;
}

std::string_view bridge_script() { return data::bridge(); }

}  // namespace drawlyne::assets
