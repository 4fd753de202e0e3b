// Basic types of the host component framework, with the widths of the
// Windows x64 interface kept on every platform.
//
// On Windows `long` is 32 bits; on LP64 systems it is 64. The interface
// therefore never spells `long`: it uses the aliases below, which are the
// original Windows types on Windows (so exported names match there) and the
// fixed-width types elsewhere.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
typedef long tevInt32;
typedef unsigned long tevUInt32;
typedef __int64 tevInt64;
typedef unsigned __int64 tevUInt64;
#define TEV_CALL __stdcall
#else
typedef std::int32_t tevInt32;
typedef std::uint32_t tevUInt32;
typedef std::int64_t tevInt64;
typedef std::uint64_t tevUInt64;
#define TEV_CALL
#endif

// A result code: zero or positive is success, negative is failure.
typedef tevInt32 tevResult;

// Code units. UTF-16 and the platform's wide characters are both 16-bit
// units laid out as UTF-16; wchar_t never crosses the interface.
typedef unsigned char tevUTF8Unit;
typedef unsigned short tevUTF16Unit;
typedef tevUInt32 tevUTF32Unit;

// Result codes. The values are those of the Windows interface; the casts
// make the 0x8... literals the negative 32-bit values they stand for.
#define TEV_RESULT(value) (static_cast<tevInt32>(static_cast<tevUInt32>(value)))
#ifndef S_OK
#define S_OK TEV_RESULT(0x00000000u)
#endif
#ifndef S_FALSE
#define S_FALSE TEV_RESULT(0x00000001u)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY TEV_RESULT(0x80000002u)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG TEV_RESULT(0x80000003u)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE TEV_RESULT(0x80000004u)
#endif
#ifndef E_POINTER
#define E_POINTER TEV_RESULT(0x80000005u)
#endif
#ifndef E_FAIL
#define E_FAIL TEV_RESULT(0x80000008u)
#endif
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED TEV_RESULT(0x80000009u)
#endif
#ifndef E_UNEXPECTED
#define E_UNEXPECTED TEV_RESULT(0x8000FFFFu)
#endif
#ifndef TYPE_E_BUFFERTOOSMALL
#define TYPE_E_BUFFERTOOSMALL TEV_RESULT(0x80028016u)
#endif
#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE TEV_RESULT(0x80040111u)
#endif
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION TEV_RESULT(0x80040110u)
#endif

#define TEV_SUCCEEDED(code) (static_cast<tevInt32>(code) >= 0)
#define TEV_FAILED(code) (static_cast<tevInt32>(code) < 0)

// The host's encodings.
enum _tevUnicodeType : tevInt32 {
  kTEVUnicodeTypeUTF8 = 1,
  kTEVUnicodeTypeUTF16 = 2,
  kTEVUnicodeTypeUTF32 = 3,
  kTEVUnicodeTypeWCHAR = 4,  // the platform's wide characters: 16-bit UTF-16
};

// Log levels of the host's logging service. A message is written when its
// level is at most the service's current level.
enum _tevDebugLevel : tevInt32 {
  kTEVDebugLevelError = 1,
  kTEVDebugLevelWarning = 2,
  kTEVDebugLevelNotice = 4,
  kTEVDebugLevelInfo = 16,
  kTEVDebugLevelVerbose = 19,
};

// Windows BOOL layout.
typedef int _tevBool;

#pragma pack(push, 4)

// The host's 128-bit identifier, laid out like a GUID.
struct _tevUID {
  tevUInt32 Data1;
  unsigned short Data2;
  unsigned short Data3;
  unsigned char Data4[8];
};

// AAF records, laid out as the AAF standard gives them.
struct _aafUID_t {
  tevUInt32 Data1;
  unsigned short Data2;
  unsigned short Data3;
  unsigned char Data4[8];
};

struct _aafMobID_t {
  unsigned char SMPTELabel[12];
  unsigned char length;
  unsigned char instanceHigh;
  unsigned char instanceMid;
  unsigned char instanceLow;
  _aafUID_t material;
};

struct _aafDateStruct_t {
  short year;
  unsigned char month;
  unsigned char day;
};

struct _aafTimeStruct_t {
  unsigned char hour;
  unsigned char minute;
  unsigned char second;
  unsigned char fraction;
};

struct _aafTimeStamp_t {
  _aafDateStruct_t date;
  _aafTimeStruct_t time;
};

#pragma pack(pop)

struct _wpx2Point2D {
  double x;
  double y;
};

#if !defined(_WIN32)
// The Windows 64-bit counter union, with its layout.
union LARGE_INTEGER {
  struct {
    tevUInt32 LowPart;
    tevInt32 HighPart;
  } u;
  tevInt64 QuadPart;
};
#elif !defined(_WINNT_)
// Public headers do not pull in <windows.h>, so the counter union is declared
// here exactly as <winnt.h> declares it (same tag, members and layout: the
// exported names stay those of the interface). A file that needs both
// includes <windows.h> first; the other order is a redefinition error.
#define TEV_DECLARED_LARGE_INTEGER 1
typedef union _LARGE_INTEGER {
  struct {
    tevUInt32 LowPart;
    tevInt32 HighPart;
  };
  struct {
    tevUInt32 LowPart;
    tevInt32 HighPart;
  } u;
  tevInt64 QuadPart;
} LARGE_INTEGER;
#endif

// The fields fill the 16 bytes without padding (asserted below), so the
// bytes compare as the fields do, in two word compares.
inline bool operator==(const _tevUID& a, const _tevUID& b) {
  return std::memcmp(&a, &b, sizeof(_tevUID)) == 0;
}
inline bool operator!=(const _tevUID& a, const _tevUID& b) { return !(a == b); }

static_assert(sizeof(tevInt32) == 4 && sizeof(tevUInt32) == 4, "32-bit interface widths");
static_assert(sizeof(_tevUID) == 16 && sizeof(_aafUID_t) == 16, "identifiers are 16 bytes");
static_assert(sizeof(_aafMobID_t) == 32, "a MobID is 32 bytes");
static_assert(sizeof(_aafTimeStamp_t) == 8, "an AAF time stamp is 8 bytes");
static_assert(sizeof(_wpx2Point2D) == 16, "a point is two doubles");
