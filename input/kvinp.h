// Reader of the array description KVINP: two text lines, then free-format numbers.
#pragma once

#include <cstddef>

#include "core/tables.h"
#include "format/record.h"

namespace kv {

inline constexpr float ANGLEMAX = 360.0f;   // largest angle of a direction, degrees, either sign

// Outcome of reading KVINP.
struct READSTAT {
  enum CODE {
    OK,          // whole file read, both checks passed
    WRONGSEQ,    // NSEQ(N) differs from N: "WRONG SEQUENCE OF DIPOLES" written
    MANYDIR,     // NDIR above 10: the framed header written
    MANYDIP,     // NOD above 60: nothing read past the table
    ENDFILE,     // the file ended inside a group
    BADVALUE,    // a value that is not a valid number of the kind expected
    BADANGLE     // a direction's angle outside -ANGLEMAX .. ANGLEMAX degrees
  } CODE;
  int LINE;            // line of KVINP the outcome refers to (1-based), 0 if none
  char MSG[400];       // message for standard error, e.g. KVINP:5: expected RKZ of dipole 2 ...
  int MSGLEN;
};

// Where the groups of free-format numbers stood in the text, for the checks that look for
// likely typing mistakes (input/kvwarn.h). Filled only when the caller asks for it.
struct KVTRACE {
  static constexpr int MAXGRP = 1 + MAXDIP + 1 + MAXDIR;
  enum GKIND { NODGRP, DIPGRP, NDIRGRP, DIRGRP };
  struct GROUPAT {
    GKIND KIND;
    int NUM;                   // dipole or direction number (1-based), 0 for NOD and NDIR
    int NITEM;                 // values the group needs
    TAB1<int, 7> LINE;         // line each value (or empty value) was taken from
    bool SLASH;                // ended early by "/"
    std::size_t REMARK;        // offset of what followed the last value on its line
    std::size_t REMLEN;        //   and its length up to the line end (0: nothing)
  };
  int NG;                      // groups read whole, in the order of the file
  GROUPAT G[MAXGRP];
  std::size_t END;             // offset where the reader stopped (the line after the last group)
  int ENDLINE;                 // line number at END
};

// Reads the array description from TEXT (LEN bytes, the whole file), fills DIP and DIR,
// echoes every group to ECHO right after it is read, and writes the two fatal-check
// messages to CON and ECHO. DIP and DIR must be cleared by the caller. Never reads or
// writes outside TEXT or the tables.
// With TR, also records where every group stood.
void KVREAD(const char* TEXT, std::size_t LEN, DIPOLES& DIP, DIRECTIONS& DIR,
            DEST& CON, DEST& ECHO, READSTAT& ST, KVTRACE* TR = nullptr);

}  // namespace kv
