/*
 * Starts the library on first use and makes host strings for the fuzz targets. A function-local
 * static owns the factory, the log folder and the started state, so any call that needs the
 * factory also starts the library. The MakeString overloads build on NewString and differ in the
 * assign operation that fits their unit width. Strings are returned with a reference the caller
 * must release.
 */
#include "FuzzSupport.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "KEOUtilLib/KEOUtilLib.h"
#include "TEVReferenceHost.h"

namespace keofuzz {
namespace {

struct Library {
  Library() {
    factory = TEVCreateComponentFactory();
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error) /
             ("keo-fuzz-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder, error);
    std::string path = folder.string();
    started = KEOInitialize(factory, reinterpret_cast<unsigned char*>(&path[0])) == S_OK;
    FUZZ_CHECK(started);
  }
  // The library is shut down before the factory it runs on is released, and the log folder goes
  // last.
  ~Library() {
    if (started) KEOTerminate();
    if (factory != nullptr) factory->Release();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }

  ITEVComponentFactory* factory = nullptr;
  std::filesystem::path folder;
  bool started = false;
};

// Built at the first call and destroyed at normal exit; a failed start aborts inside the
// constructor.
Library& TheLibrary() {
  static Library library;
  return library;
}

}  // namespace

ITEVComponentFactory* Factory() { return TheLibrary().factory; }

void StartLibrary() { TheLibrary(); }

ITEVString* NewString() {
  void* made = nullptr;
  if (Factory()->CreateInstance(kTEVStringClassID, nullptr, kTEVStringIID, &made) < 0)
    return nullptr;
  return static_cast<ITEVString*>(made);
}

ITEVString* MakeString(_tevUnicodeType held, const unsigned char* units, tevUInt32 count) {
  ITEVString* string = NewString();
  // A failed assignment releases the new string here, so null leaves the caller nothing to free.
  if (string != nullptr && string->AssignUTF8(held, units, count) < 0) {
    string->Release();
    return nullptr;
  }
  return string;
}

ITEVString* MakeString(_tevUnicodeType held, const unsigned short* units, tevUInt32 count) {
  ITEVString* string = NewString();
  if (string != nullptr && string->AssignUTF16(held, units, count) < 0) {
    string->Release();
    return nullptr;
  }
  return string;
}

ITEVString* MakeString(_tevUnicodeType held, const tevUInt32* units, tevUInt32 count) {
  ITEVString* string = NewString();
  if (string != nullptr && string->AssignUTF32(held, units, count) < 0) {
    string->Release();
    return nullptr;
  }
  return string;
}

std::string UTF8Of(ITEVString* string) {
  ITEVString* copy = nullptr;
  FUZZ_CHECK(string->Duplicate(kTEVUnicodeTypeUTF8, &copy) == S_OK && copy != nullptr);
  unsigned char* text = nullptr;
  FUZZ_CHECK(copy->GetUTF8String(&text) == S_OK && text != nullptr);
  // The text belongs to the copy, so it is taken before the release; it ends at the first zero
  // byte.
  std::string utf8(reinterpret_cast<const char*>(text));
  copy->Release();
  return utf8;
}

}  // namespace keofuzz
