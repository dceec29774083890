// The log rewriter: copies the log from a source file to a target file, writing
// each entry's letter into its data line, where the new log cannot be made as an
// unnamed file on the way.
//
// The source holds exactly the lines the reader read, so the n-th data line meets
// the n-th entry in file order (entry_cursor). Each data line's write position
// (write_position in line_rules.h, in the layout in force at the end of the log,
// as the reading found it) receives the entry's letter, or a blank for an entry without one; a line without
// a write position is copied unchanged, as are mode lines.
#pragma once

#include "base/file_io.h"

// Rewrites source into target, created with the permission bits and owner of
// like, each write position taken in write_layout, syncs the target to stable
// storage and reads it back; returns the target's handle, still open, for the
// caller to close. Ends the run with code 10 when a file cannot be opened or a
// read, write, flush, sync or stamp fails, or when the target read back holds
// other than exactly the bytes written (a file system that dropped or changed
// some), and with code 5 when the name target is taken (another program put a
// file there), when the source holds more data lines than there are entries, or
// when bytes of another program follow those written (it appended to the target
// meanwhile).
#include "base/settings.h"

int rewrite_log(const char* source, const char* target, const file_stamp& like, const column_layout* write_layout);

// Gives back the rewrite's input and output, closing their files: for a harness
// that ends a run without ending the process.
void drop_rewrite();

// Whether the file system moved the target's modification time with the last
// rewrite's writes. Where it did not, a time says nothing of a write, and only
// the bytes tell whether a file was written to.
bool rewrite_moved_time();

// A file's text as a length and a hash: its bytes up to and including a Ctrl-Z
// that ends it, or to its end; what the text held when it was read, to tell
// later whether it still does where times cannot tell.
struct text_print {
  uint64_t length = 0;
  uint64_t hash = 0;
};

inline bool operator==(const text_print& a, const text_print& b) { return a.length == b.length && a.hash == b.hash; }

// Opens the regular file under path, stamps it into *stamp and reads its text
// into *print; false when it cannot be opened or read.
bool print_text(const char* path, file_stamp* stamp, text_print* print);

// After a rewrite that ended the run: frees the name target of what the rewrite
// left there, so that the source can go back under it. True when the name is
// free: nothing was created there, or the file there was the rewrite's own,
// holding nothing but the bytes it wrote, and is deleted now. False, touching
// nothing, when anything else stands there.
bool clear_unfinished_rewrite(const char* target);
