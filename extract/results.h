#pragma once
#include <string_view>

namespace korvalis {

/// Writes the first line of the text result: the input name.
void writeHeader(std::string_view inputName);
/// Writes one row line to the text result and then to the CSV result.
void writeRow(std::string_view text);
/// writeRow for a text followed by copySlack readable bytes.
void writeRowPadded(std::string_view text);

}  // namespace korvalis
