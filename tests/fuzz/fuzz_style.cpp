// Style sheets and style attributes of any text: no crash, and the cascade's fixed points hold
// whatever the sheet says.
#include "html/style.h"
#include "tests/fuzz/fuzz_common.h"

#include <cstdint>
#include <string_view>

using namespace korvalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536) return 0;
    // Parts split at 0xff bytes, which UTF-8 never holds: sheet, style attribute, tag, id, classes.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view parts[5];
    for (auto& part : parts) {
        std::size_t cut = rest.find('\xff');
        part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    StyleRules rules;
    bool capReached = false;
    addStyleSheet(rules, parts[0], capReached);
    addStyleSheet(rules, parts[1], capReached);
    FUZZ_CHECK(rules.ruleCount <= styleRuleCap);
    isDisplayNone(rules, parts[2], parts[3], parts[4], parts[1]);
    // The style attribute's !important beats every rule, whatever came before it in the attribute.
    std::string hide = std::string(parts[1]) + ";display:none!important";
    std::string show = std::string(parts[1]) + ";display:block!important";
    bool closed = parts[1].find_first_of("{}()[]\"'\\/") == std::string_view::npos;
    if (closed) {
        FUZZ_CHECK(isDisplayNone(rules, parts[2], parts[3], parts[4], hide));
        FUZZ_CHECK(!isDisplayNone(rules, parts[2], parts[3], parts[4], show));
    }
    // The media list parser, and the rules with folded names of quirks mode.
    styleSheetApplies(parts[2], parts[3]);
    StyleRules quirks;
    quirks.quirks = true;
    addStyleSheet(quirks, parts[0], capReached);
    isDisplayNone(quirks, parts[2], parts[3], parts[4], parts[1]);
    // A later sheet's important id rule beats every earlier rule of lower specificity.
    StyleRules plain;
    addStyleSheet(plain, parts[0], capReached);
    addStyleSheet(plain, "#z{display:none!important}", capReached);
    if (!capReached && plain.byId.find("z")->second.size() == 1)
        FUZZ_CHECK(isDisplayNone(plain, parts[2], "z", parts[4], ""));
    return 0;
}
