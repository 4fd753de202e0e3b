// The parts of keoutil._core, each defined in its own file.
#pragma once

#include <pybind11/pybind11.h>

namespace KEO::Python {

// Entry, Volume, Scanner, list_folder, examine (WalkBindings.cpp).
void BindWalk(pybind11::module_& module);
// umid, file_url, base64, MobIDs, timecodes (UtilityBindings.cpp).
void BindUtilities(pybind11::module_& module);
// offload and mhl verify over the ingest component (IngestBindings.cpp).
void BindIngest(pybind11::module_& module);

}  // namespace KEO::Python
