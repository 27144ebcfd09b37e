// Output files written whole or not at all: each is written to a temporary file in the
// working directory and renamed over its name only after it was written and closed
// without error. A name that is a symbolic link or a special file (a device, a pipe) is
// written in place instead, so that the link or the device stays what it is.
#pragma once

#include "format/record.h"

namespace kv {

struct OUTFILE {
  const char* NAME;     // final name, e.g. "KVOUT"
  char TMP[32];         // temporary name in the same directory
  DEST D;               // file destination writing to the temporary file
  bool OPEN;            // the temporary file exists (or the file itself, when DIRECT)
  bool DIRECT;          // NAME is a link or a special file: written in place, not renamed
  char ERR[200];        // message for standard error after a failure
};

// Creates the temporary file of NAME. On failure F.OPEN is false and F.ERR holds the reason.
void OPENOUT(OUTFILE& F, const char* NAME);

// Flushes and closes the temporary file and renames it over NAME. Returns false (with
// F.ERR) when anything failed; the temporary file is then removed and NAME left as it was.
bool COMMITOUT(OUTFILE& F);

// Removes the temporary file without touching NAME.
void DISCARDOUT(OUTFILE& F);

}  // namespace kv
