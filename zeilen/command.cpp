/*
 * Turns the argument list into a CommandLine value and supplies the fixed German texts for help,
 * version and usage. parseCommandLine walks the arguments once, left to right, and neither prints
 * nor exits: a mistake comes back as the action bad with its message in error. Charset labels are
 * resolved during parsing, so the pipeline options carry Encoding values instead of names.
 */
#include "zeilen/command.h"

#include "html/charset.h"

#ifndef KORVALIS_VERSION
#error "KORVALIS_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace korvalis {

namespace {

// Fills in the charset of -e or -c; answers false with the error set.
bool takeCharset(CommandLine& c, char option, std::string_view label)
{
    Encoding e = option == 'e' ? encodingForLabel(label) : outputEncodingForLabel(label);
    if (e == noEncoding) {
        c.action = CommandAction::bad;
        c.error = "unbekannter Zeichensatz: " + std::string(label);
        return false;
    }
    (option == 'e' ? c.options.inputEncoding : c.options.outputEncoding) = e;
    return true;
}

CommandLine bad(std::string error)
{
    CommandLine c;
    c.action = CommandAction::bad;
    c.error = std::move(error);
    return c;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string_view>& arguments)
{
    CommandLine c;
    bool haveFile = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view a = arguments[i];
        // The size test makes a lone "-" a file name and guarantees that a[1] exists in the
        // branches below. After "--" even "-x" is a file name.
        bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
        if (!isOption) {
            if (haveFile) return bad("mehr als eine DATEI: " + std::string(a));
            // A flag is needed because "-" leaves fileName empty: "- a.html" must still be refused
            // as two files.
            haveFile = true;
            c.fileName = a == "-" ? std::string() : std::string(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            // Returns at once, so "-h -x" is help, while "-x -h" is bad.
            c.action = CommandAction::help;
            return c;
        } else if (a == "--version") {
            c.action = CommandAction::version;
            return c;
        } else if (a[1] == 'e' || a[1] == 'c') {
            // "-e NAME" and "-eNAME", as getopt takes them.
            std::string_view label = a.substr(2);
            if (label.empty()) {
                if (i + 1 == arguments.size())
                    return bad("Option -" + std::string(1, a[1]) + " braucht einen ZEICHENSATZ");
                // The next argument is taken whatever it looks like: "-e -c" looks up "-c" as a
                // label.
                label = arguments[++i];
            }
            // takeCharset has already put the action and the message into c. A repeated option
            // overwrites the earlier one.
            if (!takeCharset(c, a[1], label)) return c;
        } else {
            return bad("unbekannte Option: " + std::string(a));
        }
    }
    return c;
}

std::string_view helpText()
{
    return "Aufruf: korvalis-zeilen [-e ZEICHENSATZ] [-c ZEICHENSATZ] [DATEI]\n"
           "Schreibt die Tabellen einer HTML-Seite in dem Zeilenformat, das korvalis liest:\n"
           "jedes Tag auf einer eigenen Zeile, der Text jeder Zelle auf einer Zeile.\n"
           "Ohne DATEI oder mit \"-\" wird die Standardeingabe gelesen, geschrieben wird\n"
           "auf die Standardausgabe.\n"
           "\n"
           "  -e ZEICHENSATZ  Zeichensatz der Seite (sonst: BOM, <meta>, UTF-8 oder windows-1252)\n"
           "  -c ZEICHENSATZ  Zeichensatz der Ausgabe (sonst der der Seite, oder UTF-8)\n"
           "  -h, --help      diese Hilfe\n"
           "      --version   die Version\n"
           "\n"
           "Beispiel: korvalis-zeilen seite.html > seite.htm && korvalis -all seite.htm\n"
           "Exit-Status: 0 geschrieben, 1 Lese- oder Schreibfehler, 2 falscher Aufruf.\n";
}

// The literals are joined at compile time, so KORVALIS_VERSION must expand to a string literal.
std::string versionText() { return "korvalis-zeilen " KORVALIS_VERSION "\n"; }

std::string_view usageLine()
{
    return "Aufruf: korvalis-zeilen [-e ZEICHENSATZ] [-c ZEICHENSATZ] [DATEI]; mehr mit --help\n";
}

}  // namespace korvalis
