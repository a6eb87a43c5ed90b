#include "run/workfiles.h"

#include "textio/console.h"
#include "textio/files.h"
#include "textio/platform.h"

namespace korvalis {

void runCommand(const std::string& source, const std::string& target, CopyTarget kind)
{
    // The name from the command line is the input of the copy-in and the target of a copy-out.
    if ((kind == CopyTarget::workFile ? source : target).size() > platform::maxNameLength) fatal(5);
    const std::string from = platform::resolveName(source), to = platform::resolveName(target);
    if (kind == CopyTarget::workFile) {
        check(platform::copyInPlace(from, to));
        return;
    }
    // The replaced result is let go behind the run, which goes on with the next copy meanwhile.
    int replaced = -1;
    check(platform::copyReplacing(from, to, &replaced));
    if (replaced >= 0) closeBehind(replaced);
}

void copyIn(const std::string& inputName)
{
    bool held = false;
    check(platform::lockCurrentDirectory(false, held));
    if (!held) {
        writeNote("korvalis: Warte auf einen anderen Lauf in diesem Verzeichnis \xE2\x80\xA6");
        check(platform::lockCurrentDirectory(true, held));
    }
    runCommand(inputName, workFile, CopyTarget::workFile);
    enterStep(Step::openWork);
    openForReading(1, workFile);
    openForWriting(2, ausWorkFile);
    openForWriting(3, csvWorkFile);
}

void copyOut(const std::string& ausName, const std::string& csvName)
{
    check(closeAllFiles());
    runCommand(ausWorkFile, ausName, CopyTarget::result);
    runCommand(csvWorkFile, csvName, CopyTarget::result);
}

}  // namespace korvalis
