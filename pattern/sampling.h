// Pattern sampling over the sphere and the main-plane cuts.
#pragma once

#include "core/run.h"

namespace kv {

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
