#pragma once
// What the processor we run on can do beyond the baseline the build targets, for code that keeps a
// faster path beside its plain one. LIDWARD_X86 is defined where such paths exist at all.
#if defined(__x86_64__) || defined(__i386__)
#define LIDWARD_X86 1
#endif

namespace lidward::cpu {

#ifdef LIDWARD_X86
// SSSE3 (pshufb), asked once per process.
inline bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

}  // namespace lidward::cpu
