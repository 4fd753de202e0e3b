// The library's single functions: a file's identifier, file URLs, base64,
// MobIDs and timecodes. Checks of what a person may get wrong are those of
// keoutil's commands; the Python package adds the rest (keoutil/__init__.py).
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Bindings.h"
#include "Host.h"
#include "KEOUtilLib/KEOBase64.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOTimecode.h"
#include "KEOUtilLib/KEOURLPath.h"
#include "Library.h"
#include "Listing.h"
#include "Python.h"

namespace KEO::Python {
namespace {

// The path is read from Python before the GIL is released, and exceptions are raised once it is
// held again; the work between uses native strings alone.
py::str Umid(py::handle pathArgument) {
  const std::string path = NativePath(pathArgument, "path");
  const std::vector<unsigned short> text = LibraryText(path);
  _aafUID_t umid{};
  tevResult result = S_OK;
  int error = 0;
  bool folder = false;
  WithoutGil([&]() {
    // Declared before the string, so destroyed after it: the library stays in use until its string
    // is gone.
    const LibraryUse use;
    const KEO::KEOString held(text.data());
    // Cleared so that a value found after the call was set during it, and copied at once because
    // stat below may overwrite it.
    errno = 0;
    result = KEO::GenerateUMIDFromFileContent(held.InArg(), &umid);
    error = errno;
    struct stat status;
    // The library opens regular files only and says no more about the rest.
    folder = result < 0 && error == 0 && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  });
  // Success is tested first, since a call that succeeds may still leave errno set. Then the most
  // precise cause wins: the system's error, a folder, and last the library's own code.
  if (result >= 0) return keoutil::IdentifierText(umid);
  if (error != 0) ThrowOSError(error, path);
  if (folder) ThrowOSError(EISDIR, path);
  ThrowLibraryError(result, PathText(path).cast<std::string>() + ": cannot be identified" +
                                (result == E_ACCESSDENIED ? " (not a regular file)" : ""));
}

// The result is copied into a std::string while the UTF-8 string still exists; a pointer into it
// would dangle after the return.
std::string Utf8Of(const KEO::KEOString& string) {
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, string.InArg());
  return reinterpret_cast<const char*>(utf8.GetUTF8String());
}

py::str FileUrl(py::handle pathArgument) {
  const std::vector<unsigned short> text = LibraryText(AbsolutePath(pathArgument, "path"));
  // Covers the whole function, including the strings made inside Utf8Of, which opens no use of its
  // own.
  const LibraryUse use;
  ITEVString* made = nullptr;
  const KEO::KEOString path(text.data());
  const tevResult result = KEO::MakeURLPathFromFilePath(path.InArg(), &made);
  if (result < 0) ThrowLibraryError(result, "no file URL");
  return Utf8Of(KEO::KEOString(made, 1));
}

py::str Base64Encode(const py::buffer& data) {
  // Holding the view keeps the buffer exported, so Python refuses to resize a bytearray while the
  // GIL is released and its bytes are being read.
  const py::buffer_info view = data.request();
  // The view counts elements, not bytes: an array of 3 four-byte integers gives 3 * 4 = 12.
  const std::size_t size = static_cast<std::size_t>(view.size * view.itemsize);
  // The library takes a 32-bit length; a larger size would be cut by the cast below and encode
  // just a part.
  if (size > 0xFFFFFFFFu) throw py::value_error("b64encode: 4 GiB or more");
  std::string text;
  tevResult result = S_OK;
  WithoutGil([&]() {
    result = KEO::UTF8fromOpaque(static_cast<const unsigned char*>(view.ptr),
                                 static_cast<tevUInt32>(size), text);
  });
  if (result < 0) ThrowLibraryError(result, "b64encode");
  return text;
}

// Explicit ranges keep the answer independent of the locale, unlike isalnum. The "-" and "_" of
// the URL alphabet are refused.
bool IsAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The alphabet's characters of `text`, as keoutil base64 decode takes text:
// white space anywhere, "=" padding that completes the last group, nothing
// else. Empty with `*error` set otherwise.
std::string Base64Characters(const std::string& text, std::string* error) {
  std::string characters;
  characters.reserve(text.size());
  // Once padding has begun, a further alphabet character falls through to the error: in "QQ=Q" the
  // character 3 is refused. A "=" is taken only when the last group holds 2 or 3 characters, so
  // "Q=" and "QQQQ=" fail at the sign.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsAlphabet(c) && padding == 0) {
      characters.push_back(static_cast<char>(c));
    } else if (c == '=' && padding < 2 && characters.size() % 4 >= 2) {
      ++padding;
    } else if (!IsSpace(c)) {
      *error = "character " + std::to_string(i) + " is not base64: " + std::string(py::repr(py::bytes(text.substr(i, 1))));
      return std::string();
    }
  }
  // One left-over character carries 6 bits, less than a byte. Padding may be absent, but if
  // present it must be complete: "QQ" passes, "QQ=" (2 + 1 = 3) and "QUI==" (3 + 2 = 5) do not.
  if (characters.size() % 4 == 1)
    *error = "the text ends inside a group of four characters";
  else if (padding != 0 && (characters.size() + padding) % 4 != 0)
    *error = "the padding does not complete the last group";
  return characters;
}

py::bytes Base64Decode(py::handle textArgument) {
  std::string text;
  if (PyUnicode_Check(textArgument.ptr())) {
    PyObject* const ascii = PyUnicode_AsASCIIString(textArgument.ptr());
    if (ascii == nullptr) {
      // The failed conversion leaves a UnicodeEncodeError pending; it is cleared so that the
      // ValueError below takes its place.
      PyErr_Clear();
      throw py::value_error("b64decode: the text holds characters that are not ASCII");
    }
    // The conversion returned a new reference; stealing it lets the temporary release it after the
    // copy.
    text = py::reinterpret_steal<py::bytes>(ascii);
  } else if (PyObject_CheckBuffer(textArgument.ptr())) {
    const py::buffer_info view = py::reinterpret_borrow<py::buffer>(textArgument).request();
    // Copied, so the caller's buffer is released at the end of this block and later changes to it
    // do not matter.
    text.assign(static_cast<const char*>(view.ptr), static_cast<std::size_t>(view.size * view.itemsize));
  } else {
    throw py::type_error("b64decode: str or a bytes-like object, not " +
                         std::string(py::str(textArgument.get_type().attr("__name__"))));
  }
  std::string error;
  std::string characters = Base64Characters(text, &error);
  // The error text decides, not an empty result: empty text or mere white space is valid and also
  // yields no characters.
  if (!error.empty()) throw py::value_error("b64decode: " + error);
  if (characters.size() >= 0xFFFFFFFFu) throw py::value_error("b64decode: 4 GiB or more of text");
  unsigned char* data = nullptr;
  tevUInt32 count = 0;
  tevResult result = S_OK;
  WithoutGil([&]() {
    // No length is passed, so the NUL that c_str adds ends the text. The filter above lets no
    // other NUL through.
    result = KEO::UTF8toOpaque(reinterpret_cast<const unsigned char*>(characters.c_str()), data, count);
  });
  if (result < 0) ThrowLibraryError(result, "b64decode");
  // Python gets its own copy, so the library's array can be freed right after.
  const py::bytes bytes(reinterpret_cast<const char*>(data), count);
  ::operator delete(data);
  return bytes;
}

// (label, length, instance, material) of 64 hexadecimal digits.
py::tuple MobIDFields(const std::string& text) {
  // The library reads what is not a digit as 0 and ignores what follows
  // the 64th character; a mistake is refused instead, as keoutil mobid does.
  if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw py::value_error("not a MobID of 64 hexadecimal digits: " + std::string(py::repr(py::str(text))));
  _aafMobID_t mobID{};
  const tevResult result = KEO::GetMobIDFromString(text.c_str(), &mobID);
  if (result < 0) ThrowLibraryError(result, "not a MobID");
  // The three bytes are separate fields of the structure; they are gathered high byte first to
  // give one bytes object of length 3.
  const unsigned char instance[3] = {mobID.instanceHigh, mobID.instanceMid, mobID.instanceLow};
  return py::make_tuple(py::bytes(reinterpret_cast<const char*>(mobID.SMPTELabel), 12), mobID.length,
                        py::bytes(reinterpret_cast<const char*>(instance), 3),
                        keoutil::IdentifierText(mobID.material));
}

tevUInt32 FramesFromText(const std::string& text, tevUInt32 fps, bool drop) {
  const LibraryUse use;
  const KEO::KEOString timecode(reinterpret_cast<const unsigned char*>(text.c_str()));
  tevUInt32 frames = 0;
  KEO::ConvertTCStringToFrames(timecode.InArg(), fps, drop, frames);
  return frames;
}

// Works on plain numbers and makes no library string, so it opens no LibraryUse.
tevUInt32 FramesFromFields(tevUInt32 hours, tevUInt32 minutes, tevUInt32 seconds, tevUInt32 frames,
                           tevUInt32 fps, bool drop) {
  tevUInt32 total = 0;
  const tevResult result = KEO::ConvertTCToFrames(hours, minutes, seconds, frames, fps, drop, &total);
  if (result < 0) ThrowLibraryError(result, "frames_from_timecode");
  return total;
}

}  // namespace

void BindUtilities(py::module_& module) {
  module.def("umid", &Umid, py::arg("path"));
  module.def("file_url", &FileUrl, py::arg("path"));
  module.def("b64encode", &Base64Encode, py::arg("data"));
  module.def("b64decode", &Base64Decode, py::arg("text"));
  module.def("mobid_fields", &MobIDFields, py::arg("text"));
  module.def("frames_from_text", &FramesFromText, py::arg("text"), py::arg("fps"), py::arg("drop_frame"));
  // pybind11 converts the numbers before the call: a negative one, or one too large for the
  // unsigned type, raises TypeError and does not reach the function.
  module.def("frames_from_fields", &FramesFromFields, py::arg("hours"), py::arg("minutes"),
             py::arg("seconds"), py::arg("frames"), py::arg("fps"), py::arg("drop_frame"));
  module.def("frames_dropped_per_minute", &KEO::TCGetNumFramesDroppedPerMinute, py::arg("fps"));
}

}  // namespace KEO::Python
