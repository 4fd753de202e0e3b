// How keoutil writes a file name or path into a line of text, and reads it
// back. Names may hold any byte but `/` and NUL, so a name with a newline or
// tab would break a line-based listing, and one that is not UTF-8 would be
// garbled by a terminal.
//
// Escaping follows the line format of the checksum tools: `\\`, `\n`, `\t`,
// `\r`, and `\ooo` (three octal digits) for every other control character
// and for every byte that is not part of well-formed UTF-8. Everything else,
// spaces included, stands as it is. A line that holds an escaped name starts
// with `\`, so a reader knows to unescape it.
//
//   EscapeName("a\nb")          // "a\\nb"
//   UnescapeName("caf\\351", &name)   // name == "caf\xe9"
#pragma once

#include <string>
#include <string_view>

namespace keoutil {

// True when `name` holds a byte that EscapeName changes.
bool NeedsEscape(std::string_view name);

// `name` with `\`, control characters and bytes that are not UTF-8 escaped.
std::string EscapeName(std::string_view name);

// The bytes that EscapeName(*name) gave `text`; false, with `name` holding
// what was read so far, for a `\` followed by anything but the escapes above.
bool UnescapeName(std::string_view text, std::string* name);

}  // namespace keoutil
