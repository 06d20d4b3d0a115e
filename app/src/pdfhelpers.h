#pragma once
// The helper processes that extract PDF text, kept between files.
//
// Starting a process that loads the PDF library costs more than reading a
// small document, so a helper serves one file after another. Each keeps the
// isolation of a process of its own for every file: its own resource limits
// (memory; processor time counted afresh for each file), no descriptor of
// the application but its socket and the file it is given, and it dies with
// the application. A helper that fails, crashes or takes too long on a file
// is stopped, and that file alone is unreadable or too big; the next file gets
// a fresh helper. A file whose kept helper ended without a word is tried once
// more on a fresh one, so that a file is judged unreadable only on a helper
// of its own. A helper is also replaced after a number of files, when the
// helper program on disk changes, and stopped after a while without work.
//
// Helpers are started and stopped on one thread of their own that lives as
// long as the process, so that a helper is never bound to the end of the
// thread that happened to need it first (the system ends a child with the
// thread that started it).

#include <chrono>

#include "app/src/pdftext.h"

namespace drawlyne::pdfhelpers {

/// The text of the first pages of the regular file open as `fd` (which the
/// caller keeps), from a helper, if it answers by `deadline`. A helper that
/// does not answer in time, or whose text would pass 16 MiB, is stopped and
/// gives TooBig; one that crashes, fails, answers nonsense or cannot be
/// started gives Unreadable.
pdftext::Read extract(int fd, std::chrono::steady_clock::time_point deadline);

/// Stops every helper kept for the next file; those working on a file are
/// stopped when they are done.
void stop_all();

}  // namespace drawlyne::pdfhelpers
