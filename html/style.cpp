#include "html/style.h"

namespace korvalis {

void addStyleSheet(StyleRules&, std::string_view, bool& capReached) { capReached = false; }

bool isDisplayNone(const StyleRules&, std::string_view, std::string_view, std::string_view,
                   std::string_view)
{
    return false;
}

}  // namespace korvalis
