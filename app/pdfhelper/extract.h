#pragma once
// The extraction itself, with poppler. Only the helper program runs it: a
// document that crashes or stalls the parser must not take the application
// with it.

#include <string_view>

#include "app/src/pdftext.h"

namespace drawlyne::pdftext {

/// The text of pages 1 and 2 of the document in `bytes`, each followed by one
/// "\n"; never TooBig, and never NoText (the library tells). Encrypted documents are opened with the empty password.
Read extract(std::string_view bytes);

}  // namespace drawlyne::pdftext
