// The dry run: the run's reading and allocation, and then, in place of its renames
// and its rewrite, the change it would make.
//
// The change goes to standard output as a unified diff (diff -u, three lines of
// context, LF line ends, both header lines naming the log) from the log as it is,
// each CR LF line end as LF, to the log as the run would write it, with LF for its
// CR LF: patch applied to a copy of the log with LF line ends gives the run's
// result with LF line ends. A summary goes to standard error: each allocation
// group's entries, letters and blanks, the line-end conversion, and what becomes of
// the backup.
// Always: no file is created, renamed, changed or deleted. Where the run would
// fail before its first rename (a content error, a file left under the temporary
// name), the dry run fails with the same code and message.
#pragma once

// Returns the exit status, 0; every failure ends the process through fail.
int dry_run();
