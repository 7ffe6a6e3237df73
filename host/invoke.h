// Calling a plug-in function with a list of arguments known only at run time.
//
// Every function across the boundary is plain cdecl. Integers, booleans (the byte in a word
// whose other bits the caller need not clear) and references travel as intptr_t, doubles as
// double; a recursive template, made for each count
// of arguments, appends each argument with its own type and casts the address to the matching
// function type at the leaf, which on i386 cdecl and on x86-64 SysV passes them as the callee
// expects. A boolean result is read from the whole of EAX, an integer result from the low 32
// bits, a 64-bit integer from EDX:EAX (RAX on x86-64); a 64-bit argument is one word on x86-64
// and two on i386, the low half first (host/types.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace host::detail {

struct Arg {
  bool isDouble = false;
  intptr_t word = 0;  // integer, boolean or reference
  double number = 0;  // double
  static Arg of(intptr_t w) { return {false, w, 0}; }
  static Arg ofDouble(double d) { return {true, 0, d}; }
};

enum class ResultKind { Void, Word, Boolean, Integer, Int64, Double };

struct Result {
  intptr_t word = 0;  // Word (a reference), Integer (sign-extended) or Boolean (all of EAX)
  double number = 0;  // Double
  int64_t wide = 0;   // Int64
};

constexpr size_t kMaxArgs = 6;  // the instance and up to five more

template <class... A>
Result invokeLeaf(void* fn, ResultKind kind, A... a) {
  Result r;
  switch (kind) {
    case ResultKind::Void:
      reinterpret_cast<void (*)(A...)>(fn)(a...);
      break;
    case ResultKind::Word:
      r.word = reinterpret_cast<intptr_t (*)(A...)>(fn)(a...);
      break;
    case ResultKind::Boolean:  // the whole of EAX, which the caller checks is 0 or 1
      r.word = static_cast<intptr_t>(
          static_cast<uint32_t>(reinterpret_cast<intptr_t (*)(A...)>(fn)(a...)));
      break;
    case ResultKind::Integer:
      r.word = static_cast<int32_t>(reinterpret_cast<intptr_t (*)(A...)>(fn)(a...));
      break;
    case ResultKind::Int64:
      r.wide = reinterpret_cast<int64_t (*)(A...)>(fn)(a...);
      break;
    case ResultKind::Double:
      r.number = reinterpret_cast<double (*)(A...)>(fn)(a...);
      break;
  }
  return r;
}

// Appends the arguments from args[sizeof...(A)] on, each with its own type, until N are there.
// N is a constant, so no path of the recursion reads past the N arguments given.
template <size_t N, class... A>
Result invokeFrom(void* fn, ResultKind kind, const Arg* args, A... a) {
  constexpr size_t i = sizeof...(A);
  if constexpr (i == N) {
    return invokeLeaf(fn, kind, a...);
  } else {
    if (args[i].isDouble) return invokeFrom<N>(fn, kind, args, a..., args[i].number);
    return invokeFrom<N>(fn, kind, args, a..., args[i].word);
  }
}

// The call for each count of arguments from 0 to kMaxArgs; the one that matches is made.
template <size_t... N>
Result invokeCounted(void* fn, ResultKind kind, const std::vector<Arg>& args,
                     std::index_sequence<N...>) {
  Result r;
  bool made = ((args.size() == N && (r = invokeFrom<N>(fn, kind, args.data()), true)) || ...);
  if (!made) throw std::logic_error("too many arguments for a plug-in call");
  return r;
}

// The call made with the stack aligned to 4 bytes only, as a run with
// QVK_HOST_STACK_ALIGNMENT=4 of the Windows build asks (host/stack_windows.cpp); false, with
// nothing called, in any other run.
bool invokeMisaligned(void* fn, ResultKind kind, const std::vector<Arg>& args, Result* r);

// Calls fn with args in order (the instance first) and reads the result of the given kind.
inline Result invoke(void* fn, ResultKind kind, const std::vector<Arg>& args) {
  Result r;
  if (invokeMisaligned(fn, kind, args, &r)) return r;
  return invokeCounted(fn, kind, args, std::make_index_sequence<kMaxArgs + 1>());
}

}  // namespace host::detail
