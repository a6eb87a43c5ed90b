/*
 * Runs one extraction from banner to copy-out. The code words are read before the command line,
 * the scan works on the copied input, and the results are copied out only after the summary.
 * enterStep marks each stage before its work begins.
 */
#include "extract/results.h"
#include "extract/scanner.h"
#include "run/codewords.h"
#include "run/commandline.h"
#include "run/sequence.h"
#include "run/workfiles.h"
#include "textio/console.h"
#include "textio/files.h"

#include <new>

using namespace korvalis;

int main(int argc, char** argv)
{
    startConsole();
    try {
        writeBanner();
        enterStep(Step::codeWords);
        CodeWords words = readCodeWords();
        enterStep(Step::commandLine);
        setCommandTail(argc, argv);
        CommandLine command = parseCommandLine(commandTail());
        enterStep(Step::copyIn);
        copyIn(command.inputName, command.ausName, command.csvName);
        enterStep(Step::header);
        writeHeader(command.inputName);
        showNames(command.inputName, command.ausName);
        enterStep(Step::scan);
        long long rowCount = scanWorkFile(words.startWord, words.endWord, command.allMode);
        enterStep(Step::summary);
        showSummary(rowCount);
        enterStep(Step::copyOut);
        copyOut(command.ausName, command.csvName);
        hintWhenNothingFound(rowCount, command.inputName);
        endRun();
    } catch (const std::bad_alloc&) {
        // Memory running out in one of the steps ends the run as error 14 instead of escaping
        // main.
        fatal(14);
    }
}
