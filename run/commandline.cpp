/*
 * Turns the command tail into a mode, an input name and two result names. The tail is folded to
 * lower case, the options are cut out, and what remains is the name, whose stem gets "aus" and
 * "csv" appended.
 */
#include "run/commandline.h"

#include "textio/console.h"
#include "textio/files.h"
#include "textio/text.h"

namespace korvalis {
namespace {

// Cuts the first occurrence of option (with its blank on each side); true when it was there.
bool cutOption(std::string& work, std::string_view option)
{
    std::size_t p = find(work, option);
    if (p == 0) return false;
    // Positions count from 1, with 0 for no match. Both blanks go, so " a -all b " becomes " ab ".
    work = join(leftPart(work, p - 1), rest(work, p + option.size()));
    return true;
}

}  // namespace

std::string resultStem(std::string_view inputName)
{
    std::size_t last = inputName.find_last_of("/\\");
    std::size_t from = last == std::string_view::npos ? 0 : last + 1;
    std::size_t dot = inputName.find('.', from);
    return dot == std::string_view::npos ? std::string(inputName) : leftPart(inputName, dot + 1);
}

CommandLine parseCommandLine(std::string_view tail)
{
    CommandLine result;
    // The added blanks let an option match at either end of the tail.
    std::string work = foldLower(join(join(" ", tail), " "));
    if (cutOption(work, " -all ")) result.allMode = true;
    // Looked for second, so -ascii wins when both are found.
    if (cutOption(work, " -ascii ")) result.allMode = false;
    std::string name(trimBlanks(work));
    if (isBlank(name)) {
        check(closeAllFiles());
        writeLineBreak();
        writeOwnLine("Es wurde kein Dateiname uebergeben.");
        writeOwnLine("Bitte Dokumentation zu Rate ziehen!");
        endRunWithMessage();
    }
    if (name.front() == '"') name.erase(0, 1);
    // A name of a single quote is already empty here, hence the test before back().
    if (!name.empty() && name.back() == '"') name.pop_back();
    result.inputName = name;
    std::string stem = resultStem(name);
    result.ausName = stem + "aus";
    result.csvName = stem + "csv";
    return result;
}

}  // namespace korvalis
