// A DLL that breaks every rule the loadable check (tests/rules/check_loadable.py) enforces, once
// each, so that the check is seen to report each breach (release_dll_loadable_self_check). Never
// shipped, never loaded.
#include <windows.h>

namespace {

int Touch();
int gInitialized = Touch();           // a dynamic initializer: a static constructor
thread_local int gThreadCounter = 0;  // emulated TLS with this compiler

// What a compiler with native TLS makes of a thread-local variable: data in .tls, read through
// the thread's TLS array.
__attribute__((section(".tls$QVK"), used)) int gNativeTls = 5;

int Touch() { return ++gThreadCounter + gInitialized; }

}  // namespace

extern "C" unsigned _tls_index;

extern "C" __declspec(dllexport) unsigned long long PlantedTicks() {
  return GetTickCount64() + Touch();  // a function Windows 2000 lacks
}

extern "C" __declspec(dllexport) int PlantedNativeTls() {
  char** slots;
  __asm__ volatile("movl %%fs:0x2c, %0" : "=r"(slots));
  return *reinterpret_cast<int*>(slots[_tls_index]) + gNativeTls;
}

extern "C" __declspec(dllexport)
    __attribute__((target("sse2,fpmath=sse"))) double PlantedScale(double a, double b) {
  return a * b;
}
