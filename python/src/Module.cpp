// keoutil._core: the library started once for the interpreter, its parts
// bound (Bindings.h), and its shut-down at exit.
#include <pybind11/pybind11.h>

#include <cstdlib>

#include "Bindings.h"
#include "Library.h"
#include "Python.h"
#include "Scanner.h"

namespace KEO::Python {
namespace {

// At exit, before the interpreter goes: scans are stopped, calls still
// running on other threads end, and the library shuts down under nothing.
void ShutDown() {
  WithoutGil([]() {
    RefuseLibraryUses();
    Scanner::StopAll();
    StopLibrary();
  });
}

void DefineModule(py::module_& module) {
  module.doc() = "The bindings of keoutil over KEOUtilLib and its ingest component; use keoutil.";
  DefineErrors(module);
  // As keoutil does: while TZ is unset the C library reads the zone file
  // again on every local-time conversion (the library dates each file so),
  // under a lock of the whole process that a scan's threads would queue for.
  // Naming the same zone keeps its first reading; os.environ is left as it is.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  const tevResult started = StartLibrary();
  if (started < 0) ThrowLibraryError(started, "the library did not start");
  py::module_::import("atexit").attr("register")(py::cpp_function(&ShutDown));
  // A result code that escapes a binding is the library's failure.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (tevInt32 code) {
      const py::object error = MakeLibraryError(code, "the library failed");
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });
  module.attr("__version__") = LibraryVersion();
  BindWalk(module);
  BindUtilities(module);
  BindIngest(module);
  module.def(
      "_scan_statistics",
      []() { return py::make_tuple(Scanner::ListedEntries(), Scanner::RunningThreads()); },
      "For tests: (entries listed by every scan of the process, threads of scans now running).");
}

}  // namespace
}  // namespace KEO::Python

PYBIND11_MODULE(_core, module) { KEO::Python::DefineModule(module); }
