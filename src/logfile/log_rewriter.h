// The log rewriter: copies the log from a source file to a target file, writing
// each entry's letter into its data line.
//
// The source holds exactly the lines the reader read, so the n-th data line meets
// the n-th entry in file order (entry_cursor). Each data line's write position
// (settings' write_spec, in the layout in force at the end of reading) receives the
// entry's letter, or a blank for an entry without one; a position outside the
// line's text or on its final line feed leaves the line unchanged. Mode lines are
// copied as they are.
#pragma once

#include <string_view>

#include "base/file_io.h"

// The position in piece, a data line's piece as read, that receives its entry's
// letter: the write position, when it lies within the piece's text and not on its
// final line feed; -1 when it does not, and the piece is copied unchanged.
int letter_position(std::string_view piece);

// Rewrites source into target, created with the permission bits and owner of
// like, and syncs the target to stable storage; returns the target's handle, still
// open, for the caller to close. Ends the run with code 10 when a file cannot be
// opened or a read, write, flush, sync or stamp fails, and with code 5 when the
// name target is taken (another program put a file there), when the source holds
// more data lines than there are entries, or when the target holds other than
// exactly the bytes written (another program wrote to it meanwhile).
int rewrite_log(const char* source, const char* target, const file_stamp& like);

// After a rewrite that ended the run: frees the name target of what the rewrite
// left there, so that the source can go back under it. True when the name is
// free: nothing was created there, or the file there was the rewrite's own,
// holding nothing but the bytes it wrote, and is deleted now. False, touching
// nothing, when anything else stands there.
bool clear_unfinished_rewrite(const char* target);
