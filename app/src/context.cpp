/*
 * Returns the compiled-in update endpoint unchanged and the compiled-in public key without
 * surrounding blanks.
 */
#include "app/src/context.h"

namespace drawlyne::context {
namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // An all-blank text gives an empty view.
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::string_view update_endpoint() { return DRAWLYNE_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return trimmed(DRAWLYNE_UPDATE_PUBKEY); }

}  // namespace drawlyne::context
