// A fresh temporary folder, removed with everything in it at scope exit.
#pragma once

#include <filesystem>
#include <string>

namespace keotest {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  // The path as UTF-8 (on Windows narrow paths would be in the ANSI code page).
  std::string String() const { return mPath.u8string(); }
  // `name` (UTF-8) inside the folder.
  std::filesystem::path operator/(const std::string& name) const {
    return mPath / std::filesystem::u8path(name);
  }

 private:
  std::filesystem::path mPath;
};

}  // namespace keotest
