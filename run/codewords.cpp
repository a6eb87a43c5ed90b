/*
 * Gets the start and end code words from the first two lines of KORVALIS.INP. The size is checked
 * before opening, so a missing or empty file ends the run with its message.
 */
#include "run/codewords.h"

#include "textio/console.h"
#include "textio/files.h"
#include "textio/platform.h"
#include "textio/text.h"

namespace korvalis {

CodeWords readCodeWords()
{
    const std::string name = platform::resolveName("KORVALIS.INP");
    bool exists = false;
    long long size = 0;
    check(platform::fileSize(name, exists, size));
    if (!exists || size == 0) {
        // An empty code-word file counts as missing and is not left behind.
        if (exists) check(platform::removeFile(name));
        writeLineBreak();
        writeOwnLine("Die Datei KORVALIS.INP mit den beiden Codewoertern existiert nicht");
        writeOwnLine("Bitte Dokumentation zu Rate ziehen!");
        endRunWithMessage();
    }
    CodeWords words;
    openForReading(1, name);
    words.startWord = readLine(1);
    words.endWord = readLine(1);
    closeFile(1);
    // Only the end word is replaced; a blank start word is returned unchanged.
    if (isBlank(words.endWord)) words.endWord = neverMatchingWord;
    return words;
}

}  // namespace korvalis
