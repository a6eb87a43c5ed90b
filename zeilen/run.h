#pragma once
// The steps of a korvalis-zeilen run: answer the command line, open the page, stream it through
// the pipeline into one checked output buffer, close the output. Every failure ends the run here.
#include "zeilen/command.h"

namespace korvalis {

/// Writes help or version (exit 0), or the error of a bad command line (exit 2); returns only to convert.
void answerCommandLine(const CommandLine& commandLine);
/// Opens the page, or takes standard input; a file that cannot be opened ends the run with status 1.
int openPage(const CommandLine& commandLine);
/// Reads the page a block at a time through the pipeline; a read error ends the run with status 1.
void convertStream(int page, const CommandLine& commandLine);
/// Writes out the buffer and closes standard output; a failure ends the run with status 1.
void finishOutput();

}  // namespace korvalis
