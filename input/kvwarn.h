// Warnings for likely typing mistakes in a KVINP that was read (whole or up to a failure).
//
// They never change what is read, computed or written, nor the exit status; each names
// the line of KVINP it is about. The checks and their thresholds:
//   - text left over after the last group (NOD or NDIR one too small);
//   - a remark (the rest of a group's last line) that begins like a number: a decimal
//     comma ("1,04") or a value too many;
//   - a group that took values from a line after the one it began on, when the read then
//     failed or another warning followed: the value is probably missing on that first line
//     (after a failed read this is not a warning but the NOTE that completes the reason);
//   - two dipoles whose wires overlap or pass closer than WARNGAP;
//   - an orientation vector whose length LU lies outside [WARNLUMIN, WARNLUMAX], for a
//     dipole the thin-wire model accepts (the others are refused with their reason).
#pragma once

#include <cstddef>

#include "core/tables.h"
#include "input/kvinp.h"

namespace kv {

inline constexpr double WARNGAP = 5.0 * AM0;   // 5 wire radii, 0.0005 wavelength
inline constexpr double WARNLUMIN = 0.6;       // a dipole of 0.3 wavelength
inline constexpr double WARNLUMAX = 1.6;       // a dipole of 0.8 wavelength
inline constexpr int WARNPAIRS = 5;            // close pairs named one by one
inline constexpr int KVWARNMAX = 32;           // warnings given at most

// The warnings as lines of text for standard error, each ending in '\n'.
struct KVWARNINGS {
  int N;                            // warnings given
  int LEN;                          // characters in TEXT
  char TEXT[KVWARNMAX * 400];       // the warnings in the order of their lines
  int NMSG;                         // while checking: warnings gathered,
  int LINE[KVWARNMAX];              //   the line each is about,
  char MSG[KVWARNMAX][400];         //   and its text
  int NOTELEN;                      // characters in NOTE
  char NOTE[400];                   // after a failed read: where a value is probably missing
};

// Checks TEXT (LEN bytes, the whole file) as the reader left it: the tables, the trace of
// its groups and its outcome ST. Geometry is checked only after a complete read.
void KVWARN(const char* TEXT, std::size_t LEN, const DIPOLES& DIP, const DIRECTIONS& DIR,
            const KVTRACE& TR, const READSTAT& ST, KVWARNINGS& W);

}  // namespace kv
