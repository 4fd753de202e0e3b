// keoutil mobid: the fields of a MobID given as text.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Host.h"
#include "KEOUtilLib/KEOIdentifiers.h"

namespace keoutil {
namespace {

std::string HexBytes(const unsigned char* bytes, int count) {
  std::string text;
  char pair[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", unsigned{bytes[i]});
    text += pair;
  }
  return text;
}

int RunMobID(const std::string& text) {
  // The library reads what is not a digit as 0 and ignores what follows the
  // 64th character; a person's typing mistake is refused instead.
  if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return Fail("mobid", "'" + text + "' is not a MobID of 64 hexadecimal digits", E_INVALIDARG);
  _aafMobID_t mobID{};
  const tevResult result = KEO::GetMobIDFromString(text.c_str(), &mobID);
  if (result < 0) return Fail("mobid", "not a MobID of 64 hexadecimal digits", result);
  const unsigned char instance[3] = {mobID.instanceHigh, mobID.instanceMid, mobID.instanceLow};
  std::printf("label     %s\n", HexBytes(mobID.SMPTELabel, 12).c_str());
  std::printf("length    %02x\n", unsigned{mobID.length});
  std::printf("instance  %s\n", HexBytes(instance, 3).c_str());
  std::printf("material  %s\n", IdentifierText(mobID.material).c_str());
  return 0;
}

}  // namespace

void AddMobIDCommand(CLI::App& app) {
  CLI::App* command =
      app.add_subcommand("mobid", "Print the fields of a MobID given as 64 hex digits");
  auto text = std::make_shared<std::string>();
  command->add_option("HEX", *text, "64 hexadecimal digits without separators")->required();
  OnRun(command, [text]() { return RunMobID(*text); });
}

}  // namespace keoutil
