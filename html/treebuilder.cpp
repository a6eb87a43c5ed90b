#include "html/treebuilder.h"

namespace korvalis {

void startTreeBuilder(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                      WarningHandler warning, void* context)
{
    tb.tokenizer = &tokenizer;
    tb.tables = &tables;
    tb.warning = warning;
    tb.context = context;
}

void startTreeBuilderFragment(TreeBuilder& tb, Tokenizer& tokenizer, TableBuilder& tables,
                              WarningHandler warning, void* context, std::string_view)
{
    startTreeBuilder(tb, tokenizer, tables, warning, context);
}

// Placeholder until tree construction lands.
void treeBuilderToken(void* context, const Token& token)
{
    auto& tb = *static_cast<TreeBuilder*>(context);
    if (token.kind == TokenKind::endOfFile) finishTables(*tb.tables);
}

}  // namespace korvalis
