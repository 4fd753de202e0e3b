// The process environment and the local calendar for tests, on POSIX and
// Windows alike.
//
//   keotest::SetVariable("TEMP", "D:\\tmp");
//   keotest::RemoveVariable("TEMP");
//   const std::tm today = keotest::LocalTime(std::time(nullptr));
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
