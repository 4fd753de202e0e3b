// The process environment and the local calendar for tests, on POSIX and
// Windows alike.
//
//   keotest::SetVariable("TEMP", "D:\\tmp");
//   keotest::RemoveVariable("TEMP");
//   const std::tm today = keotest::LocalTime(std::time(nullptr));
//   keotest::ScopedEnvironment keepTemp("TEMP");  // restored at scope exit
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace keotest {

// Whether a program can give itself a variable set to the empty text. The
// Windows runtime removes a variable set to "" (an empty value only comes
// inherited from the parent), so there SetVariable(name, "") removes it.
#if defined(_WIN32)
constexpr bool kEmptyVariablesCanBeSet = false;
#else
constexpr bool kEmptyVariablesCanBeSet = true;
#endif

inline void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void RemoveVariable(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Restores an environment variable at scope exit.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const char* name) : mName(name) {
    const char* value = std::getenv(name);
    mWasSet = value != nullptr;
    if (mWasSet) mValue = value;
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { Restore(); }

  void Restore() const {
    if (mWasSet)
      SetVariable(mName, mValue);
    else
      RemoveVariable(mName);
  }

 private:
  const char* mName;
  bool mWasSet = false;
  std::string mValue;
};

#if !defined(_WIN32)
// Puts the process in a time zone (a TZ value) for its lifetime; the zone
// in force before comes back at scope exit.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) { Set(zone); }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;
  ~ScopedZone() {
    mKeep.Restore();
    tzset();
  }

  static void Set(const char* zone) {
    SetVariable("TZ", zone);
    tzset();
  }

 private:
  ScopedEnvironment mKeep{"TZ"};
};
#endif

inline std::tm LocalTime(std::time_t time) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &time);
#else
  localtime_r(&time, &local);
#endif
  return local;
}

}  // namespace keotest
