// qvk: what the commands share: checks of the paths given, folder items and streams of them.
// Each command is in its own file (commands.def lists them).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/qvk/progress.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {
void Require(const std::string& full, const char* what, Want want) {
  const PathState state = StateOf(full);
  switch (state.kind) {
    case Kind::Missing:
      throw Failure{what, full, state.reason};
    case Kind::Folder:
      if (want == Want::File) throw Failure{what, full, "is a folder, not a file"};
      return;
    case Kind::File:
      if (want == Want::Folder) throw Failure{what, full, "not a folder"};
      return;
    case Kind::Other:
      throw Failure{what, full, want == Want::Folder ? "not a folder" : "not a regular file"};
  }
}

ObjectRef FolderItemOf(Host& h, const std::string& full, const char* what) {
  ObjectRef item = h.folderItem(HostPath(full));
  if (!item) throw Failure{what, full, "the host gave no folder item for it"};
  return item;
}

Json NumberOf(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18) return Json(int64_t(v));
  return Json(v);
}

// The file `full` open for reading through its folder item (`what` names the failure when the
// host gives none), or "cannot open" with the system's reason when the plug-in opens nothing.
ObjectRef OpenToRead(Host& h, const std::string& full, const char* what) {
  ObjectRef in = h.call(FolderItemOf(h, full, what), kOpenStream, {Value(false)}).object;
  if (!in)
    throw Failure{"cannot open", full,
                  WhyNotReadable(full).value_or("the plug-in could not open it for reading")};
  return in;
}

}  // namespace qvk_tool
