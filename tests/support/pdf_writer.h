/*
 * Builds the PDF in two passes: the first gives every distinct code point on any page a one-byte
 * code, and the second appends objects to a numbered list, then lays them out behind a
 * cross-reference table of byte offsets. The catalog and page tree are reserved first and filled
 * in last. Each page points at one shared font, so every page decodes through the same code table.
 */
#pragma once
// A small writer of PDF documents for tests and benchmarks: pages of text
// lines in one font whose ToUnicode map makes any text (Arabic included)
// extractable, optional image-only pages, and padding to an exact file size.
// Header-only so that the benchmarks can use it too.

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "rules/unicode.h"

namespace drawlyne::testpdf {

// A page with no lines still gets an empty text block, and an image_bytes of zero adds no image.
struct Page {
  std::vector<std::string> lines;  // UTF-8, drawn top to bottom
  size_t image_bytes = 0;          // an uncompressed grey image of about this size
};

namespace detail {

// Values up to 0xFFFF give exactly four upper-case digits, which is all the callers pass.
inline std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Font codes never exceed 0xFF, so the result is always two digits; 0x80 gives "80".
inline std::string hex2(unsigned v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// Code points above 0xFFFF become a surrogate pair: for U+1F600, c - 0x10000 is 0xF600, which
// gives D83D and DE00, so the result is "D83DDE00".
inline std::string utf16_hex(char32_t c) {
  if (c < 0x10000) return hex4(static_cast<unsigned>(c));
  c -= 0x10000;
  return hex4(0xD800 + static_cast<unsigned>(c >> 10)) + hex4(0xDC00 + static_cast<unsigned>(c & 0x3FF));
}

}  // namespace detail

/// The document's bytes. With `pad_to` above the natural size, an unused
/// stream makes the file exactly that long.
inline std::string make_pdf(const std::vector<Page>& pages, size_t pad_to = 0) {
  // One-byte codes: printable ASCII as itself, everything else from 0x80 up.
  std::map<char32_t, unsigned> code_of;
  // Codes 0x80 to 0xFF leave room for 128 other characters, so the 129th distinct one throws.
  unsigned next_code = 0x80;
  for (const Page& p : pages) {
    for (const std::string& line : p.lines) {
      for (char32_t c : unicode::code_points(line)) {
        if (code_of.count(c)) continue;
        // Tabs, other control characters and 0x7F take a high code like any non-ASCII character,
        // which keeps every code below 0x20 unused.
        if (c >= 0x20 && c < 0x7F) {
          code_of[c] = static_cast<unsigned>(c);
        } else {
          if (next_code > 0xFF) throw std::runtime_error("too many distinct characters for one font");
          code_of[c] = next_code++;
        }
      }
    }
  }

  // add returns the list size after the push, which is the new object's 1-based number.
  std::vector<std::string> objects;  // object i + 1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return objects.size();
  };
  // The /Length counts only the data; the newlines around it belong to the stream syntax.
  auto stream = [](const std::string& dict_extra, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + dict_extra + " >>\nstream\n" + data + "\nendstream";
  };

  // The page tree needs the numbers of the page objects, and each page needs the tree's number, so
  // both bodies stay empty until every page exists.
  const size_t catalog = add("");
  const size_t page_tree = add("");
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
  // The entries follow code-point order, because code_of is ordered by code point and not by code.
  std::vector<std::pair<unsigned, char32_t>> entries;
  for (auto [c, code] : code_of) entries.emplace_back(code, c);
  // Entries go out in bfchar blocks of at most 100; for example, 223 entries give blocks of 100,
  // 100 and 23.
  for (size_t i = 0; i < entries.size(); i += 100) {
    size_t n = std::min<size_t>(100, entries.size() - i);
    cmap += std::to_string(n) + " beginbfchar\n";
    for (size_t k = i; k < i + n; ++k) {
      cmap += "<" + detail::hex2(entries[k].first) + "> <" + detail::utf16_hex(entries[k].second) + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  const size_t to_unicode = add(stream("", cmap));
  std::string widths;
  // Every code from 32 to 255 gets a width of 600, so the spacing stays the same whatever
  // character a code stands for.
  for (int i = 32; i <= 255; ++i) widths += "600 ";
  const size_t font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 255 /Widths [" +
                          widths + "] /ToUnicode " + std::to_string(to_unicode) + " 0 R >>");

  std::string kids;
  for (const Page& p : pages) {
    // Text starts at (72, 760) in 12-point type with 14-point leading, and the T* after each line
    // moves down one leading.
    std::string content = "BT /F1 12 Tf 14 TL 72 760 Td\n";
    for (const std::string& line : p.lines) {
      content += "(";
      for (char32_t c : unicode::code_points(line)) {
        // The first pass registered every code point of every line, so this lookup always finds a
        // code.
        unsigned code = code_of[c];
        // Parentheses and backslashes are escaped inside the literal string, and high codes are
        // written as three octal digits; 0x80 becomes \200.
        if (code == '(' || code == ')' || code == '\\') {
          content += '\\';
          content += static_cast<char>(code);
        } else if (code >= 0x80) {
          content += '\\';
          content += static_cast<char>('0' + ((code >> 6) & 7));
          content += static_cast<char>('0' + ((code >> 3) & 7));
          content += static_cast<char>('0' + (code & 7));
        } else {
          content += static_cast<char>(code);
        }
      }
      content += ") Tj T*\n";
    }
    content += "ET\n";
    std::string resources = "<< /Font << /F1 " + std::to_string(font) + " 0 R >>";
    if (p.image_bytes > 0) {
      // The image is 1000 pixels wide at one byte per pixel, and its height is rounded up: an
      // image_bytes of 2500 gives 3 rows, or 3000 bytes.
      const size_t width = 1000, height = (p.image_bytes + width - 1) / width;
      std::string pixels(width * height, '\x80');
      const size_t image = add(stream(" /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                           std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                                       pixels));
      resources += " /XObject << /Im1 " + std::to_string(image) + " 0 R >>";
      // The image is drawn at 400 by 300 points from (100, 300), whatever its pixel size.
      content += "q 400 0 0 300 100 300 cm /Im1 Do Q\n";
    }
    resources += " >>";
    const size_t contents = add(stream("", content));
    const size_t page = add("<< /Type /Page /Parent " + std::to_string(page_tree) +
                            " 0 R /MediaBox [0 0 612 792] /Resources " + resources + " /Contents " +
                            std::to_string(contents) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  objects[catalog - 1] = "<< /Type /Catalog /Pages " + std::to_string(page_tree) + " 0 R >>";
  objects[page_tree - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

  auto serialise = [&](const std::vector<std::string>& objs) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
      char buf[24];
      // Each entry is exactly 20 bytes: ten offset digits, a space, five generation digits, a
      // space, "n", a space and a newline.
      std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
      out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root " + std::to_string(catalog) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  };

  if (pad_to == 0) return serialise(objects);
  // The length of the padding shifts the xref offset digits only within their
  // fixed width, so one measurement gives the exact fill.
  std::vector<std::string> padded = objects;
  // Nothing references the filler stream, and when it is empty it measures the smallest padded
  // file.
  padded.push_back(stream("", ""));
  const size_t base = serialise(padded).size();
  if (pad_to < base) throw std::runtime_error("pad_to below the document's own size");
  size_t fill = pad_to - base;
  // Each round adds the remaining difference, which comes from /Length and startxref gaining
  // digits; a fill going from 9 to 10 bytes adds one digit to /Length.
  for (int round = 0; round < 4; ++round) {
    padded.back() = stream("", std::string(fill, ' '));
    const size_t got = serialise(padded).size();
    if (got == pad_to) break;
    fill = fill + pad_to - got;  // the /Length and startxref digits grew
  }
  std::string out = serialise(padded);
  if (out.size() != pad_to) throw std::runtime_error("could not pad to the exact size");
  return out;
}

// The file is truncated and written as raw bytes, and a failure to open or to write leaves the
// stream failed, which throws.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace drawlyne::testpdf
