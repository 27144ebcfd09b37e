// The state of one analysis: every table from the array description to the pattern.
//
// The caller owns it; the analysis routines work on the tables they are handed and keep
// no state of their own, so several analyses may run at once on separate objects.
#pragma once

#include "core/tables.h"

namespace kv {

// Sampled pattern: the sphere grid and the three main-plane cuts.
struct PATTERN {
  float PAT3[37][73];      // directive gain at theta = 5 i, phi = 5 j; divided by D afterwards
  float FLD3[37][73];      // relative field strength, sqrt of the normalized PAT3
  float D, Ddb;            // directivity and 10 log10 D
  float THMAX, PHMAX;      // direction of the current maximum, degrees
  float EMAX;              // field strength at the sphere maximum
  float CUTXY[361], CUTYZ[361], CUTXZ[361];  // gain along the cuts; divided by DCUT afterwards
  float FLDXY[361], FLDYZ[361], FLDXZ[361];  // relative field strength along the cuts
  float DCUT;              // largest gain along the cuts
  float EXYZMAX;           // field strength at the cut maximum
};

// Field at the isolated directions, as the report prints it.
struct ISOLATED {
  TAB1<CX, MAXDIR> ETH, EPH;              // field divided by (0, -188.4955597)
  TAB1<float, MAXDIR> E;                  // sqrt of the sum of the squared magnitudes
  TAB1<float, MAXDIR> ABSTH, FATH, ABSPH, FAPH;   // polar form, degrees
  TAB1<float, MAXDIR> RETH, IMTH, REPH, IMPH;     // cartesian form, tiny parts zeroed
};

// Every table of one analysis.
struct RUN {
  DIPOLES DIP;
  DIRECTIONS DIR;
  WIRE W;
  BASIS B;
  SEGVAL SV;
  CURRENTS C;
  ZPACKED ZP;
  ZFULL Z;
  PATTERN P;
  ISOLATED ISO;
  ZBLOCKS ZB;          // working table of the threaded matrix fill
  // Threads the analysis may use (core/pool.h, LOOPTHREADS): 0 the pool's size for arrays
  // large enough to gain from it, 1 none but the caller's, more: that many. Any count gives
  // the same results, bit for bit.
  int NTHREADS = 0;
};

}  // namespace kv
