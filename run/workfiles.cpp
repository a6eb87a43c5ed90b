#include "run/workfiles.h"

#include "textio/console.h"
#include "textio/files.h"
#include "textio/platform.h"

namespace korvalis {
namespace {

// The length a command line handed to a command interpreter could have.
constexpr std::size_t maxCommandLength = 124;

const std::string quote = "\"";

}  // namespace

void runCommand(const std::string& commandText, const std::string& source, const std::string& target, CopyTarget kind)
{
    if (commandText.size() > maxCommandLength) fatal(5);
    // The names are used as they are; nothing ever parses the command text again.
    const std::string from = platform::resolveName(source), to = platform::resolveName(target);
    check(kind == CopyTarget::workFile ? platform::copyInPlace(from, to) : platform::copyReplacing(from, to));
}

void copyIn(const std::string& inputName)
{
    check(platform::lockCurrentDirectory());
    runCommand("copy " + quote + inputName + quote + " " + workFile + " >nul", inputName, workFile, CopyTarget::workFile);
    enterStep(Step::openWork);
    openForReading(1, workFile);
    openForWriting(2, ausWorkFile);
    openForWriting(3, csvWorkFile);
}

void copyOut(const std::string& ausName, const std::string& csvName)
{
    check(closeAllFiles());
    runCommand("copy " + std::string(ausWorkFile) + " " + quote + ausName + quote + " >nul", ausWorkFile, ausName,
               CopyTarget::result);
    runCommand("copy " + std::string(csvWorkFile) + " " + quote + csvName + quote + " >nul", csvWorkFile, csvName,
               CopyTarget::result);
}

}  // namespace korvalis
