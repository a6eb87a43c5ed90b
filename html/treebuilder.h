#pragma once
// The part of the HTML standard's tree construction that decides tables, rows, cells and the
// text a browser shows in them; it drives the tokenizer's state and the table builder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/style.h"
#include "html/tables.h"
#include "html/tokenizer.h"

namespace korvalis {

/// Where text and children of an open element go: which table's open cell, whether shown.
struct TextPlace {
    int owner = -1;              // table index whose open cell gets the text; -1 drops it
    bool hidden = false;         // no table, row, cell or block bound below this point
    bool option = false;         // text is an option's of the open <select>
    bool selectContent = false;  // an <option> here belongs to the open <select>
    bool disabledGroup = false;  // inside a disabled <optgroup> of that select
};

/// One entry of the stack of open elements.
struct OpenElement {
    std::uint8_t tag = 0;        // the tree builder's tag number; 0 for other names
    std::uint8_t space = 0;      // 0 HTML, 1 SVG, 2 MathML
    std::uint8_t known = 0;      // what the table builder knows it as: 0 nothing, table, group, row, cell
    bool integration = false;    // HTML integration point
    bool select = false;         // the <select> whose options are gathered
    bool ownHidden = false;      // hidden by its own attributes or the style sheets
    bool formatting = false;     // in the list of active formatting elements
    std::uint32_t id = 0;        // tells the element apart in that list
    int table = -1;              // index of its table among the open tables, when known
    int breakOwner = -1;         // table whose cell gets a break at its end
    TextPlace inner;             // for its children
    TextPlace foster;            // for what is foster-parented out of it
    std::string name;            // the name when tag is 0
};

/// An entry of the list of active formatting elements: a marker, or an element to clone.
struct FormattingEntry {
    bool marker = false;
    std::uint8_t tag = 0;
    bool ownHidden = false;
    std::uint32_t element = 0;   // id of its element while that is open
    std::uint64_t attributes = 0; // hash of its attributes, for the limit of three alike
};

/// The list of active formatting elements, markers included: the first `count` items, whose
/// storage stays for reuse.
struct FormattingList {
    std::vector<FormattingEntry> items;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    FormattingEntry& back() { return items[count - 1]; }
    const FormattingEntry& back() const { return items[count - 1]; }
    FormattingEntry& operator[](std::size_t i) { return items[i]; }
    const FormattingEntry& operator[](std::size_t i) const { return items[i]; }
    void push_back(const FormattingEntry& f)
    {
        if (count == items.size()) items.push_back(f);
        else items[count] = f;
        ++count;
    }
    void pop_back() { --count; }
    void clear() { count = 0; }
    void erase(std::size_t i)
    {
        for (std::size_t k = i; k + 1 < count; ++k) items[k] = items[k + 1];
        --count;
    }
    void insert(std::size_t i, const FormattingEntry& f)
    {
        push_back(f);
        for (std::size_t k = count - 1; k > i; --k) items[k] = items[k - 1];
        items[i] = f;
    }
};

/// The tree builder's whole state: insertion mode, stack of open elements, visibility.
struct TreeBuilder {
    Tokenizer* tokenizer = nullptr;
    TableBuilder* tables = nullptr;
    WarningHandler warning = nullptr;
    void* context = nullptr;
    // The tree builder's own fields follow.
    int insertionMode = 0;
    bool quirks = false;
    int originalMode = 0;
    std::vector<OpenElement> open;   // used up to openCount, so that names keep their storage
    std::size_t openCount = 0;
    std::uint16_t openTags[256] = {};  // open HTML elements by tag number, so that most searches stop at once
    std::vector<int> templateModes;
    FormattingList formatting;
    std::uint32_t nextId = 0;
    bool reconstructPending = false; // an element of that list was closed
    std::uint8_t lane = 0;           // which plain table step the next token may take; 0 none
    int knownTables = 0;
    int templates = 0;               // open <template> elements
    bool fragment = false;
    OpenElement contextElement;
    bool headSeen = false;
    bool formOpen = false;
    bool framesetOk = true;
    bool fosterParenting = false;
    bool skipNewline = false;
    bool stopped = false;
    bool tableTextSeen = false;      // in table text: a character other than white space came
    bool tableTextSpace = false;     // in table text: white space waits
    // The open drop-down or list box inside a cell.
    int selectOwner = -1;
    bool listBox = false;
    int optionCount = 0;
    bool optionFirst = false;
    bool optionSelected = false;
    bool anySelected = false;
    bool enabledSeen = false;        // the first option not disabled has come
    std::string firstOption;
    std::string selectedOption;
    // The text of the <style> element being read.
    bool readingStyle = false;
    std::string styleText;
    StyleRules style;
    bool depthWarned = false;
    bool styleWarned = false;
    bool rulesWarned = false;
    bool optionWarned = false;
};

/// Starts a whole document: the initial insertion mode, nothing open.
void startTreeBuilder(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                      WarningHandler warning, void* context);
/// The tokenizer's handler: `context` is the TreeBuilder.
void treeBuilderToken(void* context, const Token& token);

/// Parses as the standard's fragment case with `contextElement` ("table", "tbody", "tr", "td", ...).
void startTreeBuilderFragment(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                              WarningHandler warning, void* context, std::string_view contextElement);

}  // namespace korvalis
