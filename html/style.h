#pragma once
// Just enough CSS to know what a browser hides: display in style attributes and in the
// simple rules of <style> elements, with CSS's cascade.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis {

/// The display rules of the page's style sheets read so far.
struct StyleRules {
    // The style module's own fields follow.
    std::size_t ruleCount = 0;
};

/// Adds the display rules of one <style> element's text.
void addStyleSheet(StyleRules& rules, std::string_view css, bool& capReached);
/// Whether an element with this tag (lower case), id, class and style attribute is display: none.
bool isDisplayNone(const StyleRules& rules, std::string_view tag, std::string_view id,
                   std::string_view classes, std::string_view styleAttribute);

}  // namespace korvalis
