/*
 * Runs small tables of file names through quotedName, escapedText and pageName and compares each
 * result with the exact text expected.
 */
#include <gtest/gtest.h>

#include "tree/names.h"

using namespace tolvu;

TEST(QuotedName, ControlCharactersCannotReachTheTerminal) {
  const struct {
    std::string_view name, shown;
  } cases[] = {
      {"notes.md", "notes.md"},
      {"with space 'and' quotes.md", "with space 'and' quotes.md"},  // printable: left alone
      {"caf\xC3\xA9 \xE2\x9C\x93.md", "caf\xC3\xA9 \xE2\x9C\x93.md"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\x1b[31mred", "$'\\033''[31mred'"},
      {"tab\tand\rcr", "'tab'$'\\t''and'$'\\r''cr'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"del\x7f", "'del'$'\\177'"},
      {"c1\302\2332J", "'c1'$'\\302\\233''2J'"},  // the one-character CSI of C1
      {"bad\xFF\xC3", "'bad'$'\\377\\303'"},      // not UTF-8
      {"sep\xE2\x80\xA8line", "'sep'$'\\342\\200\\250''line'"},
      {"\xED\xA0\x80", "$'\\355\\240\\200'"},  // an encoded surrogate
  };
  // One unprintable byte puts the whole name into shell quoting, with that byte as an escape
  // inside $'...'; a name of printable characters comes back unchanged, quotes and spaces
  // included.
  for (const auto& c : cases) EXPECT_EQ(quotedName(c.name), c.shown) << c.name;
  // The same escapes without the shell quoting, so quotes in the text stay as they are.
  EXPECT_EQ(escapedText("--font: '\x1b[2J' is not\n"), "--font: '\\033[2J' is not\\n");
}

TEST(PageName, FileNameWithoutTheLastExtension) {
  const struct {
    std::string_view path, name;
  } cases[] = {{"notes.md", "notes"}, {"a/b/report.final.md", "report.final"},
               {"README", "README"},  {".profile", ".profile"},
               {"dir/", "dir"},       {"x.", "x."},
               {"/a.b/c", "c"}};
  // The leading dot of .profile and the trailing dot of x. do not start an extension, so both
  // names stay whole.
  for (const auto& c : cases) EXPECT_EQ(pageName(c.path), c.name) << c.path;
}
