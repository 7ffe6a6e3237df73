// Planted: a tool that knows the plug-in's headers.
#include <plugin/frame/records.h>  // breach, in angle brackets

#include <vector>  // kept: not of the tree
