#pragma once
// What drawlyne-pdftext and the library say to each other.
//
// Standard input is either the PDF file itself (opened by the library, so the
// bytes are not copied through a pipe) or a stream of the PDF's bytes that
// the library closes at the end. The helper answers on standard output with one status byte,
// followed for kText by the UTF-8 text of the first pages (whether it holds
// a letter or a digit is decided by the library, which has the Unicode
// properties; the helper stays small to start fast), and exits with
// status 0. Anything else (a signal, another exit status, a missing or unknown
// status byte) means the extraction failed.

namespace drawlyne::pdftext::protocol {

inline constexpr char kText = 'T';
inline constexpr char kNoText = 'N';
inline constexpr char kLocked = 'L';
inline constexpr char kUnreadable = 'U';
/// The input is above kMaxBytes (a file that grew after the library looked).
inline constexpr char kTooBig = 'B';

/// Environment variable naming the helper program, ahead of every other place.
inline constexpr const char* kHelperEnv = "DRAWLYNE_PDFTEXT_HELPER";
inline constexpr const char* kHelperName = "drawlyne-pdftext";

}  // namespace drawlyne::pdftext::protocol
