// Version reports of files: the four-part file version, the file description
// and the internal name out of a file's version resource, as numbers, as one
// of five texts in a new host string, or as one line of a log. Without a
// file name the file is the executable of the running process.
//
//   ITEVString* text = nullptr;
//   short major = 0;
//   if (KEO::GetVersionInfo(KEO::kKEOVersionInfoDescriptionAndVersion, nullptr, &text,
//                           &major, nullptr, nullptr, nullptr) >= 0) { ... }   // "keoutil 2.0.0.0"
//   if (text != nullptr) text->Release();
//
//   KEO::LogVersionInfo(&logger, name, pluginPath);   // one line at level 16
#pragma once

#include <string>

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

class KEOLogger;

// The text GetVersionInfo makes; any other value gives "major.minor".
enum _KEOVersionInfoKind : tevInt32 {
  kKEOVersionInfoFullVersion = 2,             // "%d.%d.%d.%d"
  kKEOVersionInfoDescription = 4,             // the file description
  kKEOVersionInfoDescriptionAndVersion = 8,   // description, " ", full version
  kKEOVersionInfoInternalName = 16,           // the internal name
};

// Reads the version resource of `fileName` (zero-terminated UTF-16; null:
// the process's executable): the file version's four 16-bit numbers into the
// four ints (all required), and the texts of the keys FileDescription and
// InternalName of the string table 040904E4 into the strings that are given
// (each emptied first, left empty when absent). Returns S_OK;
// KEO_E_NO_VERSION_INFO when the file is missing or unreadable or has no
// readable version resource (a corrupt one included); E_INVALIDARG for a
// null number pointer; E_UNEXPECTED when memory runs out. Never throws.
KEO_API tevInt32 getWinFileVersion(const unsigned short* fileName, int* major, int* minor, int* build,
                                   int* revision, std::basic_string<unsigned short>* description,
                                   std::basic_string<unsigned short>* internalName);

// Makes a new host string into `*versionText` (one reference, the caller's)
// and fills it with the text `kind` selects for the file `fileName` (a host
// string in any encoding, which is left converted to wide characters; null:
// the process's executable). Each given short receives its number's low 16
// bits. Returns S_OK or the first failure: KEO_E_NOT_INITIALIZED before
// start-up (nothing written), E_POINTER for a null `versionText` or a host
// that made no object or gave no text, a host or KEOString failure,
// KEO_E_NO_VERSION_INFO;
// anything else is E_UNEXPECTED. After a failure past the creation the
// object stays in `*versionText`, empty, for the caller to release.
KEO_API tevInt32 GetVersionInfo(_KEOVersionInfoKind kind, ITEVString* fileName, ITEVString** versionText,
                                short* major, short* minor, short* build, short* revision);

// Writes the description and version of `fileName` (null: the process's
// executable) as one line at level 16 through `logger`, literally: a percent
// sign in the description is text. A file without a readable version gives
// an empty line and S_OK. `name` is required but not used. Returns
// E_INVALIDARG for a null `logger` or `name`, a host failure while the text
// is read or E_POINTER when the host gave no text (both after writing an
// empty line), E_UNEXPECTED for anything else.
KEO_API tevInt32 LogVersionInfo(KEOLogger* logger, ITEVString* name, ITEVString* fileName);

}  // namespace KEO
