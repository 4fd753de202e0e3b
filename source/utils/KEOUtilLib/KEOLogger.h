// KEOLogger: a named front for the host's logging service.
//
// A logger owns only a copy of its name; every write hands the level, the
// name, a printf-style format and the caller's arguments to the service,
// which formats and writes them. The level is the service's, shared by all
// loggers.
//
//   KEO::KEOLogger log = nameString;                       // an ITEVString*
//   log.Write(kTEVDebugLevelError, KEO::U8("cannot open %s"), path);  // path: UTF-8
//
// Construction and SetName throw the KEOString failures (KEO_E_NOT_INITIALIZED
// before start-up) as tevInt32; Write never reports the service's result.
#pragma once

#include "KEOUtilLib/KEOExport.h"
#include "KEOUtilLib/host/TEVInterfaces.h"

namespace KEO {

class KEO_API KEOLogger {
 public:
  // Without a name when `name` is null. Not explicit: a host string passes
  // wherever a logger is taken.
  KEOLogger(ITEVString* name = nullptr);
  ~KEOLogger();
  KEOLogger(const KEOLogger& other);
  // Gives this logger its own copy of `other`'s name.
  KEOLogger& operator=(const KEOLogger& other);

  // Replaces the name; after a failure the logger has none.
  void SetName(ITEVString* name);
  tevUInt32 GetLogLevel();
  // Throws the service's negative result.
  void SetLogLevel(tevUInt32 level);

  void Write(_tevDebugLevel level, const unsigned char* format, ...);
  void Write(_tevDebugLevel level, const unsigned short* format, ...);
  void Write(_tevDebugLevel level, const tevUInt32* format, ...);

  // The name as zero-terminated UTF-8, or null.
  unsigned char* mName;
};

}  // namespace KEO
