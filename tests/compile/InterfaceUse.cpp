// Compiled, never run: code written against the public headers as a plug-in
// writes it. The text constructors of KEOString and the logger's constructor
// convert implicitly (in calls, in copy-initialisation, in returns), and
// every usage example of the public headers and of README.md is here line
// for line (the test Examples.AreCompiled checks that none is missing), so
// an example that stops compiling breaks the build.

#include <string>
#include <type_traits>

#include "KEOUtilLib/KEOBase64.h"
#include "KEOUtilLib/KEOClock.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOLogger.h"
#include "KEOUtilLib/KEOResult.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOStringUtils.h"
#include "KEOUtilLib/KEOText.h"
#include "KEOUtilLib/KEOTimecode.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/KEOValueText.h"
#include "KEOUtilLib/KEOVersionInfo.h"
#include "KEOUtilLib/KEOVolume.h"
#include "TEVReferenceHost.h"

// is_convertible is true only for implicit conversions, so marking one of these constructors
// explicit stops the build here with the text as its message.
static_assert(std::is_convertible<const unsigned char*, KEO::KEOString>::value, "UTF-8 text");
static_assert(std::is_convertible<const unsigned short*, KEO::KEOString>::value, "UTF-16 text");
static_assert(std::is_convertible<const tevUInt32*, KEO::KEOString>::value, "UTF-32 text");
static_assert(std::is_convertible<ITEVString*, KEO::KEOLogger>::value, "a logger's name");

namespace interface_use {

// Implicit conversions in calls.
KEO::KEOString FileNameOf8() { return KEO::KEOStringUtils::GetFileName((const unsigned char*)"C:\\a"); }
// A u"" literal consists of char16_t, a type distinct from unsigned short, so it goes through U16
// before it can become a KEOString.
KEO::KEOString FileNameOf16() { return KEO::KEOStringUtils::GetFileName(KEO::U16(u"C:\\a")); }
KEO::KEOString FileNameOf32() { return KEO::KEOStringUtils::GetFileName(KEO::U32(U"C:\\a")); }
// The arguments convert independently, so one call can mix an 8-bit folder with a 16-bit name.
KEO::KEOString Combined(const unsigned char* folder, const unsigned short* name) {
  return KEO::KEOStringUtils::CombinePath(folder, name);
}
tevInt32 Matches(const tevUInt32* name) {
  // The name converts implicitly from UTF-32, while the pattern is built as a KEOString by hand;
  // both forms must be accepted in the same call.
  return KEO::KEOStringUtils::FixLengthPatternMatch(name, KEO::KEOString(KEO::U8("a???.mxf")), 1);
}
// Copies the logger first, so GetLogLevel is called on a temporary that isn't const. This also
// keeps the copy constructor in use.
tevUInt32 LevelOf(const KEO::KEOLogger& logger) { return KEO::KEOLogger(logger).GetLogLevel(); }
// The name becomes a temporary KEOLogger bound to the const reference, which lives until LevelOf
// returns.
tevUInt32 LevelOfNamed(ITEVString* name) { return LevelOf(name); }

// Copy-initialisation.
void CopyInitialised(const unsigned char* text, const unsigned short* wide, const tevUInt32* utf32,
                     ITEVString* name) {
  // Initialisation with = ignores explicit constructors, so these lines fail to compile if a
  // conversion is no longer implicit.
  KEO::KEOString s = text;
  KEO::KEOString w = wide;
  KEO::KEOString u = utf32;
  KEO::KEOLogger log = name;
  // Compiles only while nullptr selects one logger constructor without ambiguity.
  KEO::KEOLogger unnamed = nullptr;
  log.Write(kTEVDebugLevelInfo, s.GetUTF8String());
}

// Returns.
KEO::KEOString Returned8(const unsigned char* text) { return text; }
// A return statement converts like copy-initialisation, so it needs the implicit constructor too.
KEO::KEOString Returned16(const unsigned short* text) { return text; }
KEO::KEOString Returned32(const tevUInt32* text) { return text; }
KEO::KEOLogger ReturnedLogger(ITEVString* name) { return name; }

// KEOBase64.h
void Base64Example(const unsigned char* bytes, tevUInt32 size, const unsigned char* text_u8) {
  std::string text;
  KEO::UTF8fromOpaque(bytes, size, text);            // "TWFu" for "Man"
  unsigned char* data = nullptr;
  tevUInt32 count = 0;
  // On S_OK the decoded bytes belong to the caller, who frees them with operator delete, not with
  // free or delete[].
  if (KEO::UTF8toOpaque(text_u8, data, count) == S_OK) {
    /* ... */
    operator delete(data);
  }
}

// KEOClock.h
void ClockExample() {
  LARGE_INTEGER start, end;
  KEO::TimeGetNow(start);
  KEO::TimeGetNow(end);
  // The earlier reading comes first and the later one second.
  tevUInt32 ms = KEO::TimeGetDifference(start, end);
  std::string stamp;
  KEO::TimeStringNow(stamp);
  _aafTimeStamp_t date;
  KEO::ConvertTime(1706708707, &date);
}

// KEOIdentifiers.h
void IdentifiersExample(unsigned int count, unsigned char* bytes, ITEVString* path) {
  void* handle = nullptr;
  _aafUID_t umid;
  // Begin fills the handle that AddData and Finish then take by address, so the three calls run in
  // this order and the last two only after Begin succeeded. The test >= 0 accepts every success
  // code, not just S_OK.
  if (KEO::GenerateUMIDFromData_Begin(&handle) >= 0) {
    KEO::GenerateUMIDFromData_AddData(&handle, count, bytes);
    KEO::GenerateUMIDFromData_Finish(&handle, &umid);
  }
  // Does the whole job in one call from a path, with no handle to carry along.
  KEO::GenerateUMIDFromFileContent(path, &umid);
}

// KEOLogger.h
void LoggerExample(ITEVString* nameString, const unsigned char* path) {
  KEO::KEOLogger log = nameString;
  log.Write(kTEVDebugLevelError, KEO::U8("cannot open %s"), path);
}

// KEOResult.h
struct Host {
  // Gives the macro example below a member that returns a result code.
  tevInt32 Operation() { return S_OK; }
};
// The code is only compiled, so this pointer can stay null.
Host* host = nullptr;
}  // namespace interface_use

namespace KEO {
// A function defined with a qualified name must already be declared in its namespace, so this has
// to come before the definition below.
tevInt32 Something();
}
using interface_use::host;
tevInt32 KEO::Something() {
  try {
    // A failing result leaves the try block as an exception, and KEO_CATCH_RETURN turns it into
    // the function's return value, so no exception reaches the caller. The catch macro must
    // directly follow the closing brace of the try block.
    KEO_THROW_IF_FAILED(host->Operation());
    return S_OK;
  }
  KEO_CATCH_RETURN()
}

namespace interface_use {

// KEOString.h
void StringExample() {
  KEO::KEOString name = KEO::U8("A001.MXF");
  // The name was built from 8-bit text and is read here as UTF-16, so the caller needs no
  // conversion step.
  const unsigned short* wide = name.GetUTF16String();
}

// KEOStringUtils.h
void StringUtilsExample(const KEO::KEOString& folder, const KEO::KEOString& name) {
  using namespace KEO;
  KEOString path = KEOStringUtils::CombinePath(folder, name);
  KEOString ext = KEOStringUtils::GetExtName(path, 0);
  // Here the U8 text converts to the pattern argument implicitly, unlike in Matches, and the
  // integer result serves directly as a condition.
  if (KEOStringUtils::FixLengthPatternMatch(name, U8("a???.mxf"), 1)) { /* ... */ }
}

// KEOText.h
void TextExample() {
  KEO::KEOString name = KEO::U8("A001.MXF");
  KEO::KEOString wide = KEO::U16(u"A001.MXF");
}

// KEOTimecode.h
void TimecodeExample(ITEVString* text) {
  tevUInt32 frames = 0;
  // The numeric form returns the frames through a pointer, the text form below through a
  // reference.
  KEO::ConvertTCToFrames(1, 0, 0, 0, 30, true, &frames);
  KEO::ConvertTCStringToFrames(text, 25, false, frames);
}

// KEOURLPath.h
void URLPathExample(ITEVString* path) {
  ITEVString* url = nullptr;
  if (KEO::MakeURLPathFromFilePath(path, &url) == S_OK) { /* ... */ }
  ITEVString* name = nullptr;
  KEO::KEOSplitPath(path, &name);
}

// KEOUtilLib.h
void LifecycleExample(ITEVComponentFactory* factory) {
  // A negative result means the library didn't start, so KEOTerminate is reached only after a
  // successful start.
  if (KEOInitialize(factory) < 0) return;
  KEOTerminate();
}

// KEOValueText.h
void ValueTextExample() {
  unsigned char text[48];
  // count goes in as the room in the buffer and comes back as the length of the text: 48 before
  // the call, 12 after it for "0.5000000000".
  tevUInt32 count = sizeof text;
  if (KEO::UTF8fromDouble(0.5, text, count) == S_OK) { /* "0.5000000000", count 12 */ }
  double value = 0;
  KEO::WCHARtoDouble(reinterpret_cast<const unsigned short*>(u" 2.5kg"), value);
}

// KEOVersionInfo.h
void VersionInfoExample(KEO::KEOLogger& logger, ITEVString* name, ITEVString* pluginPath) {
  // Starts as null so that the release below can depend on the pointer alone, whatever the result
  // code was.
  ITEVString* text = nullptr;
  short major = 0;
  // Outputs that aren't wanted are passed as null; only the text and the major number are asked
  // for here.
  if (KEO::GetVersionInfo(KEO::kKEOVersionInfoDescriptionAndVersion, nullptr, &text,
                          &major, nullptr, nullptr, nullptr) >= 0) { /* ... */ }
  if (text != nullptr) text->Release();
  KEO::LogVersionInfo(&logger, name, pluginPath);
}

// KEOVolume.h
void VolumeExample(ITEVString* root, ITEVString* clips, ITEVString* pattern) {
  KEO::KEOVolume volume(root);
  // The folder is chosen before the listing starts, because GetFirstFile takes only a pattern and
  // a token.
  volume.ChangeDir(clips);
  tevUInt64 token = 0;
  // GetFirstFile sets the token and GetNextFile continues from it, so both need the same variable.
  // A null name ends the loop.
  for (ITEVString* name = volume.GetFirstFile(pattern /* *.mxf */, token); name != nullptr;
       name = volume.GetNextFile(token)) {
    tevInt64 seconds = volume.GetModificationDate(name);
    // Each name is the caller's to release. This comes after its last use and before the loop step
    // overwrites the pointer.
    name->Release();
  }
}

// TEVReferenceHost.h
void ReferenceHostExample(unsigned char* folder) {
  ITEVComponentFactory* factory = TEVCreateComponentFactory();
  KEOInitialize(factory, folder);
  // The library is shut down before the factory it was started with is released.
  KEOTerminate();
  factory->Release();
}

}  // namespace interface_use

// README.md: how a plug-in starts the library.
tevInt32 PluginStart(ITEVComponentFactory* factory) {
  tevInt32 result = KEOInitialize(factory);
  // Leaves before any string or logger is created, so the code below runs only with a started
  // library.
  if (result < 0) return result;

  KEO::KEOString name(reinterpret_cast<const unsigned char*>("MyPlugin"));
  // InArg passes the string as the ITEVString pointer that the logger's constructor takes.
  KEO::KEOLogger log(name.InArg());
  log.Write(kTEVDebugLevelInfo, reinterpret_cast<const unsigned char*>("started %d"), 1);
  return S_OK;
}

// Counterpart of a PluginStart that succeeded.
void PluginStop() { KEOTerminate(); }

namespace interface_use {

// README.md: the families.
void Families(const KEO::KEOString& folder, ITEVString* root, ITEVString* clips,
              ITEVString* pattern, ITEVValue* value) {
  using KEO::U8;

  KEO::KEOString name(U8("A001.MXF"));
  const unsigned short* wide = name.GetUTF16String();
  // The 8-bit text is compared with the string directly, and the answer is an integer rather than
  // a bool.
  tevInt32 same = name == U8("A001.MXF");

  KEO::KEOString path = KEO::KEOStringUtils::CombinePath(folder, name);
  KEO::KEOString ext = KEO::KEOStringUtils::GetExtName(path, 0);

  // The temporary string lives until the end of this statement, so the pointer from InArg stays
  // valid while the constructor runs.
  KEO::KEOLogger log(KEO::KEOString(U8("MyPlugin")).InArg());
  log.Write(kTEVDebugLevelError, U8("cannot open %s"), "A001.MXF");

  ITEVString* text = nullptr;
  tevInt32 found = KEO::GetVersionInfo(KEO::kKEOVersionInfoDescriptionAndVersion, nullptr, &text,
                                       nullptr, nullptr, nullptr, nullptr);
  if (text != nullptr) text->Release();
  KEO::KEOString library = U8("/opt/keoutillib/lib/libKEOUtilLib20.so");
  // The first text is already released. If the next call wrote nothing, the old pointer would
  // otherwise be released twice.
  text = nullptr;
  // Names a library file by its path, where the call above passes null in the same place.
  KEO::GetVersionInfo(KEO::kKEOVersionInfoDescriptionAndVersion, library.InArg(), &text,
                      nullptr, nullptr, nullptr, nullptr);
  if (text != nullptr) text->Release();

  KEO::KEOVolume volume(root);
  volume.ChangeDir(clips);
  tevUInt64 token = 0;
  for (ITEVString* entry = volume.GetFirstFile(pattern /* *.mxf */, token); entry != nullptr;
       entry = volume.GetNextFile(token)) {
    tevInt64 seconds = volume.GetModificationDate(entry);
    // Releases the entry before the loop step fetches the next one into the same pointer.
    entry->Release();
  }

  ITEVString* url = nullptr;
  KEO::MakeURLPathFromFilePath(path.InArg(), &url);
  ITEVString* file = nullptr;
  KEO::KEOSplitPath(path.InArg(), &file);

  tevUInt32 frames = 0;
  KEO::ConvertTCToFrames(1, 0, 0, 0, 30, true, &frames);

  std::string stamp;
  KEO::TimeStringNow(stamp);
  _aafTimeStamp_t date;
  KEO::ConvertTime(1706708707, &date);

  _aafUID_t umid;
  KEO::GenerateUMIDFromFileContent(path.InArg(), &umid);
  _aafMobID_t mobID;
  // The text is 64 hexadecimal digits without separators, two for each of 32 bytes.
  KEO::GetMobIDFromString("0102030405060708090a0b0c0d0e0f10a1b2c3d4e5f60718191a1b1c1d1e1f20", &mobID);

  unsigned char buffer[256];
  tevUInt32 count = sizeof buffer;
  KEO::UTF8fromDouble(0.5, buffer, count);
  KEO::UTF8fromITEVValue(value, buffer, count);

  std::string base64;
  // The length 3 leaves out the literal's closing zero byte, so just the three letters are
  // encoded, giving "TWFu".
  KEO::UTF8fromOpaque(U8("Man"), 3, base64);
}

}  // namespace interface_use
