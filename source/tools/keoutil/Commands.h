// keoutil's commands: one function per command family, each in its own file.
#pragma once

#include <string>
#include <vector>

namespace keoutil {

using Arguments = std::vector<std::string>;

// Each command gets the words after its name and returns the exit status.
int RunInit(const Arguments& arguments);
int RunTimecode(const Arguments& arguments);
int RunNow(const Arguments& arguments);
int RunDate(const Arguments& arguments);
int RunBase64(const Arguments& arguments);
int RunUMID(const Arguments& arguments);
int RunMobID(const Arguments& arguments);
int RunURL(const Arguments& arguments);
int RunSplit(const Arguments& arguments);
int RunVersion(const Arguments& arguments);
int RunScan(const Arguments& arguments);

}  // namespace keoutil
