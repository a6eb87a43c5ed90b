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

namespace {

// The copy beside each result is written as its result work file is, so that the copy-out has only
// the renames left.
void followResults(const std::string& ausName, const std::string& csvName)
{
    followFile(2, platform::resolveName(ausName));
    followFile(3, platform::resolveName(csvName));
}

}  // namespace

void copyIn(const std::string& inputName, const std::string& ausName, const std::string& csvName)
{
    bool held = false;
    check(platform::lockCurrentDirectory(false, held));
    if (!held) {
        writeNote("korvalis: Warte auf einen anderen Lauf in diesem Verzeichnis \xE2\x80\xA6");
        check(platform::lockCurrentDirectory(true, held));
    }
    if (inputName.size() > platform::maxNameLength) fatal(5);
    platform::CopyIn copy;
    check(platform::openCopyIn(platform::resolveName(inputName), platform::resolveName(workFile), copy));
    // The scan reads the work file behind the copy; the rest of the run waits for nothing.
    if (startCopyInBehind(copy, workFile, ausWorkFile, csvWorkFile)) {
        followResults(ausName, csvName);
        return;
    }
    check(platform::finishCopyIn(copy));
    enterStep(Step::openWork);
    openForReading(1, workFile);
    openForWriting(2, ausWorkFile);
    openForWriting(3, csvWorkFile);
    followResults(ausName, csvName);
}

namespace {

// The CSV result's copy beside its name, made on an I/O thread while the text result is copied.
struct CopyJob {
    std::string from, to;
    platform::CopyBeside copy;
    int err = 0;
};

void copyBesideJob(void* arg)
{
    CopyJob& job = *static_cast<CopyJob*>(arg);
    job.err = platform::copyBeside(job.from, job.to, job.copy);
}

// Renames a copy over its result; the replaced result is let go behind the run.
int replaceResult(platform::CopyBeside& copy)
{
    int replaced = -1;
    const int err = platform::renameOver(copy, &replaced);
    if (replaced >= 0) closeBehind(replaced);
    return err;
}

}  // namespace

void copyOut(const std::string& ausName, const std::string& csvName)
{
    check(closeAllFiles());
    // Both copies are made at once (or followed their work files); the text result is renamed first,
    // and each error shows where the one copy after the other would show it, with the other copy removed.
    if (ausName.size() > platform::maxNameLength) fatal(5);
    const bool csvFits = csvName.size() <= platform::maxNameLength;
    CopyJob csv;
    bool behind = false, csvFollowed = false;
    if (csvFits) {
        csv.from = platform::resolveName(csvWorkFile);
        csv.to = platform::resolveName(csvName);
        csvFollowed = takeFollowCopy(3, csv.to, csv.copy);
        if (!csvFollowed) behind = startBehind(copyBesideJob, &csv);
    }
    platform::CopyBeside aus;
    const std::string ausTo = platform::resolveName(ausName);
    int err = takeFollowCopy(2, ausTo, aus) ? 0 : platform::copyBeside(platform::resolveName(ausWorkFile), ausTo, aus);
    if (err == 0) err = replaceResult(aus);
    if (behind) finishBehind();
    if (err != 0) {
        platform::dropCopy(csv.copy);
        check(err);
    }
    if (!csvFits) fatal(5);
    if (!behind && !csvFollowed) copyBesideJob(&csv);
    check(csv.err);
    check(replaceResult(csv.copy));
}

}  // namespace korvalis
