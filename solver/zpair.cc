// Placement of two segments without a common node in the frame of the kernel ZSEG.
#include <cmath>

#include "solver/zseg.h"

namespace kv {
namespace {

// Nearly parallel above this |cos| (4.44 degrees); the test is strict.
constexpr float CPAR = 0.997f;

inline float Dot(float AX, float AY, float AZ, float BX, float BY, float BZ) {
  return AX * BX + AY * BY + AZ * BZ;
}

inline float Len(float AX, float AY, float AZ) { return std::sqrt(AX * AX + AY * AY + AZ * AZ); }

}  // namespace

void ZPAIR(float X1K, float Y1K, float Z1K, float X2K, float Y2K, float Z2K,
           float X1L, float Y1L, float Z1L, float X2L, float Y2L, float Z2L,
           float AM, float LK, const CX& CGDK, const CX& SGDK, float LL, const CX& SGDL,
           const CX& ETA, const CX& GAMMA, CX& ZH11, CX& ZH12, CX& ZH21, CX& ZH22) {
  const float UKX = (X2K - X1K) / LK, UKY = (Y2K - Y1K) / LK, UKZ = (Z2K - Z1K) / LK;
  const float ULX = (X2L - X1L) / LL, ULY = (Y2L - Y1L) / LL, ULZ = (Z2L - Z1L) / LL;
  const float C = Dot(UKX, UKY, UKZ, ULX, ULY, ULZ);
  const float RX = X1L - X1K, RY = Y1L - Y1K, RZ = Z1L - Z1K;
  const float T = Dot(UKX, UKY, UKZ, RX, RY, RZ);  // start of l on the axis of k

  if (std::fabs(C) > CPAR) {
    // Treated as exactly parallel, at the mean distance of l's end nodes from k's axis;
    // an antiparallel l runs backwards (S2 < S1) along k's direction.
    const float D1 = Len(RX - T * UKX, RY - T * UKY, RZ - T * UKZ);
    const float T2 = T + LL * C;
    const float D2 = Len((X2L - X1K) - T2 * UKX, (Y2L - Y1K) - T2 * UKY, (Z2L - Z1K) - T2 * UKZ);
    float D = (D1 + D2) * 0.5f;
    if (D < AM) D = AM;
    ZSEG(0.0f, LK, T, T2, D, CGDK, SGDK, SGDL, 1.0f, ETA, GAMMA, ZH11, ZH12, ZH21, ZH22);
    return;
  }

  // Skew: both segments measured from the feet of the common perpendicular of their axes.
  const float OMC = 1.0f - C * C;
  const float S = std::sqrt(OMC);
  const float NX = (ULY * UKZ - ULZ * UKY) / S;
  const float NY = (ULZ * UKX - ULX * UKZ) / S;
  const float NZ = (ULX * UKY - ULY * UKX) / S;
  float D = std::fabs(Dot(RX, RY, RZ, NX, NY, NZ));
  if (D < AM) D = AM;  // crossing or touching axes: wires one radius apart
  const float S1 = (Dot(ULX, ULY, ULZ, RX, RY, RZ) - C * T) / OMC;
  const float Z1 = C * S1 - T;
  ZSEG(Z1, Z1 + LK, S1, S1 + LL, D, CGDK, SGDK, SGDL, C, ETA, GAMMA, ZH11, ZH12, ZH21, ZH22);
}

}  // namespace kv
