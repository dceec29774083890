// The allocation scheduler: at most one letter per entry, no letter twice within a
// group (a band, or the whole log with -A), scarcest letters first.
//
// A letter that fewer than key_length entries can take is urgent: its oldest
// holder waits on the stack numbered by the letter's holder count, and after
// every assignment the lowest non-empty stack is served first. What is left is
// handed out in file order, each entry taking the first of its remaining letters
// in key-specifier order. At the end of a group no letter has holders and the
// stacks are empty; anything left over is an internal fault (code 4).
#pragma once

#include <cstdint>

#include "logfile/log_entry.h"

// Allocates every group: each band in index order, or, with all_bands, one group
// of all bands linked in index order.
void allocate_all();

// Allocates the entries currently linked in the candidate graph. The file-order
// pass walks from first on: through all entries in file order (whole_log), or
// through the rest of first's band.
void allocate_group(entry_ref first, bool whole_log);

void seed_stacks();
void drain_stacks();

// Gives the entry the first of its candidate letters whose holder count is count.
// Ends the run with code 3 when it holds none.
void assign_letter(entry_ref entry, uint32_t count);
