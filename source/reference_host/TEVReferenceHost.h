// The reference host: our own implementation of the host component framework,
// for running the library outside a media host (tests, keoutil, any program).
//
//   ITEVComponentFactory* factory = TEVCreateComponentFactory();
//   KEOInitialize(factory, folder);
//   ...
//   KEOTerminate();
//   factory->Release();
//
// Its choices, where the framework leaves them open:
// - Strings hold their text in exactly one encoding, zero-terminated;
//   ill-formed input becomes U+FFFD. Counts, indices and
//   positions are UTF-16 units whatever the encoding. A getter of the held
//   encoding hands out the object's own storage; any other encoding hands
//   out a converted copy owned by the object, made at the first request and
//   valid until the next change. Well-formed text assigned in the encoding
//   it is held in is kept as it is. A caller may write into handed-out text
//   up to its terminator: writes into the held encoding's storage change the
//   text, and the object sees them in every encoding it hands out later
//   (after handing that storage out it checks its copies at each request);
//   a write into a converted copy changes that copy alone. Conversions run
//   on vector code chosen at run time (TEVUseUnicodeKernels).
//   Comparison flag: nonzero compares code points exactly, 0 ignores case.
//   Case mapping and caseless comparison are those of the platform's Unicode
//   library: full Unicode mapping and folding with ICU on POSIX, the
//   system's one-to-one mapping on Windows (where U+00DF has no upper case).
//   A new string is empty UTF-16. 16-bit text held as 16-bit text keeps lone
//   surrogates unit for unit. Searches match at code point boundaries and
//   answer -1 when absent; a reverse search from a negative start or one
//   past the end starts at the end. A character index on the second half of
//   a surrogate pair names the pair. An external buffer is read, never
//   written: the string copies its text and remembers it until
//   RemoveExternalBuffer hands it back. The full list of edge cases opens
//   TEVStringObject.cpp.
// - The logging service writes one flushed line per message from any thread,
//   in UTF-8, ending in one LF on every platform:
//     YYYY-MM-DD hh:mm:ss.mmm<TAB>level<TAB>name<TAB>text<LF>
//   (local time, the level in decimal, the module or logger name, the text).
//   In name and text `\` is written `\\`, LF `\n`, CR `\r`, TAB `\t` and
//   every other byte 0x00-0x1F and 0x7F `\xHH` (two upper-case hex digits);
//   all other bytes are written as they are. So a line never holds a raw
//   control character: a reader splits the file at LF, each line at its first
//   three TABs, and undoes the escapes to get name and text back exactly.
//   A message is written when its level is at most the current level.
//   `\` separates folders on every platform. The file is opened for
//   appending without following a symbolic link (a reparse point on
//   Windows) at its path, is refused with E_ACCESSDENIED when it is not a
//   regular file, has other names (hard links), belongs to another user
//   (POSIX) or cannot be opened, is created readable and writable by its
//   owner only on POSIX, and may be read by others while it is open on
//   Windows. In a UTF-16 or UTF-32 format `%s` takes text of the format's
//   own width.
// - Digests are RFC 9562 version-5 identifiers (SHA-1) over the namespace
//   02efb837-af4f-4661-86dc-25cb518ce4a6 followed by the data.
//   A context is a number the digest object looks up in its own table of
//   open digests, never an address: a made-up, finished or foreign one is
//   refused with E_INVALIDARG. The list of choices opens TEVDigestObject.cpp.
// - Reference counts are atomic; an object is freed at its last Release.
#pragma once

#include <string>

#include "KEOUtilLib/host/TEVIdentifiers.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

#if defined(_WIN32)
#if defined(TEV_BUILDING_REFERENCE_HOST)
#define TEV_REFERENCE_HOST_API __declspec(dllexport)
#else
#define TEV_REFERENCE_HOST_API __declspec(dllimport)
#endif
#else
#define TEV_REFERENCE_HOST_API __attribute__((visibility("default")))
#endif

// A new component factory with one reference; every class of the framework
// (string, logging service, digest, value) can be made through it.
TEV_REFERENCE_HOST_API ITEVComponentFactory* TEVCreateComponentFactory();

// A new typed value with one reference holding a copy of `size` bytes of
// `data` as `type`; null when out of memory or when `data` is null with a
// nonzero size. Any type identifier is accepted and the bytes are kept as
// given. The host's value types lay their bytes out as follows (numbers in
// the machine's byte order):
//   kTEVValueTypeDouble   8 bytes, a double
//   kTEVValueTypeInt32    4 bytes, signed;    kTEVValueTypeUInt32  4 bytes
//   kTEVValueTypeInt64    8 bytes, signed;    kTEVValueTypeUInt64  8 bytes
//   kTEVValueTypeBool     4 bytes, 1 for true, anything else false
//   kTEVValueTypeString   a 4-byte field, the text's length in bytes without
//                         its zero, then the UTF-8 text and a zero byte
//   kTEVValueTypeOpaque   a 4-byte field, the payload's length, then the
//                         payload (the value's size less 4 bytes)
//   kTEVValueTypePoint2D  16 bytes, _wpx2Point2D: x, then y
//   kTEVValueTypeUID      16 bytes, _tevUID
// The value's operations: GetDataPointer hands out its own bytes (null when
// it holds none) and GetDataSize their number; CopyData copies them into a
// destination of at least that size when asked for the value's own type
// (E_INVALIDARG for another type, TYPE_E_BUFFERTOOSMALL for a smaller
// destination); SetData replaces type and bytes; Clear drops the bytes and
// keeps the type. A value made through the component factory (class
// kTEVValueClassID) starts with the all-zero type and no bytes.
TEV_REFERENCE_HOST_API ITEVValue* TEVCreateValue(const _tevUID& type, const void* data,
                                                 tevUInt32 size);

// The path of the log file that `factory`'s logging service has open, as it
// opened it (UTF-8, native separators); empty when none is open or when
// `factory` is not a reference-host factory.
TEV_REFERENCE_HOST_API std::string TEVLogFilePath(ITEVComponentFactory* factory);

// The log file that `factory`'s logging service refused at its last open
// (UTF-8, native separators) and why, in the system's words where it has
// them: "Permission denied", "belongs to another user", "is a link". Empty
// when that open succeeded, when none was asked for, or when `factory` is
// not a reference-host factory. The interface's answer is E_ACCESSDENIED
// alone.
struct TEVLogRefusal {
  std::string path;
  std::string reason;
};
TEV_REFERENCE_HOST_API TEVLogRefusal TEVLogFileRefusal(ITEVComponentFactory* factory);

// Test and benchmark switch: the string objects convert with the Unicode
// kernels named `name` ("portable", and on x86-64 "sse2", "avx2" and
// "avx512", where the processor runs them), or with the fastest this
// processor runs when `name` is null, which is also the choice at start.
// Returns false and changes nothing when no kernels of that name run here.
TEV_REFERENCE_HOST_API bool TEVUseUnicodeKernels(const char* name);

// The name of the Unicode kernels in use.
TEV_REFERENCE_HOST_API const char* TEVUnicodeKernelsInUse();

// The number of reference-host objects alive in the process (factories,
// strings, services, digests, values): a check that every reference was
// given back.
TEV_REFERENCE_HOST_API tevUInt32 TEVLiveObjectCount();
