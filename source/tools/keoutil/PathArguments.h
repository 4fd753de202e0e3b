// Paths that reach keoutil as bytes (arguments, lists, check lines) handed to
// the library exactly, and the system's own word on a path that failed.
//
//   KEO::KEOString path = PathString("caf\xe9.mxf");   // reaches that very file
//   FileReason("clips/A001.MXF")                       // "No such file or directory"
#pragma once

#include <string>

#include "KEOUtilLib/KEOString.h"

namespace keoutil {

// The library's string of a path given as bytes, in the form in which the
// library lists names, so that any file the system can name is reached. On
// POSIX a relative path is taken from the current directory, `/` alone
// separates, and within a name `\` is U+F05C, a byte that is not UTF-8 the
// lone unit U+DC00 + byte, and the bytes of U+F05C itself three such units.
// Throws a KEOString failure as tevInt32.
KEO::KEOString PathString(const std::string& path);

// Why the system cannot read `path` as a regular file ("Permission denied",
// "Is a directory"), found by trying it without blocking; empty when it can.
std::string FileReason(const std::string& path);

}  // namespace keoutil
