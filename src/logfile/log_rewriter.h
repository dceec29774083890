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
// like, each write position taken in write_layout, and syncs the target to stable storage; returns the target's handle, still
// open, for the caller to close. Ends the run with code 10 when a file cannot be
// opened or a read, write, flush, sync or stamp fails, and with code 5 when the
// name target is taken (another program put a file there), when the source holds
// more data lines than there are entries, or when the target holds other than
// exactly the bytes written (another program wrote to it meanwhile).
#include "base/settings.h"

int rewrite_log(const char* source, const char* target, const file_stamp& like, const column_layout* write_layout);

// After a rewrite that ended the run: frees the name target of what the rewrite
// left there, so that the source can go back under it. True when the name is
// free: nothing was created there, or the file there was the rewrite's own,
// holding nothing but the bytes it wrote, and is deleted now. False, touching
// nothing, when anything else stands there.
bool clear_unfinished_rewrite(const char* target);
