// The sections of the report KVOUT and the console.
#pragma once

#include "driver/run.h"

namespace kv {

// CPOLAR: magnitude, phase (degrees when IDEG = 1) and the two parts of C, with parts not
// above EPS shown as exact zeros.
void CPOLAR(const CX& C, float EPS, int IDEG, float& ABSV, float& PHASE, float& RE, float& IM);

void TITLEBLOCK(const RUN& R, DEST& CON, DEST& KV);     // section 1
void INPUTDATA(const RUN& R, DEST& CON, DEST& KV);      // section 2
void SUMMARY3D(const RUN& R, DEST& CON, DEST& KV);      // section 3
void SUMMARY2D(const RUN& R, DEST& CON, DEST& KV);      // section 4
void OUTPUTHEAD(DEST& CON, DEST& KV);                   // section 5 header (the matrix follows)
void CURRENTTAB(const RUN& R, DEST& CON, DEST& KV);     // section 6
void DIRECTIVITY(const RUN& R, DEST& CON, DEST& KV);    // section 7
void ISOPOLAR(RUN& R, DEST& CON, DEST& KV);             // section 8 (keeps the parts for 9)
void ISOCART(const RUN& R, DEST& CON, DEST& KV);        // section 9

// Field at the isolated directions, divided by (0, -188.4955597).
void ISOFIELD(RUN& R);

}  // namespace kv
