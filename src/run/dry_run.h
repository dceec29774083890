// The dry run: the run's reading and allocation, and then, in place of its renames
// and its rewrite, the change it would make.
//
// The change goes to standard output as a unified diff (diff -u, three lines of
// context, LF line ends, both header lines naming the log) from the log as it is,
// each CR LF line end as LF, to the log as the run would write it, with LF for its
// CR LF: patch applied to a copy of the log with LF line ends gives the run's
// result with LF line ends. A summary goes to standard error: each allocation
// group's entries, letters, blanks and the letters left free, the line-end
// conversion, the lines the letters make the next run read otherwise, and what
// becomes of the backup.
// The log is read once, through the reader the run uses (log_reader.h), which
// hands the dry run each line's record; a few bits a line and the lines that may
// change otherwise than by a letter over a blank are kept, and where the letters
// are known the diff walks again only the lines it shows, from the last of the
// places noted every 64 lines before them.
// Always: no file is created, renamed, changed or deleted, and the dry run ends
// with the status and message the run would end with: for what the files beside
// the log decide (a name like a backup's, no log, a file left under the
// temporary name) its summary says why first.
#pragma once

// Returns the exit status the run would end with, 0 or 255; every failure ends
// the process through fail.
int dry_run();
