#include "extract/hidden.h"

#include "textio/platform.h"

namespace korvalis {
namespace {

// The longest tag opening looked at: "</td" and the byte after it.
constexpr std::size_t longestOpening = 5;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Whether bytes, which begin with "<", open one of the tags the scanner counts, as a whole tag name.
bool opensTableTag(std::string_view bytes)
{
    std::size_t i = 1;
    if (i < bytes.size() && bytes[i] == '/') ++i;
    if (i + 1 >= bytes.size() || lower(bytes[i]) != 't') return false;
    char kind = lower(bytes[i + 1]);
    if (kind != 'r' && kind != 'd' && kind != 'h') return false;
    if (i + 2 == bytes.size()) return true;
    char after = bytes[i + 2];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' || after == '\n' ||
           after == '\x1A';
}

}  // namespace

std::size_t searchHiddenTags(std::string_view bytes, bool last, HiddenTagSearch& search)
{
    std::size_t i = 0;
    for (; i < bytes.size() && !search.found && !search.ended; ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            search.lineBlank = true;
        } else if (c == '\x1A') {
            search.ended = true;
        } else if (c == '<') {
            if (!last && bytes.size() - i < longestOpening) break;
            std::string_view opening = bytes.substr(i, longestOpening);
            // Leading blanks are trimmed before a line is looked at; a tab is not.
            if (!search.lineBlank && opensTableTag(opening)) search.found = true;
            search.lineBlank = false;
        } else if (c != ' ' && c != '\0') {
            search.lineBlank = false;
        }
    }
    return i;
}

bool fileHidesTableTags(const std::string& path)
{
    int fd = -1;
    if (platform::openRead(path, fd) != 0) return false;
    static char buffer[1 << 16];
    HiddenTagSearch search;
    std::size_t kept = 0;
    for (;;) {
        std::size_t got = 0;
        if (platform::readSome(fd, buffer + kept, sizeof buffer - kept, got) != 0) break;
        std::size_t have = kept + got;
        std::size_t used = searchHiddenTags(std::string_view(buffer, have), got == 0, search);
        if (search.found || search.ended || got == 0) break;
        kept = have - used;
        for (std::size_t k = 0; k < kept; ++k) buffer[k] = buffer[used + k];
    }
    platform::closeFd(fd);
    return search.found;
}

}  // namespace korvalis
