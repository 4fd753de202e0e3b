/*
 * Turns Python paths into native bytes and back, and failures into Python exceptions. An argument
 * comes in through NativePath, or through AbsolutePath on top of it, and a path goes back through
 * PathText. The Make functions build an exception; the Throw functions set one as Python's current
 * error and throw pybind11's error_already_set. All of them handle Python objects, so the caller
 * must hold the GIL, and DefineErrors must have run before a library error is made.
 */
#include "Python.h"

#include <pybind11/eval.h>

#include "Host.h"

namespace KEO::Python {
namespace {

// Held for the life of the process: released at exit, it would be after the
// interpreter is gone.
PyObject* gError = nullptr;

// keoutil.Error: the library's result code as the library types it (a
// signed 32-bit value), its name and what failed.
constexpr const char* kErrorClass = R"py(
class Error(Exception):
    """A failure of the library that is not one of the operating system.

    code: the library's result code, a signed 32-bit int (hex(code & 0xFFFFFFFF)
    gives the form the tool prints); name: its name, e.g. "KEO_E_DIR_NOT_FOUND".
    """

    def __init__(self, message, code, name):
        super().__init__(message, code, name)
        self.message = message
        self.code = code
        self.name = name

    def __str__(self):
        return f"{self.message}: {self.name} (0x{self.code & 0xFFFFFFFF:08X})"
)py";

}  // namespace

std::string NativePath(py::handle path, const char* what) {
  // os.fspath, then os.fsencode of a str.
  PyObject* const fspath = PyOS_FSPath(path.ptr());
  if (fspath == nullptr) throw py::error_already_set();
  py::object text = py::reinterpret_steal<py::object>(fspath);
  if (PyUnicode_Check(text.ptr())) {
    PyObject* const encoded = PyUnicode_EncodeFSDefault(text.ptr());
    if (encoded == nullptr) throw py::error_already_set();
    text = py::reinterpret_steal<py::object>(encoded);
  }
  // The size is passed because a C string would end at the first NUL, and the check for one below
  // could not find it.
  std::string bytes(PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
  if (bytes.empty()) throw py::value_error(std::string(what) + ": an empty path");
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error(std::string(what) + ": embedded null byte");
  return bytes;
}

std::string AbsolutePath(py::handle path, const char* what) {
  const std::string bytes = NativePath(path, what);
  // Looked up on the first call and never released: a static object would drop its reference at
  // process exit, when the interpreter may be gone.
  static const py::handle abspath = py::object(py::module_::import("os.path").attr("abspath")).release();
  // abspath drops a separator at the end: "/mnt/card/" comes back as "/mnt/card".
  const py::bytes absolute = abspath(py::bytes(bytes));
  return absolute;
}

py::str PathText(const std::string& bytes) {
  PyObject* const text =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::object MakeOSError(int errorNumber, const std::string& message, const std::string& path) {
  // OSError's constructor picks the subclass of the errno.
  return py::reinterpret_borrow<py::object>(PyExc_OSError)(errorNumber, message, PathText(path));
}

void ThrowOSError(int errorNumber, const std::string& path) {
  ThrowOSError(errorNumber, keoutil::SystemReason(errorNumber), path);
}

void ThrowOSError(int errorNumber, const std::string& message, const std::string& path) {
  const py::object error = MakeOSError(errorNumber, message, path);
  // The type is read from the instance because the constructor may have picked a subclass: for
  // ENOENT it is FileNotFoundError.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

py::object MakeLibraryError(tevResult code, const std::string& message) {
  return py::handle(gError)(message, code, keoutil::ResultName(code));
}

void ThrowLibraryError(tevResult code, const std::string& message) {
  const py::object error = MakeLibraryError(code, message);
  PyErr_SetObject(gError, error.ptr());
  throw py::error_already_set();
}

void DefineErrors(py::module_& module) {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  // The class takes its __module__ from this name, so a traceback shows keoutil.Error.
  scope["__name__"] = "keoutil";
  py::exec(kErrorClass, scope);
  // release passes the reference on to gError, so the class outlives both this scope and the
  // module's attribute.
  gError = py::object(scope["Error"]).release().ptr();
  module.attr("Error") = py::handle(gError);
}

}  // namespace KEO::Python
