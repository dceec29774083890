// The band table is the one list of the bands: what the user reads lists the same.
#include "logfile/band_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The README and the manual page list the bands a run knows: the names of the
// band table, in its order, and no others.
TEST(BandTable, TheReadmeAndTheManualPageListIt) {
  const auto read = [](const std::string& path) {
    std::ifstream in(std::string(LETSEL_FIXTURES) + "/../../" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string readme_list;  // "`1.9 3.5 ... 5600`", in a sentence
  std::string manual_list;  // "1.9  3.5  ...  5600", a literal line of its own
  for (const std::string_view name : band_table) {
    readme_list.append(readme_list.empty() ? "`" : " ").append(name);
    manual_list.append(manual_list.empty() ? "\n" : "  ").append(name);
  }
  const std::string readme = read("README.md");
  const std::string manual = read("doc/letsel.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  EXPECT_NE(readme.find(readme_list + "`"), std::string::npos) << "the README does not list " << readme_list << "`";
  EXPECT_NE(manual.find(manual_list + "\n"), std::string::npos) << "the manual page does not list" << manual_list;
}

}  // namespace
