#pragma once
// What drawlyne-pdftext and the library say to each other.
//
// The helper serves one file after another for as long as the library keeps
// it. Its standard input and output are one end of a Unix stream socket. The
// library asks for a file by sending one byte, kAsk, with the open file
// itself passed along (SCM_RIGHTS), so the bytes are never copied through
// the socket and the helper opens nothing by name. The helper answers with
// one status byte, the length of the text in decimal digits, a line feed,
// and that many bytes: for kText the UTF-8 text of the first pages (whether
// it holds a letter or a digit is decided by the library, which has the
// Unicode properties; the helper stays small to start fast), for the others
// nothing. An end of the socket from the library ends the helper.
//
// Anything else (the helper dying or closing the socket before its answer is
// whole, an unknown status byte, a malformed length) means the extraction of
// that file failed; the library then starts a fresh helper for the next file.

#include <cstddef>

namespace drawlyne::pdftext::protocol {

/// The library's request: extract the file passed along.
inline constexpr char kAsk = 'F';

inline constexpr char kText = 'T';
inline constexpr char kNoText = 'N';
inline constexpr char kLocked = 'L';
inline constexpr char kUnreadable = 'U';
/// The input is above kMaxBytes (a file that grew after the library looked).
inline constexpr char kTooBig = 'B';

/// How many files one helper serves before the library starts a fresh one,
/// so that what a parser leaves behind (memory, caches) stays bounded.
inline constexpr size_t kFilesPerHelper = 100;

/// Processor seconds each file may take in the helper; the library's wait is
/// shorter, so this only matters should the helper not be stopped.
inline constexpr unsigned kCpuSecondsPerFile = 5;

/// Environment variable naming the helper program, ahead of every other place.
inline constexpr const char* kHelperEnv = "DRAWLYNE_PDFTEXT_HELPER";
inline constexpr const char* kHelperName = "drawlyne-pdftext";

}  // namespace drawlyne::pdftext::protocol
