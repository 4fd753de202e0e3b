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
  std::string String() const { return mPath.string(); }
  // `name` inside the folder.
  std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

 private:
  std::filesystem::path mPath;
};

}  // namespace keotest
