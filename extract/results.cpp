#include "extract/results.h"

#include "textio/files.h"

namespace korvalis {

// Files 2 and 3 are the text and CSV result work files.
void writeHeader(std::string_view inputName) { writeLine(2, inputName); }

void writeRow(std::string_view text) { writeLineTwice(2, 3, text); }

void writeRowPadded(std::string_view text) { writeLineTwicePadded(2, 3, text); }

WriteBuffer& textResultBuffer() { return writeBuffer(2); }

WriteBuffer& csvResultBuffer() { return writeBuffer(3); }

}  // namespace korvalis
