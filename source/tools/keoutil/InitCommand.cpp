#include <cstdio>

#include "Commands.h"

namespace keoutil {

int RunInit(const Arguments&) {
  std::fprintf(stderr, "keoutil init: not available yet\n");
  return 1;
}

}  // namespace keoutil
