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

// Rewrites source into target, created with the source's permission bits, and
// syncs the target to stable storage. Ends the run with code 10 when a file cannot
// be opened or a read, write, flush, sync or close fails, and with code 5 when the
// source holds more data lines than there are entries.
void rewrite_log(const char* source, const char* target);
