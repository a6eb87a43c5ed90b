#include "textio/console.h"

#include "textio/files.h"
#include "textio/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvalis {
namespace {

platform::Terminal terminal;
Step currentStep = Step::start;
std::size_t column = 0;
char pending[std::size_t(1) << 16];  // console bytes not yet written
std::size_t pendingLength = 0;
long long lastFlush = 0;       // when marks last reached a terminal
bool ending = false;           // a run ending is under way; later failures are not reported again
// While a copy-in runs behind the scan, the console holds what the run writes, so that a copy that
// fails shows nothing the run would not have shown; marks are only counted.
bool held = false;
std::size_t heldFrom = 0, heldColumn = 0;
long long heldMarks = 0;

// Waits for the copy-in behind, which releases the console; a failed one ends the run with its report.
void settleHeld()
{
    bool atOpen = false;
    if (int err = settleCopyIn(atOpen)) {
        currentStep = atOpen ? Step::openWork : Step::copyIn;
        check(err);
    }
}

void flushConsole()
{
    if (pendingLength == 0 || held) return;
    int err = platform::writeStdout(pending, pendingLength);
    pendingLength = 0;
    if (err && !ending) fatal(err);
}

void put(std::string_view bytes)
{
    if (held && (heldMarks > 0 || pendingLength + bytes.size() > sizeof pending)) settleHeld();
    if (pendingLength + bytes.size() > sizeof pending) flushConsole();
    if (bytes.size() > sizeof pending) {
        if (int err = platform::writeStdout(bytes.data(), bytes.size()); err && !ending) fatal(err);
        return;
    }
    std::memcpy(pending + pendingLength, bytes.data(), bytes.size());
    pendingLength += bytes.size();
}

// Writes straight to standard output, past the console writer: for the fatal report and the prompt.
void writeDirect(std::string_view bytes) { platform::writeStdout(bytes.data(), bytes.size()); }

std::string_view lineBreak() { return terminal.outIsTerminal ? "\n" : "\r\n"; }

void item(std::string_view bytes, std::size_t columns)
{
    if (needsLineBreak(column, std::size_t(terminal.width), columns)) writeLineBreak();
    put(bytes);
    column += columns;
}

void keyPromptIfInteractive()
{
    if (!terminal.inIsTerminal || !terminal.outIsTerminal) return;
    writeDirect(lineBreak());
    writeDirect(consoleText("Beliebige Taste zum Fortsetzen dr\x81" "cken").view());
    platform::waitForKey();
    writeDirect(lineBreak());
}

[[noreturn]] void interruptRun()
{
    // After a hang-up nobody may read the console any more: the run writes out what it had shown
    // (where a write still goes anywhere), cleans up without a word or a prompt, and ends by the signal.
    const int hangUp = platform::hangUpSignal();
    if (hangUp != 0) ending = true;
    bool atOpen = false;
    settleCopyIn(atOpen);
    ending = true;
    if (hangUp == 0) platform::discardPendingKeys();
    flushConsole();
    if (hangUp == 0) writeDirect("*Unterbrochen*");
    closeAllFiles();
    dropFollowCopies();
    platform::unlockCurrentDirectory();
    if (hangUp != 0) platform::endBySignal(hangUp);
    keyPromptIfInteractive();
    platform::exitProcess(130);
}

[[noreturn]] void finish(int status)
{
    check(closeAllFiles());
    dropFollowCopies();
    ending = true;
    flushConsole();
    platform::exitProcess(status);
}

}  // namespace

void startConsole()
{
    terminal = platform::startPlatform();
    if (terminal.width < 1) terminal.width = 80;
    if (!reserveFileBuffers()) {
        writeDirect(lineBreak());
        writeDirect(consoleText(errorMessage(7)).view());
        writeDirect(lineBreak());
        platform::exitProcess(1);
    }
}

void actOnBreak()
{
    if (!ending) interruptRun();
}

void enterStep(Step step)
{
    checkBreak();
    currentStep = step;
}

void writeItem(std::string_view text) { item(text, text.size()); }

void writeOwnItem(std::string_view cp850) { item(consoleText(cp850).view(), cp850.size()); }

void writeNumber(long long value)
{
    std::string text = formatNumber(value);
    item(text, text.size());
}

void writeLineBreak()
{
    put(lineBreak());
    column = 0;
    if (terminal.outIsTerminal) flushConsole();
}

void writeOwnLine(std::string_view cp850)
{
    writeOwnItem(cp850);
    writeLineBreak();
}

void writeMark() { writeMarks(1); }

void writeMarks(long long count)
{
    if (count <= 0) return;
    if (held) {
        heldMarks += count;
        return;
    }
    while (count > 0) {
        // The marks that fit the line and the buffer are one fill; the item rule decides the rest.
        std::size_t fit = 0;
        if (column < std::size_t(terminal.width)) fit = std::min(std::size_t(terminal.width) - column, sizeof pending - pendingLength);
        if (fit == 0) {
            // A full line breaks as the item rule would break it before the next mark, which the
            // next fill then takes.
            if (column >= std::size_t(terminal.width)) {
                writeLineBreak();
                continue;
            }
            item("#", 1);
            --count;
            continue;
        }
        if (std::size_t(count) < fit) fit = std::size_t(count);
        std::memset(pending + pendingLength, '#', fit);
        pendingLength += fit;
        column += fit;
        count -= static_cast<long long>(fit);
    }
    // On a terminal the marks show as rows are written, a few dozen times a second at most.
    if (terminal.outIsTerminal) {
        long long now = platform::monotonicMillis();
        if (now - lastFlush >= 40) {
            lastFlush = now;
            flushConsole();
        }
    }
}

void holdConsole()
{
    held = true;
    heldFrom = pendingLength;
    heldColumn = column;
    heldMarks = 0;
}

void releaseConsole()
{
    if (!held) return;
    held = false;
    const long long marks = heldMarks;
    heldMarks = 0;
    writeMarks(marks);
    if (terminal.outIsTerminal) flushConsole();
}

void discardHeldConsole()
{
    if (!held) return;
    held = false;
    pendingLength = heldFrom;
    column = heldColumn;
    heldMarks = 0;
}

void writeNote(std::string_view text)
{
    std::string line(text);
    line += '\n';
    platform::writeStderr(line.data(), line.size());
}

bool needsLineBreak(std::size_t column, std::size_t width, std::size_t itemColumns)
{
    std::size_t left = column < width ? width - column : 0;
    return column > 0 && itemColumns > left;
}

std::string formatNumber(long long value)
{
    std::string out(1, value < 0 ? '-' : ' ');
    unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    std::string digits = std::to_string(magnitude);
    if (digits.size() <= 7) return out + digits + ' ';
    // Seven significant digits, rounded half up, in exponent notation.
    int exponent = int(digits.size()) - 1;
    std::string mantissa = digits.substr(0, 7);
    if (digits[7] >= '5') {
        int i = 6;
        while (i >= 0 && mantissa[i] == '9') mantissa[i--] = '0';
        if (i < 0) {
            mantissa.insert(mantissa.begin(), '1');
            mantissa.pop_back();
            ++exponent;
        } else {
            ++mantissa[i];
        }
    }
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    out += mantissa[0];
    if (mantissa.size() > 1) out += '.' + mantissa.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "E+%02d", exponent);
    return out + exp + ' ';
}

std::string_view errorMessage(int number)
{
    switch (number) {
    case 5: return "Unzul\x84ssiger Funktionsaufruf";
    case 7: return "Speicherkapazit\x84t reicht nicht aus";
    case 14: return "Platz f\x81r Zeichenkette nicht ausreichend";
    case 53: return "Datei nicht gefunden";
    case 57: return "Ger\x84te-E/A-Fehler";
    case 61: return "Diskette/Festplatte voll";
    case 62: return "Eingabe nach Dateiende";
    case 67: return "Zu viele Dateien";
    case 70: return "Zugriff nicht gestattet";
    case 71: return "Diskette nicht bereit";
    case 72: return "Datentr\x84gerfehler";
    case 75: return "Pfad-/Datei-Zugriffsfehler";
    case 76: return "Pfad nicht gefunden";
    default: return "Fehler kann nicht ausgegeben werden";
    }
}

ShownText consoleText(std::string_view cp850)
{
    ShownText shown;
    auto add = [&shown](std::string_view bytes) {
        for (char c : bytes)
            if (shown.length < sizeof shown.bytes) shown.bytes[shown.length++] = c;
    };
    for (char c : cp850) {
        if (!terminal.utf8) {
            add(std::string_view(&c, 1));
            continue;
        }
        switch (static_cast<unsigned char>(c)) {
        case 0x84: add("\xC3\xA4"); break;  // ä
        case 0x94: add("\xC3\xB6"); break;  // ö
        case 0x81: add("\xC3\xBC"); break;  // ü
        case 0x8E: add("\xC3\x84"); break;  // Ä
        case 0x99: add("\xC3\x96"); break;  // Ö
        case 0x9A: add("\xC3\x9C"); break;  // Ü
        case 0xE1: add("\xC3\x9F"); break;  // ß
        default: add(std::string_view(&c, 1));
        }
    }
    return shown;
}

void endRun() { finish(0); }

void endRunWithMessage() { finish(1); }

void fatal(int number)
{
    if (ending) platform::exitProcess(1);
    // A write to a closed standard output fails once SIGPIPE has asked the run to end: it ends so.
    if (platform::hangUpSignal() != 0) interruptRun();
    // A copy-in behind that fails is reported in its place, as the run in order would have.
    bool atOpen = false;
    if (int err = settleCopyIn(atOpen)) {
        currentStep = atOpen ? Step::openWork : Step::copyIn;
        if (err == platform::interrupted) interruptRun();
        number = err;
    }
    ending = true;
    flushConsole();
    char code[16];
    unsigned step = static_cast<unsigned>(currentStep);
    std::snprintf(code, sizeof code, "%04X:%04X", 0x1F3Au, step);
    writeDirect(lineBreak());
    writeDirect(consoleText(errorMessage(number)).view());
    writeDirect(" in Zeile Keine Zeilennummer in Modul KORVALIS an Adresse ");
    writeDirect(code);
    writeDirect(lineBreak());
    closeAllFiles();
    dropFollowCopies();
    platform::unlockCurrentDirectory();
    keyPromptIfInteractive();
    platform::exitProcess(1);
}

void check(int err)
{
    if (err == platform::interrupted) {
        if (!ending) interruptRun();
        platform::exitProcess(130);
    }
    if (err != 0) fatal(err);
}

}  // namespace korvalis
