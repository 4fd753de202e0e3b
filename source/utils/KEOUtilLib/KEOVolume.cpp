// KEOVolume: paths are composed as UTF-16 units in the library and handed
// to the host in one assignment, so that no fixed buffer limits their
// length.

#include "KEOUtilLib/KEOVolume.h"

#include <ctime>
#include <deque>
#include <new>
#include <vector>

#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOUtilLib.h"
#include "KEOUtilLib/internal/KEOLibraryState.h"
#include "KEOUtilLib/platform/Platform.h"

namespace KEO {

struct InternalIteratorData {
  platform::UniqueFindHandle mFindHandle;
};

struct InternalDirQueue {
  std::deque<KEOString> mNames;
};

namespace {

using Units = std::vector<unsigned short>;

#define KEO_HERE __FILE__, __LINE__

const unsigned char* Text(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

const unsigned char kLoggerName[] = "KEOUtilLib";

template <class Interface>
void ReleaseAndClear(Interface*& object) {
  if (object != nullptr) {
    Interface* held = object;
    object = nullptr;
    held->Release();
  }
}

tevUInt32 LengthOf(const unsigned short* text) {
  tevUInt32 length = 0;
  if (text != nullptr)
    while (text[length] != 0) ++length;
  return length;
}

Units UnitsOf(const unsigned short* text) {
  return text == nullptr ? Units() : Units(text, text + LengthOf(text));
}

// A new host string holding `length` units of `units` as UTF-16. Throws the
// host's failure; with `anyNonZero`, a success code other than S_OK too.
ITEVString* NewUTF16String(const unsigned short* units, tevUInt32 length, bool anyNonZero) {
  HostObjectRef<ITEVString> made;
  KEOString::CreateString(made.Put());
  if (!made) throw KEO_E_NOT_INITIALIZED;
  const tevResult result = made->AssignUTF16(kTEVUnicodeTypeUTF16, units, length);
  if (result < 0 || (anyNonZero && result != S_OK)) throw result;
  return made.Detach();
}

using platform::IsPathSeparator;
using platform::kAlternateSeparator;
using platform::kPrimarySeparator;

// On POSIX a root, its units and the names of ChangeDir take either
// separator, so that every path the volume hands out reads with slashes
// only; Windows keeps the forms of its own system.
constexpr bool kSlashIsPrimary = kPrimarySeparator == '/';

const unsigned short kAlternateSeparatorText[] = {kAlternateSeparator, 0};

bool HasDriveForm(const Units& text) { return text.size() >= 2 && text[1] == ':'; }

// The backslash-separated pieces of `text`; the last piece is the one no
// backslash ends (possibly empty).
std::vector<Units> Pieces(const Units& text) {
  std::vector<Units> pieces(1);
  for (unsigned short unit : text) {
    if (unit == '\\')
      pieces.emplace_back();
    else
      pieces.back().push_back(unit);
  }
  return pieces;
}

bool IsDot(const Units& piece) { return piece.size() == 1 && piece[0] == '.'; }
bool IsDotDot(const Units& piece) { return piece.size() == 2 && piece[0] == '.' && piece[1] == '.'; }

// Units are . or .. followed by a backslash: every piece but the last.
bool HoldsUnit(const std::vector<Units>& pieces) {
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (IsDot(pieces[i]) || IsDotDot(pieces[i])) return true;
  return false;
}

// The number of leading ..\ units when nothing after them is a unit, else 0.
std::size_t LeadingClimbOnly(const std::vector<Units>& pieces) {
  std::size_t climbs = 0;
  while (climbs + 1 < pieces.size() && IsDotDot(pieces[climbs])) ++climbs;
  for (std::size_t i = climbs; i + 1 < pieces.size(); ++i)
    if (IsDot(pieces[i]) || IsDotDot(pieces[i])) return 0;
  return climbs;
}

// ..\ units climb from the current directory: cut it at its last backslash
// once per unit, then append the rest from the backslash ending the last unit.
Units ClimbFrom(Units directory, const Units& root, std::size_t climbs) {
  std::size_t end = directory.size();
  for (std::size_t i = 0; i < climbs; ++i) {
    std::size_t cut = end;
    while (cut > 0 && directory[cut - 1] != '\\') --cut;
    end = cut == 0 ? 0 : cut - 1;
  }
  directory.resize(end);
  directory.insert(directory.end(), root.begin() + static_cast<std::ptrdiff_t>(3 * climbs - 1),
                   root.end());
  return directory;
}

// The length of the part no unit may climb above: X:\ , \\server\share\ or \.
std::size_t HeadLength(const Units& text) {
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    std::size_t position = 2;
    for (int separators = 0; position < text.size() && separators < 2; ++position)
      if (text[position] == '\\') ++separators;
    return position;
  }
  if (HasDriveForm(text)) return text.size() >= 3 && text[2] == '\\' ? 3 : 2;
  return !text.empty() && text[0] == '\\' ? 1 : 0;
}

// Every other form with units: a relative root joins the current directory,
// then each .\ unit goes and each ..\ unit takes the name before it away.
Units ResolveUnits(const Units& root, const Units& directory) {
  Units text;
  if (!HasDriveForm(root) && !(!root.empty() && IsPathSeparator(root[0]))) {
    text = directory;
    if (text.empty() || text.back() != '\\') text.push_back('\\');
  }
  text.insert(text.end(), root.begin(), root.end());
  const std::size_t head = HeadLength(text);
  const std::vector<Units> pieces = Pieces(Units(text.begin() + static_cast<std::ptrdiff_t>(head),
                                                 text.end()));
  std::vector<Units> kept;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (IsDot(pieces[i])) continue;
    if (IsDotDot(pieces[i])) {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(pieces[i]);
  }
  Units result(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(head));
  for (const Units& piece : kept) {
    result.insert(result.end(), piece.begin(), piece.end());
    result.push_back('\\');
  }
  result.insert(result.end(), pieces.back().begin(), pieces.back().end());
  return result;
}

// The path whose volume is queried, from the stored root (which reads with
// the primary separator only): \\server\share\ of a UNC text, X:\ of a
// drive form, otherwise the root folder itself (on POSIX there is no current
// drive for it to stand for).
Units QueryPathOf(const Units& text) {
  Units query;
  if (text.size() >= 2 && text[0] == kPrimarySeparator && text[1] == kPrimarySeparator) {
    std::size_t serverEnd = 2;
    while (serverEnd < text.size() && text[serverEnd] != kPrimarySeparator) ++serverEnd;
    if (serverEnd == text.size()) return query;
    std::size_t shareEnd = serverEnd + 1;
    while (shareEnd < text.size() && text[shareEnd] != kPrimarySeparator) ++shareEnd;
    query.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(shareEnd));
  } else if (HasDriveForm(text)) {
    query.assign(text.begin(), text.begin() + 2);
  } else {
    query = text;
    if (!query.empty() && query.back() == kPrimarySeparator) query.pop_back();
  }
  query.push_back(kPrimarySeparator);
  return query;
}

// Resolution reads units in the Windows form, where only ..\ and .\ are
// units. On POSIX ../ and ./ are units as well, so the text is read with
// backslashes there; GetVolumeInfo gives the stored root its slashes.
Units InResolutionForm(Units text) {
  if (kSlashIsPrimary)
    for (unsigned short& unit : text)
      if (unit == '/') unit = '\\';
  return text;
}

// Windows keeps the separator a root is written with (C:/Media/ has the
// slash, though its stored text reads with backslashes). A POSIX root is
// stored with slashes only, so the slash is every root's separator there.
unsigned char SeparatorOfRoot(unsigned char written) {
  return kSlashIsPrimary ? '/' : written;
}

// Whether one of the separator-delimited pieces of `text` is exactly "..":
// only that climbs; Reel..2 or ... are names like any other.
bool NamesTheParent(const Units& text) {
  std::size_t pieceStart = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsPathSeparator(text[i])) continue;
    if (i - pieceStart == 2 && text[pieceStart] == '.' && text[pieceStart + 1] == '.') return true;
    pieceStart = i + 1;
  }
  return false;
}

_KEOVolumeType VolumeTypeOf(platform::DriveType drive) {
  switch (drive) {
    case platform::kDriveFixed:
      return kKEOVolumeTypeFixed;
    case platform::kDriveRemovable:
      return kKEOVolumeTypeRemovable;
    case platform::kDriveRemote:
      return kKEOVolumeTypeRemote;
    case platform::kDriveCDROM:
      return kKEOVolumeTypeCDROM;
    default:
      return kKEOVolumeTypeUnknown;
  }
}

Units Terminated(Units text) {
  text.push_back(0);
  return text;
}

}  // namespace

KEOVolume::KEOVolume(ITEVString* root)
    : mRoot(nullptr),
      mLogger(),
      mIterator(nullptr),
      mDirQueue(nullptr),
      mSeparator(nullptr),
      mLabel(nullptr),
      mSerialNumber(0),
      mVolumeType(kKEOVolumeTypeUnknown) {
  {
    KEOString name(kLoggerName);
    mLogger.SetName(name.InArg());
  }
  if (root != nullptr) {
    // A throwing constructor runs no destructor: release here what is held.
    try {
      ResolveRootPath(root);
      tevInt32 result = DeriveSeparator();
      if (result != S_OK) throw result;
      result = GetVolumeInfo();
      if (result != S_OK) throw result;
    } catch (...) {
      ReleaseStrings();
      throw;
    }
  }
  mIterator = new (std::nothrow) InternalIteratorData;
  if (mIterator == nullptr) {
    mLogger.Write(kTEVDebugLevelError, Text("Unable to create the internal iterator, %s(%d)"),
                  KEO_HERE);
    ReleaseStrings();
    throw E_OUTOFMEMORY;
  }
  mDirQueue = new (std::nothrow) InternalDirQueue;
  if (mDirQueue == nullptr) {
    mLogger.Write(kTEVDebugLevelError, Text("Unable to create for the LIFO queue, %s(%d)"),
                  KEO_HERE);
    delete mIterator;
    mIterator = nullptr;
    ReleaseStrings();
    throw E_OUTOFMEMORY;
  }
}

KEOVolume::~KEOVolume() {
  DeleteInternalIteratorData(1);
  ReleaseStrings();
  delete mDirQueue;
}

KEOVolume& KEOVolume::operator=(const KEOVolume& other) {
  if (this == &other) return *this;
  // Everything that can throw comes first, into locals.
  InternalDirQueue* queue = new InternalDirQueue(*other.mDirQueue);
  try {
    mLogger = other.mLogger;
  } catch (...) {
    delete queue;
    throw;
  }
  // The new references are taken before the old ones go, so strings shared
  // by both volumes stay alive.
  for (ITEVString* string : {other.mRoot, other.mSeparator, other.mLabel})
    if (string != nullptr) string->AddRef();
  ReleaseStrings();
  mRoot = other.mRoot;
  mSeparator = other.mSeparator;
  mLabel = other.mLabel;
  delete mDirQueue;
  mDirQueue = queue;
  mSerialNumber = other.mSerialNumber;
  mVolumeType = other.mVolumeType;
  return *this;
}

void KEOVolume::ReleaseStrings() {
  ReleaseAndClear(mRoot);
  ReleaseAndClear(mSeparator);
  ReleaseAndClear(mLabel);
}

void KEOVolume::ResolveRootPath(ITEVString* root) {
  const KEOString source(kTEVUnicodeTypeUTF16, root);
  const Units text = InResolutionForm(UnitsOf(source.GetUTF16String()));
  platform::WideText directory;
  if (platform::ReadCurrentDirectory(&directory) != platform::kErrorSuccess)
    throw KEO_E_INVALID_PATH;
  directory.pop_back();  // the terminator

  const std::vector<Units> pieces = Pieces(text);
  if (!HoldsUnit(pieces)) {
    ITEVString* copy = nullptr;
    KEO_THROW_IF_FAILED(root->Duplicate(kTEVUnicodeTypeUTF16, &copy));
    if (copy == nullptr) throw E_POINTER;
    mRoot = copy;
    return;
  }
  const std::size_t climbs = LeadingClimbOnly(pieces);
  const Units resolved = climbs > 0 ? ClimbFrom(directory, text, climbs)
                                    : ResolveUnits(text, directory);
  mRoot = NewUTF16String(resolved.data(), static_cast<tevUInt32>(resolved.size()), true);
}

tevInt32 KEOVolume::DeriveSeparator() {
  if (mRoot == nullptr) {
    ReleaseAndClear(mSeparator);
    return S_OK;
  }
  ReleaseAndClear(mSeparator);
  const KEOString utf8(kTEVUnicodeTypeUTF8, mRoot);
  const unsigned char* text = utf8.GetUTF8String();
  if (text == nullptr) return KEO_E_INVALID_PATH;
  unsigned char separator = 0;
  // Each byte is read only when the ones before it are not the terminator.
  if (text[0] != 0 && text[1] == ':' && IsPathSeparator(text[2]))
    separator = SeparatorOfRoot(text[2]);
  else if (IsPathSeparator(text[0]))
    separator = SeparatorOfRoot(text[0]);
  else
    return KEO_E_INVALID_PATH;
  HostObjectRef<ITEVString> made;
  KEOString::CreateString(made.Put());
  if (!made) return KEO_E_NOT_INITIALIZED;
  const tevResult result = made->AssignUTF8(kTEVUnicodeTypeUTF16, &separator, 1);
  if (result != S_OK) return result;
  mSeparator = made.Detach();
  return S_OK;
}

tevInt32 KEOVolume::GetVolumeInfo() {
  ReleaseAndClear(mLabel);
  if (mRoot == nullptr) return S_OK;
  unsigned short* stored = nullptr;
  KEO_THROW_IF_FAILED(mRoot->GetUTF16String(&stored));
  Units text = UnitsOf(stored);
  // The stored root reads with the primary separator only from now on. It
  // is reassigned through the host rather than written in place, so no
  // converted copy the host may keep goes stale.
  bool alternates = false;
  for (unsigned short& unit : text) {
    if (unit == kAlternateSeparator) {
      unit = kPrimarySeparator;
      alternates = true;
    }
  }
  if (alternates)
    KEO_THROW_IF_FAILED(mRoot->AssignUTF16(kTEVUnicodeTypeUTF16, text.data(),
                                           static_cast<tevUInt32>(text.size())));
  const Units query = Terminated(QueryPathOf(text));

  mSerialNumber = 0;
  platform::VolumeInformation information;
  const tevUInt32 error = platform::QueryVolumeInformation(query.data(), &information);
  if (error != platform::kErrorSuccess) {
    if (error != platform::kErrorNotReady) {
      KEOString rootText;
      rootText = mRoot;
      rootText.ConvertTo(kTEVUnicodeTypeUTF8);
      mLogger.Write(kTEVDebugLevelWarning,
                    Text("Failed to get volume information on %s, err = %d, %s(%d)"),
                    rootText.GetUTF8String(), static_cast<int>(error), KEO_HERE);
    }
  } else {
    mSerialNumber = information.serialNumber;
    const tevUInt32 length = static_cast<tevUInt32>(information.label.size() - 1);
    if (length > 0) {
      HostObjectRef<ITEVString> label;
      KEOString::CreateString(label.Put());
      if (!label) return KEO_E_NOT_INITIALIZED;
      const tevResult result =
          label->AssignUTF16(kTEVUnicodeTypeUTF16, information.label.data(), length);
      if (result != S_OK) return result;
      mLabel = label.Detach();
    }
  }
  mVolumeType = VolumeTypeOf(platform::QueryDriveType(query.data()));
  return S_OK;
}

void KEOVolume::SetRoot(ITEVString* root) {
  if (root == nullptr) {
    ReleaseStrings();
    mSerialNumber = 0;
    mVolumeType = kKEOVolumeTypeUnknown;
    mDirQueue->mNames.clear();
    return;
  }
  ReleaseAndClear(mRoot);
  ResolveRootPath(root);
  KEO_THROW_IF_FAILED(DeriveSeparator());
  mDirQueue->mNames.clear();
  KEO_THROW_IF_FAILED(GetVolumeInfo());
}

ITEVString* KEOVolume::GetRoot() const {
  if (mRoot != nullptr) mRoot->AddRef();
  return mRoot;
}

ITEVString* KEOVolume::GetPathSeparator() const {
  if (mSeparator != nullptr) mSeparator->AddRef();
  return mSeparator;
}

ITEVString* KEOVolume::GetVolumeLabel() const {
  if (mLabel != nullptr) mLabel->AddRef();
  return mLabel;
}

tevUInt32 KEOVolume::GetVolumeSerialNumber() const { return mSerialNumber; }

_KEOVolumeType KEOVolume::GetVolumeType() { return mVolumeType; }

// Directory walking and file queries.

ITEVString* KEOVolume::GetFullPath() const {
  // Both throw KEO_E_NOT_INITIALIZED when the volume has no root.
  const KEOString root(kTEVUnicodeTypeUTF16, mRoot);
  const KEOString separator(kTEVUnicodeTypeUTF16, mSeparator);
  const unsigned short* rootText = root.GetUTF16String();
  if (rootText == nullptr) {
    mLogger.Write(kTEVDebugLevelError, Text("Unable to get the proper iterator, %s(%d)"), KEO_HERE);
    return nullptr;
  }
  const unsigned short* separatorText = separator.GetUTF16String();
  const unsigned short separatorUnit = separatorText == nullptr ? 0 : separatorText[0];
  Units path = UnitsOf(rootText);
  if (path.empty() || path.back() != separatorUnit) path.push_back(separatorUnit);
  for (const KEOString& name : mDirQueue->mNames) {
    const Units units = UnitsOf(name.GetUTF16String());
    path.insert(path.end(), units.begin(), units.end());
    path.push_back(separatorUnit);
  }
  return NewUTF16String(path.data(), static_cast<tevUInt32>(path.size()), false);
}

ITEVString* KEOVolume::EntryPath(ITEVString* name) const {
  HostObjectRef<ITEVString> path(GetFullPath());
  if (!path || path->IsEmpty() != 0) {
    mLogger.Write(kTEVDebugLevelError, Text("Failed to get full path, %s(%d)"), KEO_HERE);
    throw E_POINTER;
  }
  const KEOString entry(kTEVUnicodeTypeUTF16, name);
  KEO_THROW_IF_FAILED(path->AppendString(entry.InArg()));
  return path.Detach();
}

_tevBool KEOVolume::DirExists(ITEVString* name) const {
  const KEOString path(EntryPath(name), 1);
  tevUInt32 error = 0;
  const tevUInt32 attributes = platform::QueryFileAttributes(path.GetUTF16String(), &error);
  return attributes != platform::kInvalidFileAttributes &&
                 (attributes & platform::kFileAttributeDirectory) != 0
             ? 1
             : 0;
}

ITEVString* KEOVolume::GetFirstFile(ITEVString* name, tevUInt64& fileIterator) const {
  if (mIterator != nullptr) mIterator->mFindHandle.reset();
  if (mIterator == nullptr) {
    mLogger.Write(kTEVDebugLevelError, Text("Internal iterator error, %s(%d)"), KEO_HERE);
    return nullptr;
  }
  const KEOString path(EntryPath(name), 1);
  platform::FindData entry;
  tevUInt32 error = 0;
  platform::UniqueFindHandle search(
      platform::StartFileSearch(path.GetUTF16String(), &entry, &error));
  if (search == nullptr) return nullptr;
  mIterator->mFindHandle = std::move(search);
  fileIterator = reinterpret_cast<tevUInt64>(mIterator);
  return NewUTF16String(entry.fileName, entry.fileNameLength, true);
}

ITEVString* KEOVolume::GetNextFile(tevUInt64& fileIterator) const {
  // Only the token of this volume's own search is followed; any other value
  // is compared, never dereferenced.
  if (fileIterator == 0 || mIterator == nullptr ||
      fileIterator != reinterpret_cast<tevUInt64>(mIterator)) {
    mLogger.Write(kTEVDebugLevelError, Text("File iterator is not set or invalid,  %s(%d)"),
                  KEO_HERE);
    return nullptr;
  }
  platform::FindData entry;
  tevUInt32 error = 0;
  if (!platform::ContinueFileSearch(mIterator->mFindHandle.get(), &entry, &error)) {
    if (error != platform::kErrorNoMoreFiles && error != platform::kErrorSuccess)
      mLogger.Write(kTEVDebugLevelError, Text("Failed to get the next file, err = %d, %s(%d)"),
                    static_cast<int>(error), KEO_HERE);
    return nullptr;
  }
  return NewUTF16String(entry.fileName, entry.fileNameLength, true);
}

tevInt64 KEOVolume::GetModificationDate(ITEVString* name) const {
  const KEOString path(EntryPath(name), 1);
  tevUInt32 error = 0;
  platform::FileAttributeData data;
  if (!platform::QueryFileAttributeData(path.GetUTF16String(), &data, &error)) {
    mLogger.Write(kTEVDebugLevelWarning, Text("Failed to get file attributes, err = %d, %s(%d)"),
                  static_cast<int>(error), KEO_HERE);
    return 0;
  }
  platform::FileTime local;
  if (!platform::ConvertToLocalFileTime(data.lastWriteTime, &local, &error)) {
    mLogger.Write(kTEVDebugLevelWarning, Text("Failed to get local time, err = %d, %s(%d)"),
                  static_cast<int>(error), KEO_HERE);
    return 0;
  }
  platform::SystemTime fields;
  if (!platform::ConvertToSystemTime(local, &fields, &error)) {
    mLogger.Write(kTEVDebugLevelWarning, Text("Failed to get system time, err = %d, %s(%d)"),
                  static_cast<int>(error), KEO_HERE);
    return 0;
  }
  std::tm calendar{};
  calendar.tm_year = fields.year - 1900;
  calendar.tm_mon = fields.month - 1;
  calendar.tm_mday = fields.day;
  calendar.tm_hour = fields.hour;
  calendar.tm_min = fields.minute;
  calendar.tm_sec = fields.second;
  calendar.tm_isdst = -1;
  return platform::MakeTime64(&calendar);
}

tevInt32 KEOVolume::ChangeDir(ITEVString* dir) {
  if (dir == nullptr) {
    mDirQueue->mNames.clear();
    return S_OK;
  }
  const KEOString text(kTEVUnicodeTypeUTF16, dir);
  if (text.FindString(detail::gDotDot.Get(), 0) >= 0 &&
      NamesTheParent(UnitsOf(text.GetUTF16String()))) {
    if (!mDirQueue->mNames.empty()) mDirQueue->mNames.pop_back();
    return S_OK;
  }
  if (DirExists(dir) == 0) return KEO_E_DIR_NOT_FOUND;
  if (text.FindString(mSeparator, 0) < 0 &&
      !(kSlashIsPrimary && text.FindString(kAlternateSeparatorText, 0) >= 0)) {
    mDirQueue->mNames.push_back(text);
    return S_OK;
  }
  const KEOString separator(kTEVUnicodeTypeUTF16, mSeparator);
  const unsigned short* separatorText = separator.GetUTF16String();
  const unsigned short separatorUnit = separatorText == nullptr ? 0 : separatorText[0];
  const auto separates = [separatorUnit](unsigned short unit) {
    return unit == separatorUnit || (kSlashIsPrimary && IsPathSeparator(unit));
  };
  const Units units = UnitsOf(text.GetUTF16String());
  // A failure part way takes the names added so far back out, so the
  // position stays unchanged. Leading separators add no names.
  std::deque<KEOString>& queue = mDirQueue->mNames;
  const std::size_t before = queue.size();
  try {
    std::size_t start = 0;
    while (start < units.size() && separates(units[start])) ++start;
    Units name;
    for (std::size_t i = start; i < units.size(); ++i) {
      if (!separates(units[i])) {
        name.push_back(units[i]);
        continue;
      }
      queue.emplace_back(Terminated(name).data());
      name.clear();
    }
    if (!name.empty()) queue.emplace_back(Terminated(name).data());
  } catch (...) {
    queue.resize(before);
    throw;
  }
  return S_OK;
}

void KEOVolume::DeleteInternalIteratorData(_tevBool deleteData) {
  if (mIterator == nullptr) return;
  mIterator->mFindHandle.reset();
  if (deleteData != 0) {
    delete mIterator;
    mIterator = nullptr;
  }
}

}  // namespace KEO
