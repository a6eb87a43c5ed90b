#pragma once
// The part of the HTML standard's tree construction that decides tables, rows, cells and the
// text a browser shows in them; it drives the tokenizer's state and the table builder.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "html/style.h"
#include "html/tables.h"
#include "html/tokenizer.h"

namespace korvalis {

/// The tree builder's whole state: insertion mode, stack of open elements, visibility.
struct TreeBuilder {
    Tokenizer* tokenizer = nullptr;
    TableBuilder* tables = nullptr;
    WarningHandler warning = nullptr;
    void* context = nullptr;
    // The tree builder's own fields follow.
    int insertionMode = 0;
    bool quirks = false;
};

void startTreeBuilder(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                      WarningHandler warning, void* context);
/// The tokenizer's handler: `context` is the TreeBuilder.
void treeBuilderToken(void* context, const Token& token);

/// Parses as the standard's fragment case with `contextElement` ("table", "tbody", "tr", "td", ...).
void startTreeBuilderFragment(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                              WarningHandler warning, void* context, std::string_view contextElement);

}  // namespace korvalis
