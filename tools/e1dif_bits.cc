// Prints a checksum of the bit patterns of E1 and E1DIF over a fixed set of arguments, to
// compare builds with different compilers and optimisation levels, e.g.
//   for CXX in g++ clang++; do for O in -O0 -O2 -O3; do
//     $CXX -std=c++20 $O -ffp-contract=off -I. tools/e1dif_bits.cc solver/e1dif.cc core/isa.cc
//       -o bits
//     echo "$CXX $O $(./bits)"; done; done
// With an argument, also writes every value to that file (one line per argument) for diff.
// Built from two versions of solver/e1dif.cc, it shows whether a change kept every bit.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "solver/e1dif.h"

namespace {

std::uint64_t HASH = 1469598103934665603ULL;
std::FILE* OUT = nullptr;

void ADD(double V) {
  std::uint64_t B;
  std::memcpy(&B, &V, sizeof B);
  for (int K = 0; K < 8; ++K) {
    HASH ^= (B >> (8 * K)) & 0xFF;
    HASH *= 1099511628211ULL;
  }
}

}  // namespace

int main(int ARGC, char** ARGV) {
  if (ARGC > 1) OUT = std::fopen(ARGV[1], "w");
  long COUNT = 0;
  // Every 1/16 over [-30, 30] x [-30, 30], and each point shifted by 1e-3 in x and y.
  const float SHIFT[3] = {-1.0e-3f, 0.0f, 1.0e-3f};
  for (int I = -480; I <= 480; ++I) {
    for (int J = -480; J <= 480; ++J) {
      for (float DX : SHIFT) {
        for (float DY : SHIFT) {
          const kv::CX Z(0.0625f * I + DX, 0.0625f * J + DY);
          const kv::CXD E = kv::E1(Z);
          ADD(E.real());
          ADD(E.imag());
          if (OUT) std::fprintf(OUT, "%a %a %a %a\n", Z.real(), Z.imag(), E.real(), E.imag());
          ++COUNT;
        }
      }
    }
  }
  // One difference, added to the checksum (and written out).
  auto EVAL = [&COUNT](const kv::CX& Z1, const kv::CX& Z2) {
    kv::CXD W;
    kv::E1DIF(Z1, Z2, W);
    ADD(W.real());
    ADD(W.imag());
    if (OUT) {
      std::fprintf(OUT, "%a %a %a %a %a %a\n", Z1.real(), Z1.imag(), Z2.real(), Z2.imag(),
                   W.real(), W.imag());
    }
    ++COUNT;
  };
  // Differences between neighbouring grid points and across the real axis.
  for (int I = -120; I <= 120; ++I) {
    for (int J = -120; J <= 120; ++J) {
      const kv::CX Z1(0.25f * I, 0.25f * J), Z2(0.25f * I - 0.75f, -0.5f * J + 0.125f);
      if (Z1 == kv::CX(0.0f, 0.0f)) continue;
      EVAL(Z1, Z2);
    }
  }
  // Random pairs at the scales of the evaluation's regions (|z| up to 40, 12, 3 and 0.3),
  // half of them with a shared real part as most of the fill's, and pairs on the imaginary
  // axis within the power series' reach, where the parallel kernel of a lossless medium
  // takes both ends. The generator is spelled out, so every compiler makes the same pairs.
  std::uint64_t STATE = 0x9E3779B97F4A7C15ULL;
  auto U = [&STATE](double A, double B) {
    STATE ^= STATE << 13;
    STATE ^= STATE >> 7;
    STATE ^= STATE << 17;
    return A + (B - A) * static_cast<double>(STATE >> 11) * 0x1p-53;
  };
  constexpr double SCALE[4] = {40.0, 12.0, 3.0, 0.3};
  for (long K = 0; K < 4000000; ++K) {
    const double S = SCALE[K % 4];
    kv::CX Z1, Z2;
    if (K % 5 == 4) {
      const float Y1 = static_cast<float>(U(-2.5, 2.5));
      const float Y2 = static_cast<float>(U(-2.5, 2.5));
      Z1 = kv::CX(0.0f, Y1);
      Z2 = kv::CX(0.0f, Y2);
    } else {
      const float X1 = static_cast<float>(U(-S, S));
      const float Y1 = static_cast<float>(U(-S, S));
      const float X2 = K % 2 == 0 ? X1 : static_cast<float>(U(-S, S));
      const float Y2 = static_cast<float>(U(-S, S));
      Z1 = kv::CX(X1, Y1);
      Z2 = kv::CX(X2, Y2);
    }
    if (Z1 == kv::CX(0.0f, 0.0f)) continue;
    EVAL(Z1, Z2);
  }
  std::printf("%ld values, checksum %016llx\n", COUNT, static_cast<unsigned long long>(HASH));
  if (OUT) std::fclose(OUT);
  return 0;
}
