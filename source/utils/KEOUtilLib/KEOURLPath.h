// File paths in host strings turned into file URLs, and the file name of a
// path without its folder and extension.
//
//   ITEVString* url = nullptr;
//   if (KEO::MakeURLPathFromFilePath(path, &url) == S_OK) ...   // C:\a b.mxf -> file:///C%3A/a%20b.mxf
//   ITEVString* name = nullptr;
//   KEO::KEOSplitPath(path, &name);                              // C:\Media\clip01.mxf -> clip01
//
// Both hand out a new string (one reference, the caller's) holding wide
// characters, and leave the argument's reference with the caller. They
// catch nothing: a host string failure, E_POINTER when the host gives no
// text or makes no object, or KEO_E_NOT_INITIALIZED before start-up, is
// thrown as a tevInt32, and the out-pointer is written only on success.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

// The file URL of `filePath`: "file:" before a UNC path (two leading `\` or
// two leading `/`), "file:///" before any other, except that on POSIX a path
// with one leading separator is absolute and gets "file://"
// (/mnt/card/A001.MXF -> file:///mnt/card/A001.MXF); each `\` or `/`
// becomes one `/`; the other reserved characters (space < > # % { } | ^ ~ [
// ] ` ( ) ! * + $ , ; ? : @ = &) and the control characters U+0000..U+001F
// and U+007F become %XX; everything else is copied. Returns S_OK, or
// E_INVALIDARG when an argument is null or the path is empty.
KEO_API tevInt32 MakeURLPathFromFilePath(ITEVString* filePath, ITEVString** urlPath);

// The file name part of `path` as the runtime's path splitting finds it: no
// drive, no folder (up to the last `\` or `/`), no extension (from the last
// period, when that lies in the name). A name of any length is returned
// whole. Returns S_OK, or E_INVALIDARG when an argument is null.
KEO_API tevInt32 KEOSplitPath(ITEVString* path, ITEVString** fileName);

}  // namespace KEO
