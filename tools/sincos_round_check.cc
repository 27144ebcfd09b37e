// Checks the shortcut of E1's rotation step: wherever the inline sine and cosine of
// core/cexp.h pass the rounding test of e1dif.cc, their single-precision roundings equal
// those of the library's sincos. The rotation angles are single-precision values in
// [0, 10] (|y| of every argument outside the large-argument region), so checking every
// float from FIRST to LAST (bit patterns, default: 0 to 10.5) settles it, e.g.
//   g++ -std=c++20 -O2 -ffp-contract=off -I. tools/sincos_round_check.cc -o check
//   ./check 0x0 0x41280000      (a few minutes; split the range to run parts in parallel)
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/cexp.h"

int main(int ARGC, char** ARGV) {
  const std::uint32_t FIRST = ARGC > 1 ? std::strtoul(ARGV[1], nullptr, 0) : 0u;
  const std::uint32_t LAST = ARGC > 2 ? std::strtoul(ARGV[2], nullptr, 0) : 0x41280000u;
  const double SAFE = 0x1p-40;   // as in e1dif.cc
  auto SAFEROUND = [SAFE](double V) {
    const double M = std::fabs(V) * SAFE;
    return static_cast<float>(V - M) == static_cast<float>(V + M);
  };
  unsigned long FAST = 0, SLOW = 0, BAD = 0;
  for (std::uint32_t B = FIRST; B < LAST; ++B) {
    const double A = std::bit_cast<float>(B);
    double S, C;
    kv::cexp_detail::SINCOSR(A, S, C);
    if (!(SAFEROUND(S) && SAFEROUND(C))) {
      ++SLOW;
      continue;
    }
    ++FAST;
    double LS, LC;
    ::sincos(A, &LS, &LC);
    if (static_cast<float>(LS) != static_cast<float>(S) ||
        static_cast<float>(LC) != static_cast<float>(C)) {
      if (++BAD <= 10) std::printf("differs at %a\n", A);
    }
  }
  std::printf("%08x-%08x: shortcut %lu, library %lu, differing %lu\n", FIRST, LAST, FAST, SLOW,
              BAD);
  return BAD == 0 ? 0 : 1;
}
