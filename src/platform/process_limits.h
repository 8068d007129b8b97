#pragma once
// What the whole process must be set up for before it saves files: the
// signals a failed write raises, and the number of files it may hold open.
#include <cstddef>

namespace vellumark {

// Makes a write past the file size limit (ulimit -f) fail with EFBIG ("File
// too large") instead of ending the program through SIGXFSZ, and a write into
// a FIFO or pipe whose reader has gone fail with EPIPE ("Broken pipe")
// instead of ending it through SIGPIPE, so that such a save fails and cleans
// up like any other. Called first thing in the main of every program that
// saves files (the program, the test and benchmark programs), where it can be
// seen. Only a signal at its default action is changed: a handler the
// program set stays.
void IgnoreWriteSignals() noexcept;

// Raises this process's soft limit of open files to its hard limit, so that
// a set of saves held open together (an OBJ export with many textures) is
// not stopped by the low soft limit most systems start programs with.
// Called first thing in the main of every program that saves files, beside
// IgnoreWriteSignals.
//
// Descriptors numbered 1024 and above do not fit the fd_set of select(),
// which libX11 (its check of the connection for input methods) and GLib (its
// backtrace helper) still call. In this program such descriptors are only
// made while an OBJ set is saved, on the window's thread, so that no X event
// is handled meanwhile, and by a save that runs beside it on the export's
// thread; none of them is ever handed to those libraries. A program started
// by this one would inherit the raised limit; this one starts none.
void RaiseOpenFileLimit() noexcept;

// How many more descriptors this process may open within its limit of open
// files: the limit, less the descriptors open below it (a new descriptor
// takes the lowest free number). SIZE_MAX where there is no limit, or where
// the open descriptors cannot be listed (without /proc): the opens then
// meet the limit themselves.
size_t OpenFilesLeft();

}  // namespace vellumark
