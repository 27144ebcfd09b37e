// Fixed-column records: a small interpreter of record layouts and the two kinds of
// destination (files and windows).
//
// Layout grammar (items separated by commas, the whole in parentheses):
//   Iw  Fw.d  Ew.d  Aw  A     value fields (take one value each)
//   nX                        n blank columns
//   "text"                    literal; a doubled "" stands for one "
//   k"c"                      the character c repeated k times
//   kIw kFw.d kEw.d kAw       the field repeated k times
//   k( ... )                  the group repeated k times
//   /                         end the current line, begin a new one
//   $                         the next line ended is written without its line end
// Values are consumed left to right; processing stops at the first value field that has
// no value left, after everything before it (blank columns just before that field are
// not written, nothing follows them). A number that does not fit its field, and any NaN
// or infinity, fills the field with asterisks. A malformed layout, a value of the wrong
// kind for its field or more values than value fields is a programming error: the run
// aborts with a message naming the layout.
#pragma once

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "core/tables.h"

namespace kv {

inline constexpr int LINEMAX = 256;   // characters of one record line
inline constexpr int LINESMAX = 8;    // lines of one record

// One value given to a layout.
struct VALUE {
  char K;               // 'I' integer, 'R' real, 'A' text
  int I;
  float R;
  std::string_view A;
};

// The lines that one write produces.
struct LINES {
  int N;                        // number of lines
  char T[LINESMAX][LINEMAX];    // their text (not NUL terminated)
  int LEN[LINESMAX];            // their length
  bool NOEND[LINESMAX];         // written without a line end ('$')
};

// Formats one record: the layout with the values V(0 .. NV-1).
void FMTREC(std::string_view LAYOUT, const VALUE* V, int NV, LINES& OUT);

// Where lines go. A file keeps the first column and ends lines with CR LF; a window
// takes the first character as line control (blank: new line; '0': one empty line
// first; empty line: empty line) and is a text stream ending lines with LF.
struct DEST {
  enum KIND { FILEDEST, WINDOW } KIND;
  std::FILE* FP;        // stream written to; nullptr discards
  bool FAILED;          // a write to FP has failed
  int ERRNO = 0;        // the system's reason for the first failure
};

// Writes the lines of one record to a destination.
void PUTREC(DEST& D, const LINES& L);

// Free-format text output: one line made of a blank and the text.
void PUTTEXT(DEST& D, std::string_view TEXT);

// Bytes already laid out as a destination takes them (line ends included), as they are.
void PUTBYTES(DEST& D, const char* B, int N);

// The W columns of the field Fw.d of X, exactly as a layout writes it; it touches nothing
// else, so threads may format records side by side with it.
void FIXFIELD(char* P, int W, int D, float X);

namespace detail {
inline int addvalue(VALUE* v, int n, int x) { v[n] = VALUE{'I', x, 0.0f, {}}; return n + 1; }
inline int addvalue(VALUE* v, int n, float x) { v[n] = VALUE{'R', 0, x, {}}; return n + 1; }
inline int addvalue(VALUE* v, int n, const CX& x) {
  v[n] = VALUE{'R', 0, x.real(), {}};
  v[n + 1] = VALUE{'R', 0, x.imag(), {}};
  return n + 2;
}
inline int addvalue(VALUE* v, int n, std::string_view x) { v[n] = VALUE{'A', 0, 0.0f, x}; return n + 1; }
inline int addvalue(VALUE* v, int n, const char* x) { return addvalue(v, n, std::string_view(x)); }
// Doubles would be rounded silently; every printed quantity is single precision.
int addvalue(VALUE* v, int n, double x) = delete;
}  // namespace detail

// Formats the layout with the given values (int, float, CX as two reals, text) and writes
// the lines to D.
template <class... ARGS>
void WRITE(DEST& D, std::string_view LAYOUT, const ARGS&... A) {
  VALUE v[2 * sizeof...(ARGS) + 1];
  int n = 0;
  ((n = detail::addvalue(v, n, A)), ...);
  static LINES l;
  FMTREC(LAYOUT, v, n, l);
  PUTREC(D, l);
}

}  // namespace kv
