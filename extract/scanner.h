#pragma once
#include <string_view>

namespace korvalis {

/// The code words and the selection switch that decide which finished rows are written.
struct Selection {
    std::string_view startWord;
    std::string_view endWord;
    bool extracting = false;
    long long rowCount = 0;
    long long marksShown = 0;  // rows whose marks are on the console (the scan shows them in batches)
};

/// Ends a row: updates the switch by the code words and writes the row when it is on.
void finishRow(std::string_view rowText, bool foldCase, Selection& selection);
/// Whether the scan may take its AVX2 loop where the processor has one; tests clear it to reach the other.
extern bool scanMayUseAvx2;
/// Scans the open work file (file 1) to its end; answers the number of rows written.
long long scanWorkFile(std::string_view startWord, std::string_view endWord, bool allMode);

}  // namespace korvalis
