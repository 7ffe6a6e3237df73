// Running qvk from a test, on Windows: CreateProcessW with a command line quoted as the C
// runtime splits it, its output to files (or a pipe closed at the other end), and a wait.
#include <windows.h>

#include "tests/qvk/run_qvk.h"

namespace qvkrun {

std::string QvkPath() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
  const auto utf8 =
      (std::filesystem::path(std::wstring(self, n)).parent_path() / "qvk.exe").u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

namespace {

// One argument quoted as the C runtime splits a command line.
std::wstring Quote(const std::wstring& a) {
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// qvk started with its stdout and stderr as `l` says (the handles are closed here); answers
// whether it started.
bool CreateQvk(const Launch& l, PROCESS_INFORMATION& pi) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = INVALID_HANDLE_VALUE, unread = INVALID_HANDLE_VALUE;
  if (l.o.stdoutClosed) {
    CreatePipe(&unread, &out, &sa, 0);
    CloseHandle(unread);
  } else {
    out = CreateFileW(Wide(l.outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &sa, l.o.stdoutTo.empty() ? CREATE_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  HANDLE err =
      CreateFileW(Wide(l.errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring line = Quote(Wide(QvkPath()));
  for (const std::string& a : l.args) line += L" " + Quote(Wide(a));
  for (const auto& [k, v] : l.env) SetEnvironmentVariableW(Wide(k).c_str(), Wide(v).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  for (const auto& [k, v] : l.env) SetEnvironmentVariableW(Wide(k).c_str(), nullptr);
  CloseHandle(out);
  CloseHandle(err);
  return started;
}

}  // namespace

std::optional<int> RunProcess(const Launch& l, const std::function<bool(int)>& whileRunning) {
  PROCESS_INFORMATION pi{};
  if (!CreateQvk(l, pi)) return std::nullopt;
  bool polling = true, killed = false;
  while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
    if (l.late() && !killed) {
      TerminateProcess(pi.hProcess, 1);
      killed = true;
    }
    if (polling) polling = whileRunning(0);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return killed ? kTimedOut : int(code);
}

}  // namespace qvkrun
