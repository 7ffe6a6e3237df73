// Where Wine departs from Windows. The suite checks Windows' behaviour on every build; under
// Wine, the checks where Wine does otherwise run as Wine's own suite runs them under todo_wine:
// they are expected to fail, and the day they pass the test fails, so that we drop the todo.
#pragma once

#include <functional>

namespace qvktest {

bool onWindows();  // the Windows build (under Wine here)
bool underWine();  // the Windows build, run under Wine

// Runs `checks` (gtest assertions). Natively and on Windows they count as they are. Under Wine
// their failures are taken as what Wine does instead (`whatWineDoes`, printed once), and a run in
// which none of them fails fails the test: "Wine now does this: drop the todo".
void todoWine(const char* whatWineDoes, const std::function<void()>& checks);

}  // namespace qvktest
