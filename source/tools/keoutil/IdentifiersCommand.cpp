// keoutil umid and mobid: material identifiers of files, MobIDs from text.

#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"
#include "KEOUtilLib/KEOString.h"
#include "KEOUtilLib/KEOValueText.h"

namespace keoutil {
namespace {

// The identifier's text as the library writes it (8-4-4-4-12, lower case).
std::string IdentifierText(const _aafUID_t& id) {
  // The library's conversion takes a _tevUID, so the fields are copied across one by one.
  _tevUID uid;
  uid.Data1 = id.Data1;
  uid.Data2 = id.Data2;
  uid.Data3 = id.Data3;
  std::memcpy(uid.Data4, id.Data4, sizeof uid.Data4);
  unsigned char text[KEO::kUIDTextMinimumBuffer];
  // Going in, count is the size of the buffer; afterwards it is taken as the length of the text,
  // so no terminating zero is relied on.
  tevUInt32 count = sizeof text;
  // A failed conversion gives an empty string, which the callers print as an empty field.
  if (KEO::UTF8fromUID(uid, text, count) < 0) return std::string();
  return std::string(reinterpret_cast<const char*>(text), count);
}

// Two hex digits a byte, with a space before each but the first: 0x06, 0x0e gives "06 0e".
std::string HexBytes(const unsigned char* bytes, int count) {
  std::string text;
  // Room for a space, two digits and the terminating zero.
  char pair[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", unsigned{bytes[i]});
    text += pair;
  }
  return text;
}

// The identifier of one file, or the code it failed with.
tevResult IdentifyFile(const std::string& path, _aafUID_t* umid) {
  // A tevInt32 thrown while the path string is built becomes an ordinary result, so the caller's
  // loop can report it and go on to the next file.
  try {
    KEO::KEOString pathString(reinterpret_cast<const unsigned char*>(path.c_str()));
    return KEO::GenerateUMIDFromFileContent(pathString.InArg(), umid);
  } catch (tevInt32 code) {
    return code;
  }
}

}  // namespace

int RunUMID(const Arguments& arguments) {
  if (arguments.empty()) {
    std::fprintf(stderr, "usage: keoutil umid FILE...\n");
    return 2;
  }
  StartedLibrary library;
  if (library.Result() < 0) return Fail("umid", "the library did not start", library.Result());
  // Set on a failure and not reset, so one bad file makes the whole command fail although the
  // files after it are still identified.
  int status = 0;
  for (const std::string& path : arguments) {
    _aafUID_t umid{};
    const tevResult result = IdentifyFile(path, &umid);
    if (result < 0)
      status = Fail("umid", path + ": cannot identify the file", result);
    else
      std::printf("%s  %s\n", IdentifierText(umid).c_str(), path.c_str());
  }
  return status;
}

int RunMobID(const Arguments& arguments) {
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: keoutil mobid HEX   (64 hexadecimal digits)\n");
    return 2;
  }
  _aafMobID_t mobID{};
  const tevResult result = KEO::GetMobIDFromString(arguments[0].c_str(), &mobID);
  if (result < 0) return Fail("mobid", "not a MobID of 64 hexadecimal digits", result);
  // The three separate fields are put in order, high to low, so that HexBytes can print them as
  // one value.
  const unsigned char instance[3] = {mobID.instanceHigh, mobID.instanceMid, mobID.instanceLow};
  std::printf("label     %s\n", HexBytes(mobID.SMPTELabel, 12).c_str());
  std::printf("length    %02x\n", unsigned{mobID.length});
  std::printf("instance  %s\n", HexBytes(instance, 3).c_str());
  std::printf("material  %s\n", IdentifierText(mobID.material).c_str());
  return 0;
}

}  // namespace keoutil
