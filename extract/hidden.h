#pragma once
// Table tags the line scanner cannot see, looked for only after a run that found nothing.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvalis {

/// Where a search through a page stands between two pieces of it.
struct HiddenTagSearch {
    bool lineBlank = true;  // only blanks since the last line end
    bool found = false;
    bool ended = false;     // a Ctrl-Z ended the page
};

/// Searches bytes for a table tag after a tab or not at the start of its line; answers how many bytes
/// it used, which stops short of a tag that may go on in the next piece unless last is true.
std::size_t searchHiddenTags(std::string_view bytes, bool last, HiddenTagSearch& search);
/// Whether the file holds such a tag; a file that cannot be read holds none.
bool fileHidesTableTags(const std::string& path);

}  // namespace korvalis
