// The bands, in index order, each by the name a frequency field gives it: the one
// list of them. Whatever counts the bands (the entries' tables, the allocation's
// groups, the dry run's summary) takes band_total from here, so that a band is
// added by one edit here and nowhere else; the README and the manual page list
// the same names (a test compares them).
#pragma once

#include <iterator>
#include <string_view>

constexpr std::string_view band_table[] = {"1.9", "3.5", "7",    "14",   "21",   "28",
                                           "50",  "144", "430", "1200", "2400", "5600"};

constexpr int band_total = static_cast<int>(std::size(band_table));
