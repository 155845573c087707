#pragma once
// File names as the program shows and derives them.
#include <string>
#include <string_view>

namespace tolvu {

// The name as a message shows it: unchanged when every byte is printable UTF-8; otherwise quoted
// as a shell reads it back ('a'$'\n''b'), so that no name can move the cursor, change colours or
// forge a line of output.
std::string quotedName(std::string_view name);
// The text with every byte that quotedName would escape written as an escape (\n, \033), and
// nothing quoted: for messages that hold what someone typed.
std::string escapedText(std::string_view text);
// The page's base name for a document: its file name without the last extension ("notes" for
// "a/notes.md", "report.final" for "report.final.md", ".profile" stays whole).
std::string pageName(std::string_view path);

}  // namespace tolvu
