// Output files written whole or not at all.
//
// Each file is written to a temporary file beside the file it replaces and renamed over it
// only after it was written, flushed and closed without error; until then the old file of
// that name stays as it was, and a failed file leaves no temporary file behind. A name that
// is a symbolic link is followed: the file at the end of the links is replaced the same
// way and the links stay links. A name that leads to a special file (a device, a pipe) is
// written in place, so that the device stays what it is.
//
// A run writes its files in two steps: CLOSEOUT each one when its text is complete, then
// PLACEOUT them all once every one has closed without error, so that a failure of any file
// leaves all of them as they were.
#pragma once

#include "format/record.h"

namespace kv {

inline constexpr int PATHMAX = 4096;   // characters of a file path, with its NUL

struct OUTFILE {
  const char* NAME;     // name in the working directory, e.g. "KVOUT"
  char PATH[PATHMAX];   // the file replaced: NAME, or where its symbolic links lead
  char TMP[PATHMAX];    // temporary file in the directory of PATH
  DEST D;               // file destination writing to the temporary file
  bool OPEN;            // D's stream is open
  bool TEMP;            // the temporary file exists
  bool DIRECT;          // PATH is a special file: written in place, not renamed
  char ERR[PATHMAX + 200];   // message for standard error after a failure
};

// Creates the temporary file of NAME. On failure F.OPEN is false and F.ERR holds the reason.
void OPENOUT(OUTFILE& F, const char* NAME);

// Flushes the file to the disk and closes it. Returns false (with F.ERR) when a write, the
// flush or the close failed; the temporary file is then removed and NAME left as it was.
bool CLOSEOUT(OUTFILE& F);

// Renames the closed temporary file over the file it replaces. Returns false (with F.ERR)
// when that failed; the temporary file is then removed.
bool PLACEOUT(OUTFILE& F);

// CLOSEOUT, then PLACEOUT.
bool COMMITOUT(OUTFILE& F);

// Closes the file if it is open and removes its temporary file, without touching NAME.
void DISCARDOUT(OUTFILE& F);

}  // namespace kv
