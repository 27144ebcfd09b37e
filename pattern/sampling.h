// Pattern sampling over the sphere and the main-plane cuts.
#pragma once

#include "core/run.h"

namespace kv {

// The five sweeps of the cuts, in their order: fixed angle, along theta or phi, the cut
// and whether it is stored mirrored (CUT(360 - K)), the last K.
struct SWEEPDEF {
  float FIXED;
  bool HORIZ;
  int CUT;       // 0 XY, 1 YZ, 2 XZ
  bool MIRROR;
  int KMAX;
};
inline constexpr SWEEPDEF SWEEPS[5] = {{90.0f, true, 0, false, 360},
                                       {90.0f, false, 1, false, 180},
                                       {270.0f, false, 1, true, 180},
                                       {0.0f, false, 2, false, 180},
                                       {180.0f, false, 2, true, 180}};
inline constexpr int NCUTDIR = 361 + 4 * 181;

// Direction N (0-based, sweep after sweep) of the cuts: sweep S, step K.
inline void CUTDIR(int N, int& S, int& K) {
  S = 0;
  while (N > SWEEPS[S].KMAX) {
    N -= SWEEPS[S].KMAX + 1;
    ++S;
  }
  K = N;
}

// Far field of the run's array at (TH, PH), degrees.
void FIELDAT(const RUN& R, float TH, float PH, CX& ETH, CX& EPH, float& GTH, float& GPH);

void SAMPLE3D(RUN& R);       // sphere grid, D, Ddb, THMAX, PHMAX, EMAX, normalized PAT3, FLD3
void GAIN3D(RUN& R);         // its first half: the gains into PAT3, D, THMAX, PHMAX
void NORM3D(RUN& R);         // its second half: Ddb, EMAX, PAT3 divided by D, FLD3
void SAMPLECUTS(RUN& R);     // the five sweeps, DCUT, THMAX, PHMAX, EXYZMAX
// SAMPLE3D then SAMPLECUTS, bit for bit, with the sphere's THMAX, PHMAX in TH3, PH3 (the
// cuts move them on); all the directions in one loop of the pool.
void SAMPLEPATTERN(RUN& R, float& TH3, float& PH3);

}  // namespace kv
