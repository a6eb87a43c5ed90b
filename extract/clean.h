#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvalis {

/// The text-mode form of a trimmed cell line without "<", or nothing when the line adds nothing.
/// The answer may point into line or into scratch.
std::optional<std::string_view> cleanCellText(std::string_view line, std::string& scratch);

}  // namespace korvalis
