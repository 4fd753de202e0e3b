// keoutil scan: a folder walked as a plug-in walks it with KEOVolume: the
// volume's label, serial number and kind, then each entry of the directory
// with its kind, its modification date and, for a file, its UMID.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOValueText.h"
#include "KEOUtilLib/KEOVolume.h"

namespace keoutil {
namespace {

int ScanUsage() {
  std::fprintf(stderr, "usage: keoutil scan ROOT [--dir SUB] [--pattern GLOB] [--json]\n");
  return 2;
}

struct Entry {
  std::string name;
  bool directory;
  tevInt64 modified;
  std::string umid;  // empty for a directory or a file that cannot be read
};

struct Scan {
  std::string root;
  std::string directory;
  std::string label;
  tevUInt32 serial;
  KEO::_KEOVolumeType kind;
  std::vector<Entry> entries;
};

const unsigned char* Text(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

// The UTF-8 text of a borrowed `string`; empty for null.
std::string Read(ITEVString* string) {
  if (string == nullptr) return std::string();
  const KEO::KEOString utf8(kTEVUnicodeTypeUTF8, string);
  const unsigned char* text = utf8.GetUTF8String();
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

// The same for a string whose reference the caller hands over.
std::string Take(ITEVString* string) {
  const KEO::KEOString held(string, 1);
  return Read(string);
}

const char* KindName(KEO::_KEOVolumeType kind) {
  switch (kind) {
    case KEO::kKEOVolumeTypeFixed:
      return "fixed";
    case KEO::kKEOVolumeTypeRemovable:
      return "removable";
    case KEO::kKEOVolumeTypeRemote:
      return "remote";
    case KEO::kKEOVolumeTypeCDROM:
      return "cdrom";
    default:
      return "unknown";
  }
}

// Seconds since 1970 as UTC text; "-" for the library's 0 (no date) and -1.
std::string DateText(tevInt64 seconds) {
  if (seconds <= 0) return "-";
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (gmtime_r(&time, &fields) == nullptr) return "-";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// The UMID of the file `name` of the volume's current directory, as the
// library writes identifiers; empty when it cannot be made.
std::string FileUMID(const KEO::KEOVolume& volume, ITEVString* name) {
  KEO::KEOString path(volume.GetFullPath(), 1);
  path += name;
  _aafUID_t umid{};
  if (KEO::GenerateUMIDFromFileContent(path.InArg(), &umid) < 0) return std::string();
  _tevUID uid;
  uid.Data1 = umid.Data1;
  uid.Data2 = umid.Data2;
  uid.Data3 = umid.Data3;
  std::memcpy(uid.Data4, umid.Data4, sizeof uid.Data4);
  unsigned char text[KEO::kUIDTextMinimumBuffer];
  tevUInt32 count = sizeof text;
  if (KEO::UTF8fromUID(uid, text, count) < 0) return std::string();
  return std::string(reinterpret_cast<const char*>(text), count);
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Hex(tevUInt32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

void PrintText(const Scan& scan) {
  std::printf("volume\t%s\tlabel %s\tserial %s\tkind %s\n", scan.root.c_str(),
              scan.label.empty() ? "-" : scan.label.c_str(), Hex(scan.serial).c_str(),
              KindName(scan.kind));
  std::printf("directory\t%s\n", scan.directory.c_str());
  for (const Entry& entry : scan.entries)
    std::printf("%s\t%s\t%s\t%s\n", entry.name.c_str(), entry.directory ? "directory" : "file",
                DateText(entry.modified).c_str(), entry.umid.empty() ? "-" : entry.umid.c_str());
}

void PrintJson(const Scan& scan) {
  std::printf("{\"volume\": {\"root\": %s, \"label\": %s, \"serial\": %s, \"kind\": %s},\n",
              Json(scan.root).c_str(), scan.label.empty() ? "null" : Json(scan.label).c_str(),
              Json(Hex(scan.serial)).c_str(), Json(KindName(scan.kind)).c_str());
  std::printf(" \"directory\": %s,\n \"entries\": [", Json(scan.directory).c_str());
  for (std::size_t i = 0; i < scan.entries.size(); ++i) {
    const Entry& entry = scan.entries[i];
    std::printf(
        "%s\n  {\"name\": %s, \"type\": %s, \"modified\": %lld, \"modifiedUTC\": %s, \"umid\": %s}",
        i == 0 ? "" : ",", Json(entry.name).c_str(), entry.directory ? "\"directory\"" : "\"file\"",
        static_cast<long long>(entry.modified),
        entry.modified > 0 ? Json(DateText(entry.modified)).c_str() : "null",
        entry.umid.empty() ? "null" : Json(entry.umid).c_str());
  }
  std::printf("%s]}\n", scan.entries.empty() ? "" : "\n ");
}

}  // namespace

int RunScan(const Arguments& arguments) {
  std::string root, directory, pattern = "*";
  bool json = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--json") {
      json = true;
    } else if (arguments[i] == "--dir" && i + 1 < arguments.size()) {
      directory = arguments[++i];
    } else if (arguments[i] == "--pattern" && i + 1 < arguments.size()) {
      pattern = arguments[++i];
    } else if (root.empty() && !arguments[i].empty() && arguments[i][0] != '-') {
      root = arguments[i];
    } else {
      return ScanUsage();
    }
  }
  if (root.empty()) return ScanUsage();

  StartedLibrary library;
  if (library.Result() < 0) return Fail("scan", "the library did not start", library.Result());
  std::string step = "the root '" + root + "' cannot be used";
  try {
    const KEO::KEOString rootText(Text(root));
    KEO::KEOVolume volume(rootText.InArg());
    Scan scan;
    scan.root = Take(volume.GetRoot());
    scan.label = Take(volume.GetVolumeLabel());
    scan.serial = volume.GetVolumeSerialNumber();
    scan.kind = volume.GetVolumeType();
    if (!directory.empty()) {
      step = "cannot enter '" + directory + "'";
      const KEO::KEOString sub(Text(directory));
      const tevInt32 entered = volume.ChangeDir(sub.InArg());
      if (entered != S_OK)
        return Fail("scan", "no directory '" + directory + "' below the root", entered);
    }
    step = "cannot list the directory";
    scan.directory = Take(volume.GetFullPath());
    const KEO::KEOString patternText(Text(pattern));
    tevUInt64 token = 0;
    for (ITEVString* name = volume.GetFirstFile(patternText.InArg(), token); name != nullptr;
         name = volume.GetNextFile(token)) {
      const KEO::KEOString held(name, 1);
      Entry entry;
      entry.name = Read(name);
      if (entry.name == "." || entry.name == "..") continue;
      entry.directory = volume.DirExists(name) != 0;
      entry.modified = volume.GetModificationDate(name);
      if (!entry.directory) entry.umid = FileUMID(volume, name);
      scan.entries.push_back(entry);
    }
    if (json)
      PrintJson(scan);
    else
      PrintText(scan);
    return 0;
  } catch (tevInt32 code) {
    return Fail("scan", step, code);
  }
}

}  // namespace keoutil
