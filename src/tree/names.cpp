/*
 * Makes file names and typed text fit to print, by splitting them into printable UTF-8 characters
 * and bytes to escape. printableLength makes that decision for both quotedName and escapedText,
 * and appendEscapedByte writes the bytes it turns down, so the two functions escape the same bytes
 * and differ only in quoting.
 */
#include "tree/names.h"

#include <cstdint>

#include "preview/pipeline.h"

namespace tolvu {

namespace {

// The length of the printable UTF-8 character at the start of `text`, or 0 when it is a control
// character (C0, DEL, C1) or not well-formed UTF-8.
std::size_t printableLength(std::string_view text) {
  // `text` must not be empty, since its first byte is read unchecked; the callers stop at the end
  // of their input.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x20 || lead == 0x7F) return 0;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
  else return 0;
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  // Indexed by length, the smallest code that needs that many bytes. E0 80 80 gives code 0, below
  // 0x800, so this overlong form is refused, as are surrogates.
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;      // C1 controls, such as the one-byte CSI
  if (code == 0x2028 || code == 0x2029) return 0;  // line and paragraph separators
  return length;
}

void appendEscapedByte(std::string& out, std::uint8_t c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  // Always three octal digits, so a digit that follows in the text cannot join the escape: 0x1B
  // becomes \033.
  const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                         static_cast<char>('0' + (c & 7))};
  out.append(digits, sizeof digits);
}

}  // namespace

std::string quotedName(std::string_view name) {
  bool plain = true;
  for (std::size_t i = 0; i < name.size() && plain;) {
    const std::size_t length = printableLength(name.substr(i));
    plain = length > 0;
    // A length of 0 does not move `i`, but it clears `plain`, which ends the loop.
    i += length;
  }
  if (plain) return std::string(name);
  // Printable runs in single quotes (a quote itself as '\''), the rest as $'...' escapes.
  std::string out;
  bool inQuotes = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = printableLength(name.substr(i));
    if (length == 0) {
      if (inQuotes) out += '\'';
      inQuotes = false;
      out += "$'";
      // Neighbouring escaped bytes share one $'...' group. A quote or backslash is printable and
      // so ends the run, and never stands inside it unescaped.
      while (i < name.size() && printableLength(name.substr(i)) == 0)
        appendEscapedByte(out, static_cast<std::uint8_t>(name[i++]));
      out += '\'';
      continue;
    }
    // A single-quoted string cannot hold a quote, so the open one is closed first and the quote
    // written as \' between the parts: it's becomes 'it'\''s'.
    if (name[i] == '\'') {
      if (inQuotes) out += '\'';
      inQuotes = false;
      out += "\\'";
      ++i;
      continue;
    }
    if (!inQuotes) out += '\'';
    inQuotes = true;
    out.append(name.substr(i, length));
    i += length;
  }
  if (inQuotes) out += '\'';
  return out;
}

std::string escapedText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = printableLength(text.substr(i));
    if (length == 0) {
      appendEscapedByte(out, static_cast<std::uint8_t>(text[i++]));
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string pageName(std::string_view path) { return std::string(documentName(path)); }

}  // namespace tolvu
