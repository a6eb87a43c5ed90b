#pragma once
#include <string_view>

#include "textio/files.h"

namespace korvalis {

/// Writes the first line of the text result: the input name.
void writeHeader(std::string_view inputName);
/// Writes one row line to the text result and then to the CSV result.
void writeRow(std::string_view text);
/// writeRow for a text followed by copySlack readable bytes.
void writeRowPadded(std::string_view text);
/// The buffers of the text and the CSV result work files, for rows written into them in place.
WriteBuffer& textResultBuffer();
/// See textResultBuffer.
WriteBuffer& csvResultBuffer();

}  // namespace korvalis
