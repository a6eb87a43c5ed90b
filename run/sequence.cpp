/*
 * Writes the console texts around the scan: banner, file names, row count and, on standard error,
 * a hint when no row was found though the work file hides table tags. The hint holds a shell
 * command line that converts the page and then runs korvalis on the converted copy, so its file
 * names pass through shellWord.
 */
#include "run/sequence.h"

#include "extract/hidden.h"
#include "run/commandline.h"
#include "run/workfiles.h"
#include "textio/console.h"
#include "textio/platform.h"

namespace korvalis {
namespace {

// A name as a shell reads it back: quoted unless it is made of harmless bytes only.
std::string shellWord(const std::string& name)
{
    // An empty name is not plain either and comes back as a pair of quotes.
    bool plain = !name.empty();
    for (char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '/' || c == '_' || c == '-' || c == '+');
    if (plain) return name;
    std::string quoted = "'";
    // A single quote closes the quoted text, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void writeBanner()
{
    writeLineBreak();
    writeOwnLine("KORVALIS - HTML Tabellen extrahieren.");
    writeOwnLine("Freie Software der KORVALIS-Entwickler, Version 1.03 vom 4. August 2006.");
    writeOwnLine("Siehe auch man korvalis");
}

void showNames(const std::string& inputName, const std::string& ausName)
{
    writeItem(inputName);
    writeLineBreak();
    writeItem(ausName);
    writeLineBreak();
    writeLineBreak();
}

void showSummary(long long rowCount)
{
    writeNumber(rowCount);
    // A separate item, so it can wrap alone: after 69 marks " 69 " ends at column 73, and these 8
    // characters would reach 81 on a line of 80.
    writeOwnItem(" Zeilen.");
    writeLineBreak();
}

void hintWhenNothingFound(long long rowCount, const std::string& inputName)
{
    if (rowCount != 0 || !fileHidesTableTags(workFile)) return;
    // The name as it stands on disk, since korvalis-zeilen does not fold it.
    const std::string page = platform::resolveName(inputName);
    std::string stem = resultStem(page);
    // A stem without a dot gets one: "seite" gives "seite.zeilen.htm".
    const std::string lines = stem + (stem.back() == '.' ? "" : ".") + "zeilen.htm";
    writeNote("korvalis: Die Seite hat Tabellen-Tags nach einem Tabulator oder nicht am Zeilenanfang;"
              " korvalis sieht sie nicht.");
    writeNote("korvalis: So liest korvalis ihre Tabellen: korvalis-zeilen " + shellWord(page) + " > " +
              shellWord(lines) + " && korvalis -all " + shellWord(lines));
}

}  // namespace korvalis
