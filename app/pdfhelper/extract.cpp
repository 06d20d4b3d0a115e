#include "app/pdfhelper/extract.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>

namespace drawlyne::pdftext {

Read extract(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Read::of(ReadKind::Unreadable);
  try {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size()), "", ""));
    if (!doc) return Read::of(ReadKind::Unreadable);
    // unlock answers true while the document stays locked.
    if (doc->is_locked() && doc->unlock("", "")) return Read::of(ReadKind::Locked);
    std::string text;
    const int pages = std::min(doc->pages(), kPages);
    // A page that fails ends the text; what the pages before it gave stays.
    for (int i = 0; i < pages; ++i) {
      poppler::byte_array utf8;
      try {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) break;
        utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      } catch (...) {
        break;
      }
      text.append(utf8.data(), utf8.size());
      text.push_back('\n');
    }
    // Whether the text holds a letter or a digit is decided by the library.
    return Read::of_text(std::move(text));
  } catch (...) {
    return Read::of(ReadKind::Unreadable);
  }
}

}  // namespace drawlyne::pdftext
