#pragma once
// Just enough CSS to know what a browser hides: display in style attributes and in the
// simple rules of <style> elements, with CSS's cascade.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvalis {

/// One simple selector of a rule that sets display: a type, #ids and .classes together.
struct StyleSelector {
    std::string tag;                    // lower case; empty for none or "*"
    std::string id;                     // empty for none
    std::vector<std::string> classes;
    std::uint32_t specificity = 0;      // ids, classes and types, 10 bits each
    std::uint32_t order = 0;            // the rule's place among the kept rules
    signed char normal = -1;            // its display: -1 unset, 0 shows, 1 none
    signed char important = -1;         // the same for !important
};

/// Hashes names for lookups by std::string_view.
struct StyleNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

/// Selectors of one kind of key, each as its place in StyleRules::selectors.
using StyleIndex = std::unordered_map<std::string, std::vector<std::uint32_t>, StyleNameHash, std::equal_to<>>;

/// The display rules of the page's style sheets read so far.
struct StyleRules {
    // The style module's own fields follow.
    std::size_t ruleCount = 0;          // rules kept, each setting display
    std::vector<StyleSelector> selectors;
    StyleIndex byId;                    // selectors with an id, by it
    StyleIndex byClass;                 // else by the class with the fewest selectors
    StyleIndex byTag;                   // else by their type
    std::vector<std::uint32_t> universal;   // selectors of "*" alone
    std::size_t storedBytes = 0;        // names kept, for the cap
    bool quirks = false;                // quirks mode: classes and ids match in any ASCII case;
                                        // set before the first sheet is added
};

/// The most display rules kept; later ones are left out.
inline constexpr std::size_t styleRuleCap = 10000;

/// Whether a <style> with these media and type attributes (empty when absent) is a sheet for the screen.
bool styleSheetApplies(std::string_view media, std::string_view type);
/// Adds the display rules of one <style> element's text; capReached tells whether it left any out.
void addStyleSheet(StyleRules& rules, std::string_view css, bool& capReached);
/// Whether an element with this tag (lower case), id, class and style attribute is display: none.
bool isDisplayNone(const StyleRules& rules, std::string_view tag, std::string_view id,
                   std::string_view classes, std::string_view styleAttribute);

}  // namespace korvalis
