// The run driver: one batch analysis of the array described in KVINP.
#pragma once

#include "driver/tables.h"
#include "format/record.h"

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

// Every run-wide table of one run.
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
};

// How a run ended.
enum RUNEND {
  RUN_OK = 0,        // complete run
  RUN_INPUT = 1,     // KVINP could not be read or failed its checks
  RUN_SORT = 2,      // the ordering step refused the model
  RUN_SGANT = 3,     // the solver step refused the model (thin-wire limits, no dipoles)
  RUN_SOLVE = 4,     // the currents could not be solved for
  RUN_OUTPUT = 5     // an output file could not be written
};

// Wire model of the dipoles: dipole N has the nodes 3N-2, 3N-1 (its centre, the feed
// point) and 3N at centre - U/4, centre and centre + U/4 (U its orientation vector as
// read), and the segments 2N-1 (node 3N-2 to 3N-1) and 2N (node 3N-1 to 3N).
void WIREMODEL(const DIPOLES& DP, WIRE& W);

// Steps 4 to 17 of a run on tables already read (title block to the isolated directions),
// writing the report to KV and the console to CON. On a failure path the failure lines are
// written and the RUNEND of that path is returned. The closing line is the caller's: it
// follows the pattern files of a complete run and the failure lines of the others.
RUNEND ANALYSE(RUN& R, DEST& CON, DEST& KV);

// The closing line of the report, to KV then CON.
void CLOSING(DEST& CON, DEST& KV);

// Runs the whole analysis in the working directory; returns the process exit status
// (0 after a complete run).
int KORVELIN();

}  // namespace kv
