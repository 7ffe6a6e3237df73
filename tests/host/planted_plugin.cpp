// A plug-in whose definitions each break one rule of the records, for the host's self-test
// (host_tests, HostItself.EachFaultOfADefinitionIsAProblem): a strict host names each one as a
// problem, so that a host that stopped checking a field would fail there instead of letting a
// fault of the plug-in's tables pass.
#include <initializer_list>

#include "host/wire.h"

namespace {

using host::wire::ClassDefinition;

ClassDefinition Defined(const char* name) {  // a definition as it should be, without members
  ClassDefinition d{};
  d.version = host::wire::kDefinitionVersion;
  d.name = name;
  d.flags = host::wire::kDefinitionFlags;
  return d;
}

ClassDefinition gNoFlags = Defined("NoFlags");
ClassDefinition gOldVersion = Defined("OldVersion");
ClassDefinition gSystemFieldSet = Defined("SystemFieldSet");
ClassDefinition gWithConstants = Defined("WithConstants");
int gConstant;

}  // namespace

extern "C" void REALPluginMain(host::wire::EntryResolver resolve) {
  auto define = reinterpret_cast<void (*)(ClassDefinition*)>(resolve("PluginRegisterClass"));
  gNoFlags.flags = 0;
  gOldVersion.version = 7;
  gSystemFieldSet.systemField = 1;
  gWithConstants.constants = &gConstant;
  gWithConstants.constantCount = 1;
  for (ClassDefinition* d : {&gNoFlags, &gOldVersion, &gSystemFieldSet, &gWithConstants}) define(d);
}
