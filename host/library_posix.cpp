// Loading the plug-in natively: dlopen of QVKFiles.so, and the wrappers put into the import
// slots of our Win32 layer (QvkImportSlot), which the plug-in and the host share; where the layer
// keeps a test's share-mode record.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "host/host_internal.h"
#include "platform/linux/layer.h"

namespace host {
namespace {
int gCopies = 0;  // temporary copies made so far in this process
}

std::string defaultPluginPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / "QVKFiles.so").string();
}

void* loadLibrary(const std::string& path, std::string& copy, std::string& error) {
  std::string use = path;
  if (void* already = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    // Still loaded (an earlier Host's copy could not be unloaded): a copy starts fresh.
    dlclose(already);
    std::error_code ec;
    copy = (std::filesystem::temp_directory_path(ec) /
            ("QVKFiles-" + std::to_string(getpid()) + "-" + std::to_string(++gCopies) + ".so"))
               .string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      error = "cannot copy the library: " + ec.message();
      copy.clear();
      return nullptr;
    }
    use = copy;
  }
  void* library = dlopen(use.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
  }
  return library;
}

void* findExport(void* library, const char* name) { return dlsym(library, name); }

void unloadLibrary(void* library, const std::string& copy) {
  dlclose(library);
  if (!copy.empty()) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
  }
}

void installImportWrappers(void*) {
  for (size_t i = 0; const char* name = platformCallName(i); ++i) {
    void** slot = QvkImportSlot(name);
    if (!slot) continue;
    setPlatformOriginal(name, *slot);
    *slot = platformWrapper(name);
  }
}

void removeImportWrappers(void*) {
  for (size_t i = 0; const char* name = platformCallName(i); ++i) {
    void** slot = QvkImportSlot(name);
    if (slot && *slot == platformWrapper(name)) *slot = platformOriginal(name);
  }
}

void placeShareRecord(const std::string& folder) {
  QvkPlaceShareRecord(folder.empty() ? nullptr : folder.c_str());
}

}  // namespace host
