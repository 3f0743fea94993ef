// A function built twice, for AVX2 and for any x86-64, the better one
// chosen when the program loads. The choice is the ELF loader's (ifunc);
// where the executable format has none (Windows' PE), the function is built
// once for any x86-64. Both give the same results: neither version fuses
// multiplies into adds, so the arithmetic is the same to the bit.
// ThreadSanitizer builds take the single version too: the sanitizer
// instruments the chooser, which runs before the sanitizer is set up.
#pragma once

#if defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define VELTO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELTO_AVX2_CLONES
#endif
