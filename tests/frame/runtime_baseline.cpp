// A DLL built as the plug-in is and holding nothing of ours: what it imports is what the static
// runtime brings into every such DLL by itself. The DLL check allows the plug-in those
// imports beside the calls of the list.
extern "C" __declspec(dllexport) int QvkRuntimeBaseline(void) { return 0; }
