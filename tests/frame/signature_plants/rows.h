// Handlers of every form a table row names, each of the right C++ type, for the plants beside
// this file: each plant registers one of them where its declaration says otherwise.
#pragma once

#include "plugin/frame/records.h"

namespace planted {

using namespace qvk;

struct Data {
  uint8_t flag;
  int32_t count;
};

inline REALobject OpenAsMegafile(REALfolderItem, HostBoolean) { return nullptr; }
inline REALobject OpenWithWord(REALfolderItem, int32_t) { return nullptr; }
inline BooleanResult Visible(REALobject, int32_t) { return BooleanResult::False; }
inline bool VisibleAsBool(REALobject, int32_t) { return false; }
inline BooleanResult GetFlag(REALobject, intptr_t) { return BooleanResult::False; }
inline void SetFlag(REALobject, intptr_t, HostBoolean) {}
inline double GetNumber(REALobject, intptr_t) { return 0; }

}  // namespace planted
