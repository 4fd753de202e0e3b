// What the bindings share: paths as Python hands them over and gets them
// back, and failures raised as Python raises them.
//
// A path argument may be str, bytes or os.PathLike, read as os.fsencode
// reads it (a str's lone surrogates U+DC80..U+DCFF are the bytes they stand
// for); a path handed back is os.fsdecode of its bytes. So a name that is not
// UTF-8 leaves and comes back unchanged. The library's 16-bit text is made
// from those bytes as the tool makes it (NativeName.h).
//
// An OS failure raises the OSError subclass of its errno with the path as
// filename; a failure of the library raises keoutil.Error with its code.
#pragma once

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "KEOUtilLib/host/TEVTypes.h"

namespace KEO::Python {

namespace py = pybind11;

// The bytes of a path argument; TypeError for any other type, ValueError
// for an empty path or one holding NUL. `what` names the argument.
std::string NativePath(py::handle path, const char* what);
// The same, made absolute against the current folder without resolving
// links, as os.path.abspath does.
std::string AbsolutePath(py::handle path, const char* what);
// os.fsdecode of `bytes`.
py::str PathText(const std::string& bytes);

// Raises OSError(errorNumber, strerror, path) as an error_already_set.
[[noreturn]] void ThrowOSError(int errorNumber, const std::string& path);
// The same with a message of our own in place of strerror.
[[noreturn]] void ThrowOSError(int errorNumber, const std::string& message,
                               const std::string& path);
// Raises keoutil.Error(message, code).
[[noreturn]] void ThrowLibraryError(tevResult code, const std::string& message);
// The instances, not raised: for lists of problems.
py::object MakeOSError(int errorNumber, const std::string& message, const std::string& path);
py::object MakeLibraryError(tevResult code, const std::string& message);

// Runs `work` with the GIL released and takes the GIL back after it, also
// when it throws. Taken back by a plain call, never in a destructor: the
// interpreter ends a thread that asks for the GIL after its exit began (a
// daemon thread's) by an unwinding that must not start in a destructor, and
// that nothing may catch for good.
template <typename Work>
auto WithoutGil(Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  PyThreadState* const state = PyEval_SaveThread();
  std::exception_ptr thrown;
  std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
  try {
    if constexpr (std::is_void_v<Result>)
      work();
    else
      result.emplace(work());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    thrown = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (thrown) std::rethrow_exception(thrown);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// Installs keoutil.Error in `module`.
void DefineErrors(py::module_& module);

}  // namespace KEO::Python
