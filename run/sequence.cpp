#include "run/sequence.h"

#include "textio/console.h"

namespace korvalis {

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
    writeOwnItem(" Zeilen.");
    writeLineBreak();
}

}  // namespace korvalis
