#include "zeilen/run.h"

#include <cstring>
#include <string>

#include "zeilen/system.h"

namespace korvalis {

namespace {

constexpr std::size_t blockSize = 128 * 1024;
constexpr std::size_t outputSize = 64 * 1024;
constexpr std::size_t directSize = 16 * 1024;  // blocks this large are written without a copy
constexpr std::size_t splitFrom = blockSize;   // a page of less is done before a second thread would pay

char inputBlock[blockSize];
char outputBuffer[outputSize];
std::size_t outputUsed = 0;
bool holdingError = false;  // a write error waits until the warning being told is out
int heldError = 0;
std::string pageName = "Standardeingabe";
Pipeline pipeline;

void say(std::string_view name, std::string_view text)
{
    std::string line = "korvalis-zeilen: ";
    if (!name.empty()) {
        line += name;
        line += ": ";
    }
    line += text;
    line += '\n';
    // Nothing is left to tell when standard error itself fails.
    (void)writeBytes(2, line.data(), line.size());
}

[[noreturn]] void fail(int status, std::string_view name, std::string_view text)
{
    say(name, text);
    exitNow(status);
}

[[noreturn]] void writeFailed(int error)
{
    // A reader that has gone is the normal end of a filter in a pipe: no message.
    if (isClosedPipe(error)) exitNow(1);
    fail(1, "Standardausgabe", writeErrorText(error));
}

void writeOutput(const char* data, std::size_t size)
{
    if (heldError) return;
    if (int error = writeBytes(1, data, size)) {
        if (!holdingError) writeFailed(error);
        heldError = error;
    }
}

void flushOutput()
{
    if (outputUsed == 0) return;
    writeOutput(outputBuffer, outputUsed);
    outputUsed = 0;
}

void putOutput(std::string_view bytes)
{
    if (bytes.size() > outputSize - outputUsed || bytes.size() >= directSize) flushOutput();
    if (bytes.size() >= directSize) {
        writeOutput(bytes.data(), bytes.size());
        return;
    }
    std::memcpy(outputBuffer + outputUsed, bytes.data(), bytes.size());
    outputUsed += bytes.size();
}

void outputBytes(void*, std::string_view bytes) { putOutput(bytes); }

// A warning follows all output made before it, also where both go to one file.
void sayAfterOutput(std::string_view text)
{
    holdingError = true;
    handOnLines(pipeline.tables);
    flushOutput();
    holdingError = false;
    say(pageName, text);
    if (heldError) writeFailed(heldError);
}

void warn(void*, std::string_view message) { sayAfterOutput(message); }

// Tells once that the decoder met bytes that are not in the page's charset.
void noteReplacements(bool& told)
{
    if (told || !inputReplaced(pipeline)) return;
    told = true;
    std::string text = "ung\xc3\xbcltige Bytes f\xc3\xbcr ";
    text += encodingName(pipeline.decoder.encoding);
    text += " durch U+FFFD ersetzt";
    warnInOrder(pipeline, text);
}

}  // namespace

void answerCommandLine(const CommandLine& commandLine)
{
    switch (commandLine.action) {
    case CommandAction::convert: return;
    case CommandAction::help: putOutput(helpText()); break;
    case CommandAction::version: putOutput(versionText()); break;
    case CommandAction::bad: {
        say("", commandLine.error);
        std::string_view usage = usageLine();
        (void)writeBytes(2, usage.data(), usage.size());
        exitNow(2);
    }
    }
    finishOutput();
    exitNow(0);
}

int openPage(const CommandLine& commandLine)
{
    if (commandLine.fileName.empty()) return 0;
    pageName = commandLine.fileName;
    int error = 0;
    int fd = openInputFile(commandLine.fileName, error);
    if (fd < 0) fail(1, pageName, readErrorText(error));
    return fd;
}

void convertStream(int page, const CommandLine& commandLine)
{
    startPipeline(pipeline, commandLine.options, outputBytes, warn, nullptr);
    bool told = false;
    bool decided = usableProcessors() < 2;  // one processor: no second thread
    std::size_t read = 0;
    for (;;) {
        int error = 0;
        long got = readInputBlock(page, inputBlock, blockSize, error);
        if (got < 0) fail(1, pageName, readErrorText(error));
        if (got == 0) break;
        read += std::size_t(got);
        if (!decided && read >= splitFrom) {
            decided = true;
            splitPipeline(pipeline);
        }
        feedPipeline(pipeline, std::string_view(inputBlock, std::size_t(got)));
        noteReplacements(told);
    }
    finishPipeline(pipeline);
    noteReplacements(told);
    if (page != 0) (void)closeDescriptor(page);
}

void finishOutput()
{
    flushOutput();
    if (int error = closeDescriptor(1)) writeFailed(error);
}

}  // namespace korvalis
