// The standard streams of a run, made safe before anything else is opened.
#pragma once

namespace kv {

// Makes sure descriptors 0, 1 and 2 are open: a closed one is opened on /dev/null, so that
// no file of the run can take its number and receive the console's or the echo's text.
// Broken pipes and the file-size limit no longer end the process (SIGPIPE and SIGXFSZ are
// ignored): the write fails with EPIPE or EFBIG and the run reports it like any failed
// write. Returns false when standard output was closed: the console cannot be written.
bool GUARDSTD();

}  // namespace kv
