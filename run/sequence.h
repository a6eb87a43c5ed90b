#pragma once
#include <string>

namespace korvalis {

/// The four start lines.
void writeBanner();
/// The input name and the text result's name, each as a line, then an empty line.
void showNames(const std::string& inputName, const std::string& ausName);
/// The row count and " Zeilen." as the last console line.
void showSummary(long long rowCount);
/// After a run that wrote no row from a page whose table tags the scan cannot see: how to read it, on standard error.
void hintWhenNothingFound(long long rowCount, const std::string& inputName);

}  // namespace korvalis
