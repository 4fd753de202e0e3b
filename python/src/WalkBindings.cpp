// Entry, Volume, list_folder, examine and the scan's Scanner: the library's
// walk as Python objects. The C++ side of each works with the GIL released;
// Python objects are made only by the thread that holds it.
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "KEOUtilLib/KEOString.h"
#include "Library.h"
#include "Listing.h"
#include "Python.h"
#include "Scanner.h"

namespace KEO::Python {
namespace {

// Entries of one walk share one Volume object.
struct Entry {
  EntryRecord record;
  // A counted Python reference, so an Entry may be copied or destroyed only with the GIL held; the
  // record alone can be handled without it.
  py::object volume;
};

// Empty stands for "not there" and becomes None. py::str decodes UTF-8 and raises on other bytes,
// which is why paths go through PathText instead.
py::object OptionalText(const std::string& text) {
  return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}

py::object KindObject(Kind kind) {
  // A kind without a name gives None, as for the target of an entry that has none.
  const char* const name = KindName(kind);
  return name == nullptr ? py::object(py::none()) : py::object(py::str(name));
}

py::object Modified(tevInt64 seconds) {
  // 0: no date; -1: outside what the library dates.
  if (seconds <= 0) return py::none();
  // Looked up on the first call and kept. The reference is released from its owner on purpose, so
  // no destructor touches Python when the process ends, after the interpreter may be gone.
  static const py::handle fromTimestamp =
      py::object(py::module_::import("datetime").attr("datetime").attr("fromtimestamp")).release();
  static const py::handle utc =
      py::object(py::module_::import("datetime").attr("timezone").attr("utc")).release();
  // With the zone given, the result is an aware datetime in UTC; without it, it would be a naive
  // one in local time.
  return fromTimestamp(seconds, utc);
}

// The field names, in the order of _asdict and of the pickled state.
const char* const kEntryFields[] = {"path",  "name", "kind",  "target", "size",
                                    "modified", "umid", "url", "error", "volume_label",
                                    "volume_serial", "volume_kind"};

// The keys repeat kEntryFields in the same order. A field added, renamed or moved in one must
// change in the other, or _fields and _asdict disagree.
py::dict AsDict(const Entry& entry) {
  const EntryRecord& r = entry.record;
  py::dict row;
  row["path"] = PathText(r.path);
  // The name is not stored apart but is the tail of the path: for "/a/b.txt" with nameStart 3 it
  // is "b.txt".
  row["name"] = PathText(r.path.substr(r.nameStart));
  row["kind"] = KindObject(r.kind);
  row["target"] = KindObject(r.target);
  row["size"] = r.size;
  row["modified"] = Modified(r.modified);
  row["umid"] = OptionalText(r.umid);
  row["url"] = OptionalText(r.url);
  row["error"] = OptionalText(r.error);
  // Read through the Python properties, so that an empty label becomes None here too.
  row["volume_label"] = entry.volume.attr("label");
  row["volume_serial"] = entry.volume.attr("serial");
  row["volume_kind"] = entry.volume.attr("kind");
  return row;
}

// Compares field by field. A field added to the record must be added here and in EntryState and
// EntryFromState, or entries that differ in it compare equal and pickling loses it.
bool SameRecord(const EntryRecord& a, const EntryRecord& b) {
  return a.path == b.path && a.nameStart == b.nameStart && a.kind == b.kind &&
         a.target == b.target && a.size == b.size && a.modified == b.modified && a.umid == b.umid &&
         a.url == b.url && a.error == b.error;
}

// Strings go out as bytes, because a path need not be valid UTF-8 and must come back unchanged.
// EntryFromState reads the ten items by position, so the order and count here are its format.
py::tuple EntryState(const Entry& entry) {
  const EntryRecord& r = entry.record;
  return py::make_tuple(py::bytes(r.path), r.nameStart, static_cast<int>(r.kind),
                        static_cast<int>(r.target), r.size, r.modified, py::bytes(r.umid),
                        py::bytes(r.url), py::bytes(r.error), entry.volume);
}

Kind KindFromState(int value) {
  // The check takes kNone for the last enumerator: a kind added after it would be refused when
  // unpickled.
  if (value < 0 || value > static_cast<int>(Kind::kNone)) throw py::value_error("not an entry's state");
  return static_cast<Kind>(value);
}

Entry EntryFromState(const py::tuple& state) {
  if (state.size() != 10) throw py::value_error("not an entry's state");
  Entry entry;
  EntryRecord& r = entry.record;
  r.path = state[0].cast<std::string>();
  r.nameStart = state[1].cast<std::size_t>();
  // A start past the end would make substr throw each time the name is read. A start equal to the
  // length is accepted and gives an empty name.
  if (r.nameStart > r.path.size()) throw py::value_error("not an entry's state");
  r.kind = KindFromState(state[2].cast<int>());
  r.target = KindFromState(state[3].cast<int>());
  r.size = state[4].cast<std::uint64_t>();
  r.modified = state[5].cast<tevInt64>();
  r.umid = state[6].cast<std::string>();
  r.url = state[7].cast<std::string>();
  r.error = state[8].cast<std::string>();
  entry.volume = state[9];
  return entry;
}

// A folder argument as the walk uses it: absolute, ending in its separator.
std::string FolderPath(py::handle folder, const char* what) {
  std::string path = AbsolutePath(folder, what);
  // With the separator in place, callers join a name by plain concatenation, and AncestorsOf can
  // compare prefixes: "/a/" is no prefix of "/ab/", while "/a" would be. The root "/" is left as
  // it is.
  if (path.back() != '/') path += '/';
  return path;
}

// The path without a separator at its end, as Python writes a folder.
std::string WithoutSeparator(const std::string& path) {
  // The length test keeps the root: "/a/" becomes "/a", but "/" stays "/" instead of becoming
  // empty.
  return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// Raises the Python form of `problem`.
[[noreturn]] void ThrowProblem(const Problem& problem) {
  // A nonzero error is a system error and becomes an OSError; with 0 the library's code tells what
  // happened. ProblemObject makes the same choice.
  if (problem.error != 0) ThrowOSError(problem.error, problem.message, WithoutSeparator(problem.path));
  ThrowLibraryError(problem.code, WithoutSeparator(problem.path) + ": " + problem.message);
}

// Makes the exception without raising it, for loops and problems that are reported beside the
// entries instead of ending the call.
py::object ProblemObject(const Problem& problem) {
  if (problem.error != 0)
    return MakeOSError(problem.error, problem.message, WithoutSeparator(problem.path));
  return MakeLibraryError(problem.code, WithoutSeparator(problem.path) + ": " + problem.message);
}

// Moves the records out, so the caller must not read them afterwards. Each entry refers to the
// same Volume object. Needs the GIL.
py::list EntryList(std::vector<EntryRecord>& records, const py::object& volume) {
  py::list entries(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    entries[i] = py::cast(Entry{std::move(records[i]), volume});
  return entries;
}

// The folders from `top` (or the root, when `top` does not hold `folder`)
// down to the parent of `folder`, as a walk from `top` meets them: none for
// `top` itself.
Ancestors AncestorsOf(const std::string& folder, const std::string& top) {
  const bool below = folder.compare(0, top.size(), top) == 0;
  Ancestors ancestors;
  // Each `end` is the length of a prefix that ends in a separator. With folder "/a/b/c/" and top
  // "/a/" it is 3, then 5, and stops at 7, the full length; with a top elsewhere it starts at 1,
  // the root. The folder must end in a separator: otherwise the last find fails and its result
  // plus 1 wraps to 0.
  for (std::size_t end = below ? top.size() : 1; end < folder.size(); end = folder.find('/', end) + 1) {
    struct stat status;
    // Device and inode identify a folder whatever path leads to it, so a link back to one can be
    // recognised. A prefix that stat cannot read is left out.
    if (stat(folder.substr(0, end).c_str(), &status) == 0)
      ancestors.emplace_back(FolderId{static_cast<unsigned long long>(status.st_dev),
                                      static_cast<unsigned long long>(status.st_ino)},
                             end);
  }
  return ancestors;
}

// Reads the volume of a folder; the OSError of a folder that is not there.
VolumeInfo OpenVolume(py::handle root) {
  const std::string path = AbsolutePath(root, "root");
  VolumeInfo info;
  int error = 0;
  WithoutGil([&]() {
    // Checked before the library is used, so a missing path or a plain file gives the system's own
    // error. The error is kept in a variable because an exception for Python can be made only once
    // the GIL is back.
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
      error = errno;
    else if (!S_ISDIR(status.st_mode))
      error = ENOTDIR;
    if (error == 0) {
      const LibraryUse use;
      KEO::KEOVolume volume(KEO::KEOString(LibraryText(path).data()).InArg());
      info = ReadVolumeInfo(volume, path);
    }
  });
  if (error != 0) ThrowOSError(error, path);
  return info;
}

py::tuple ListFolderBinding(py::handle folderArgument, bool follow, py::handle topArgument) {
  const std::string folder = FolderPath(folderArgument, "folder");
  // Without a top the walk is taken to start at the root, so each folder above this one counts as
  // an ancestor.
  const std::string top = topArgument.is_none() ? std::string("/") : FolderPath(topArgument, "top");
  FolderListing listing;
  Problem problem;
  bool failed = false;
  WithoutGil([&]() {
    const Ancestors ancestors = AncestorsOf(folder, top);
    const LibraryUse use;
    KEO::KEOVolume volume(KEO::KEOString(LibraryText(folder).data()).InArg());
    // The problem is caught and carried out of the lambda, because turning it into a Python
    // exception needs the GIL.
    try {
      listing = ListFolder(volume, folder, true, follow, ancestors);
    } catch (const Problem& thrown) {
      problem = thrown;
      failed = true;
    }
  });
  if (failed) ThrowProblem(problem);
  py::list names;
  for (const ListedEntry& entry : listing.entries) names.append(PathText(entry.nativeName));
  py::list subfolders;
  // The sub-folders are indexes into the entries, so their order is the listing's; the names
  // become full paths here.
  for (std::size_t index : listing.subfolders)
    subfolders.append(PathText(folder + listing.entries[index].nativeName));
  py::list loops;
  for (const Problem& loop : listing.loops) loops.append(ProblemObject(loop));
  return py::make_tuple(names, subfolders, loops);
}

// A name of an entry: no separator, not . or ..
std::string EntryName(py::handle name) {
  // A separator, "." or ".." would lead to something other than an entry of the folder the caller
  // named.
  std::string bytes = NativePath(name, "name");
  if (bytes.find('/') != std::string::npos || bytes == "." || bytes == "..")
    throw py::value_error("not the name of an entry: " + std::string(py::repr(name)));
  return bytes;
}

py::list ExamineBinding(py::handle folderArgument, py::iterable nameArguments) {
  const std::string folder = FolderPath(folderArgument, "folder");
  std::vector<std::string> names;
  // The iterable may run Python code, so it is used up while the GIL is held. One bad name raises
  // here, before the folder is opened, and nothing is examined.
  for (py::handle name : nameArguments) names.push_back(EntryName(name));
  std::vector<EntryRecord> records;
  records.reserve(names.size());
  VolumeInfo info;
  int error = 0;
  WithoutGil([&]() {
    const NativeFolder native(folder);
    // An error opening the folder skips the library altogether and is raised once the GIL is back.
    error = native.Error();
    if (error == 0) {
      const LibraryUse use;
      KEO::KEOVolume volume(KEO::KEOString(LibraryText(folder).data()).InArg());
      info = ReadVolumeInfo(volume, WithoutSeparator(folder));
      const KEO::KEOString full(volume.GetFullPath(), 1);
      const unsigned short* const units = full.GetUTF16String();
      // The folder's path as the volume gives it, copied once as UTF-16 units and used for each
      // name below.
      const std::vector<unsigned short> libraryFolder(units, units + full.GetNumCharacters());
      for (std::string& name : names) {
        // Must come before the next line, which moves the name away. As a separate statement it
        // does not depend on the order in which arguments are evaluated.
        std::vector<unsigned short> text = LibraryText(name);
        const ListedEntry entry = native.Describe(std::move(name), std::move(text), volume);
        // One record per name in the order given, so a name given twice yields two entries.
        records.push_back(Examine(&volume, libraryFolder, folder, entry));
      }
    }
  });
  if (error != 0) ThrowOSError(error, WithoutSeparator(folder));
  return EntryList(records, py::cast(std::move(info)));
}

// The C++ walk of keoutil.scan; the generator around it is keoutil.scan.
class ScannerObject {
 public:
  ScannerObject(py::handle root, bool recursive, bool follow, unsigned jobs) {
    // Refused here, since without a job no thread would list anything.
    if (jobs == 0) throw py::value_error("jobs: at least 1");
    std::string top = FolderPath(root, "root");
    // Making the scanner opens a volume and may wait for the disk, so other Python threads run
    // meanwhile. `top` is moved from and not used again.
    WithoutGil([&]() {
      mScanner = std::make_unique<Scanner>(std::move(top), recursive, follow, jobs);
    });
    // Copied into one Python object that the entries of the scan share. It does not depend on the
    // scanner, so the volume can still be read after Close.
    mVolume = py::cast(mScanner->Volume());
  }
  // The GIL stays held: a destructor must not take it back (WithoutGil), and
  // the threads joined never ask for it.
  ~ScannerObject() { mScanner.reset(); }

  const py::object& Volume() const { return mVolume; }

  // The next folder's (entries, problems), or None at the end.
  py::object NextFolder() {
    // After Close there is no scanner, and the answer is the same as at the end of the walk.
    if (!mScanner) return py::none();
    ScannedFolder folder;
    bool more = false;
    // Next may wait long for the worker threads; with the GIL released, the rest of the program
    // goes on. The folder it fills holds no Python objects, so this needs no GIL.
    WithoutGil([&]() {
      more = mScanner->Next(&folder);
    });
    if (!more) return py::none();
    // Exceptions that are not raised: the caller gets them beside the entries and the walk goes
    // on.
    py::list problems;
    for (const Problem& problem : folder.problems) problems.append(ProblemObject(problem));
    return py::make_tuple(EntryList(folder.entries, mVolume), problems);
  }

  void Close() {
    if (!mScanner) return;
    // Taken out of the member while the GIL is still held, so a Close or NextFolder that starts
    // while the threads are being joined finds null and returns at once.
    std::unique_ptr<Scanner> scanner = std::move(mScanner);
    WithoutGil([&]() { scanner.reset(); });
  }

 private:
  // Null once closed; the methods that use it test for that first.
  std::unique_ptr<Scanner> mScanner;
  py::object mVolume;
};

std::string EntryRepr(const Entry& entry) {
  const EntryRecord& r = entry.record;
  // The path goes through repr, which quotes and escapes it, so odd bytes or quotes in a name stay
  // readable. The identifier and the error appear only when there is one.
  std::string text = "Entry(path=" + std::string(py::repr(PathText(r.path))) + ", kind='" +
                     KindName(r.kind) + "', size=" + std::to_string(r.size);
  if (!r.umid.empty()) text += ", umid='" + r.umid + "'";
  if (!r.error.empty()) text += ", error=" + std::string(py::repr(py::str(r.error)));
  return text + ")";
}

}  // namespace

// Registers the classes that the casts in this file rely on: py::cast of a VolumeInfo or an Entry
// fails at run time if its class is not registered.
void BindWalk(py::module_& module) {
  py::class_<VolumeInfo>(module, "Volume", R"(The storage volume that holds a folder.

Volume(root) reads the label, serial number and kind of the file system that
holds the folder root (str, bytes or os.PathLike). Volumes are equal when they
are the same volume (label, serial number and kind), whatever root they were
read from.)")
      .def(py::init(&OpenVolume), py::arg("root"))
      .def_property_readonly("root", [](const VolumeInfo& v) { return PathText(v.root); },
                             "The folder the volume was read from, absolute.")
      .def_property_readonly("label", [](const VolumeInfo& v) { return OptionalText(v.label); },
                             "The file system's label, or None.")
      .def_property_readonly("serial", [](const VolumeInfo& v) { return v.serial; },
                             "The serial number (32 bits) from the file system's identifier.")
      .def_property_readonly("kind", [](const VolumeInfo& v) { return v.kind; },
                             "\"fixed\", \"removable\", \"remote\", \"optical\" or \"unknown\".")
      .def("__eq__",
           [](const VolumeInfo& a, py::object b) -> py::object {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing with another type gives False and not an error. It is a shared object,
             // hence the borrowed reference.
             if (!py::isinstance<VolumeInfo>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const VolumeInfo& other = b.cast<const VolumeInfo&>();
             return py::bool_(a.label == other.label && a.serial == other.serial &&
                              a.kind == other.kind);
           })
      .def("__hash__",
           [](const VolumeInfo& v) {
             // Built from the fields that __eq__ compares. The root must stay out, or equal
             // volumes read from different folders would hash differently and be kept twice in a
             // set.
             return py::hash(py::make_tuple(py::bytes(v.label), v.serial, v.kind));
           })
      .def("__repr__",
           [](const VolumeInfo& v) {
             char serial[16];
             // Padded to eight digits, so a serial of 0x1A2B shows as 0x00001A2B; with the prefix
             // and the NUL that takes 11 of the 16 characters.
             std::snprintf(serial, sizeof serial, "0x%08X", static_cast<unsigned>(v.serial));
             return "Volume(root=" + std::string(py::repr(PathText(v.root))) +
                    ", label=" + std::string(py::repr(OptionalText(v.label))) +
                    ", serial=" + serial + ", kind='" + v.kind + "')";
           })
      .def(py::pickle(
          [](const VolumeInfo& v) {
            // Root and label travel as bytes, so they come back exactly even when they are not
            // UTF-8. The function below reads the four items by position.
            return py::make_tuple(py::bytes(v.root), py::bytes(v.label), v.serial,
                                  v.kind);
          },
          [](const py::tuple& state) {
            if (state.size() != 4) throw py::value_error("not a volume's state");
            VolumeInfo v;
            v.root = state[0].cast<std::string>();
            v.label = state[1].cast<std::string>();
            v.serial = state[2].cast<tevUInt32>();
            v.kind = state[3].cast<std::string>();
            return v;
          }));

  // No constructor is bound, so Python code gets entries from the functions and the scanner here,
  // or by unpickling, and cannot make one from loose values.
  py::class_<Entry>(module, "Entry", R"(One entry of a folder, as keoutil scan lists it; immutable.

path, name: str (os.fsdecode of the bytes); kind: "file", "folder", "link" or
"other"; target: what a link reaches ("file", "folder", "other") or None;
size: bytes (of what a link reaches); modified: an aware datetime in UTC, or
None; umid: the identifier's text, None for a folder, a special file, or
when it cannot be made (then error says why, as it does for a dangling
link); url: the file URL, None for a folder; volume: the Volume.)")
      .def_property_readonly("path", [](const Entry& e) { return PathText(e.record.path); })
      .def_property_readonly("name",
                             [](const Entry& e) { return PathText(e.record.path.substr(e.record.nameStart)); })
      .def_property_readonly("kind", [](const Entry& e) { return KindObject(e.record.kind); })
      .def_property_readonly("target", [](const Entry& e) { return KindObject(e.record.target); })
      .def_property_readonly("size", [](const Entry& e) { return e.record.size; })
      .def_property_readonly("modified", [](const Entry& e) { return Modified(e.record.modified); })
      .def_property_readonly("umid", [](const Entry& e) { return OptionalText(e.record.umid); })
      .def_property_readonly("url", [](const Entry& e) { return OptionalText(e.record.url); })
      .def_property_readonly("error", [](const Entry& e) { return OptionalText(e.record.error); })
      .def_property_readonly("volume", [](const Entry& e) { return e.volume; })
      .def("_asdict", &AsDict,
           "The fields as a dict for a DataFrame row: every field but volume, which gives "
           "volume_label, volume_serial and volume_kind.")
      .def_property_readonly_static(
          "_fields",
          [](py::object) {
            // Built from the one array at each access; the argument, which is the class, is not
            // needed.
            py::tuple fields(std::size(kEntryFields));
            for (std::size_t i = 0; i < std::size(kEntryFields); ++i) fields[i] = kEntryFields[i];
            return fields;
          })
      .def("__eq__",
           [](const Entry& a, py::object b) -> py::object {
             if (!py::isinstance<Entry>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const Entry& other = b.cast<const Entry&>();
             // The volumes are compared by Volume's own __eq__, not by identity, so entries from
             // two scans of the same volume can be equal. The cheaper record test comes first.
             return py::bool_(SameRecord(a.record, other.record) && a.volume.equal(other.volume));
           })
      .def("__hash__",
           [](const Entry& e) {
             // Uses some of the fields that __eq__ compares, which is enough: equal entries hash
             // alike, and those that differ only elsewhere, as in the url, share a hash and are
             // told apart by __eq__.
             return py::hash(py::make_tuple(py::bytes(e.record.path), e.record.size,
                                            e.record.modified, py::bytes(e.record.umid)));
           })
      .def("__repr__", &EntryRepr)
      .def(py::pickle(&EntryState, &EntryFromState));

  module.def("list_folder", &ListFolderBinding, py::arg("folder"), py::arg("follow_links") = false,
             py::arg("top") = py::none(),
             "(names, subfolders, loops) of one folder; see keoutil.list_folder.");
  module.def("examine", &ExamineBinding, py::arg("folder"), py::arg("names"),
             "The entries of those names in the folder; see keoutil.examine.");

  py::class_<ScannerObject>(module, "Scanner", "The threads of keoutil.scan; use keoutil.scan.")
      .def(py::init<py::handle, bool, bool, unsigned>(), py::arg("root"), py::arg("recursive"),
           py::arg("follow_links"), py::arg("jobs"))
      .def_property_readonly("volume", &ScannerObject::Volume)
      .def("next_folder", &ScannerObject::NextFolder,
           "(entries, problems) of the next folder in walk order, or None at the end.")
      .def("close", &ScannerObject::Close, "Stops the threads and joins them.");
}

}  // namespace KEO::Python
