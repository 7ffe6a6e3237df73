// Loading the plug-in on Windows: LoadLibraryW of QVKFiles.dll, and the wrappers patched into
// the DLL's import address table (the kernel32 imports, found through the PE import
// directory).
#include <windows.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "host/host_internal.h"

namespace host {
namespace {

int gCopies = 0;  // temporary copies made so far in this process

struct PatchedSlot {
  void** slot;
  void* original;
};
std::vector<PatchedSlot> gPatched;  // of the loaded library, restored before unloading

std::wstring wide(const std::string& utf8) {
  auto bytes = convertBytes(utf8, kEncodingUTF8, kEncodingUTF16);
  if (!bytes) return {};
  std::wstring out(bytes->size() / 2, L'\0');
  memcpy(out.data(), bytes->data(), out.size() * 2);
  return out;
}

std::string utf8(const std::wstring& w) {
  std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  return convertBytes(bytes, kEncodingUTF16, kEncodingUTF8).value_or(std::string());
}

bool isKernel32(const char* dll) {
  std::string low;
  for (const char* p = dll; *p; ++p)
    low += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return low == "kernel32.dll" || low == "kernel32" || low.rfind("api-ms-win-", 0) == 0;
}

void writeSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return;
  *slot = value;
  VirtualProtect(slot, sizeof(void*), old, &old);
}

}  // namespace

std::string defaultPluginPath() {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD n;
  while ((n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()))) >=
         exe.size())
    exe.resize(exe.size() * 2);
  exe.resize(n);
  size_t slash = exe.find_last_of(L"\\/");
  return utf8(exe.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"QVKFiles.dll");
}

void* loadLibrary(const std::string& path, std::string& copy, std::string& error) {
  std::wstring use = wide(path);
  if (GetModuleHandleW(use.c_str())) {
    // Still loaded (an earlier Host's copy could not be unloaded): a copy starts fresh.
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, temp);
    std::wstring name = std::wstring(temp) + L"QVKFiles-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(++gCopies) + L".dll";
    if (!CopyFileW(use.c_str(), name.c_str(), FALSE)) {
      error = "cannot copy the library, error " + std::to_string(GetLastError());
      return nullptr;
    }
    copy = utf8(name);
    use = name;
  }
  HMODULE library = LoadLibraryW(use.c_str());
  if (!library) error = "LoadLibraryW failed, error " + std::to_string(GetLastError());
  return library;
}

void* findExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library, const std::string& copy) {
  FreeLibrary(static_cast<HMODULE>(library));
  if (!copy.empty()) DeleteFileW(wide(copy).c_str());  // fails while still mapped; harmless
}

void installImportWrappers(void* library) {
  gPatched.clear();
  auto* base = static_cast<BYTE*>(library);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d) {
    if (!isKernel32(reinterpret_cast<const char*>(base + d->Name))) continue;
    DWORD namesAt = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      void* wrapper = platformWrapper(name);
      if (!wrapper) continue;
      auto** slot = reinterpret_cast<void**>(&slots->u1.Function);
      setPlatformOriginal(name, *slot);
      gPatched.push_back({slot, *slot});
      writeSlot(slot, wrapper);
    }
  }
}

void removeImportWrappers(void*) {
  for (const PatchedSlot& p : gPatched) writeSlot(p.slot, p.original);
  gPatched.clear();
}

void placeShareRecord(const std::string&) {}  // the system keeps share modes

}  // namespace host
