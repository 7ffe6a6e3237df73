// Calls across the boundary with the stack aligned to 4 bytes only, as a host built by another
// compiler may make them: what QVK_HOST_STACK_ALIGNMENT=4 asks of a run. The 32-bit Windows ABI
// promises 4-byte alignment, never 16, so no member may fault or answer differently.
//
// Sections: the call; marshalling.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/invoke.h"

// ---- The call -------------------------------------------------------------------------------
// qvkCallWords(fn, words, count, misalign, out, x87): pushes the words (the first at the lowest
// address) on a stack whose pointer, at the call, lies `misalign` bytes past a 16-byte
// boundary, calls fn (cdecl), and stores EAX and EDX at out[0] and out[1], and when x87 is not 0
// the double in ST0 at out + 8.
asm(R"(
  .text
  .globl _qvkCallWords
_qvkCallWords:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  movl %esp, %edi
  leal 0(,%ecx,4), %ebx
  subl %ebx, %edi
  andl $-16, %edi
  subl $16, %edi
  addl 20(%ebp), %edi
  movl %edi, %esp
  xorl %ebx, %ebx
1:
  cmpl %ecx, %ebx
  jae 2f
  movl (%esi,%ebx,4), %edi
  movl %edi, (%esp,%ebx,4)
  incl %ebx
  jmp 1b
2:
  movl 8(%ebp), %eax
  call *%eax
  movl 24(%ebp), %ecx
  movl %eax, 0(%ecx)
  movl %edx, 4(%ecx)
  cmpl $0, 28(%ebp)
  je 3f
  fstpl 8(%ecx)
3:
  leal -12(%ebp), %esp
  popl %ebx
  popl %edi
  popl %esi
  popl %ebp
  ret
)");

extern "C" void qvkCallWords(void* fn, const uint32_t* words, uint32_t count, uint32_t misalign,
                             void* out, int x87);

namespace host::detail {
namespace {

struct Registers {
  uint32_t eax;
  uint32_t edx;
  double st0;
};

bool StackAlignedTo4() {
  static const bool asked = [] {
    const char* v = std::getenv("QVK_HOST_STACK_ALIGNMENT");
    return v && std::strcmp(v, "4") == 0;
  }();
  return asked;
}

}  // namespace

// ---- Marshalling ----------------------------------------------------------------------------
// Each word as cdecl pushes it: a double as its two halves, the low one first. The stack
// pointer lies 4, 8 or 12 bytes past a 16-byte boundary, by turns.
bool invokeMisaligned(void* fn, ResultKind kind, const std::vector<Arg>& args, Result* r) {
  if (!StackAlignedTo4()) return false;
  static uint32_t calls = 0;
  std::vector<uint32_t> words;
  for (const Arg& a : args) {
    if (!a.isDouble) {
      words.push_back(static_cast<uint32_t>(a.word));
      continue;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &a.number, sizeof bits);
    words.push_back(static_cast<uint32_t>(bits));
    words.push_back(static_cast<uint32_t>(bits >> 32));
  }
  Registers out{};
  uint32_t misalign = 4 * (1 + calls++ % 3);
  qvkCallWords(fn, words.data(), static_cast<uint32_t>(words.size()), misalign, &out,
               kind == ResultKind::Double);
  if (kind == ResultKind::Word) r->word = static_cast<intptr_t>(out.eax);
  if (kind == ResultKind::Boolean) r->word = static_cast<intptr_t>(out.eax);
  if (kind == ResultKind::Integer) r->word = static_cast<int32_t>(out.eax);
  if (kind == ResultKind::Int64)
    r->wide = static_cast<int64_t>((uint64_t{out.edx} << 32) | out.eax);
  if (kind == ResultKind::Double) r->number = out.st0;
  return true;
}

}  // namespace host::detail
