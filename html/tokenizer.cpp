#include "html/tokenizer.h"

namespace korvalis {

const std::string* findAttribute(const Token& token, std::string_view name)
{
    for (std::size_t i = 0; i < token.attributeCount; ++i)
        if (token.attributes[i].name == name) return &token.attributes[i].value;
    return nullptr;
}

// Placeholder until the state machine lands: everything is text.
void startTokenizer(Tokenizer& t, TokenHandler handler, void* context)
{
    t.handler = handler;
    t.context = context;
}

void feedTokenizer(Tokenizer& t, std::string_view utf8)
{
    t.token.kind = TokenKind::characters;
    t.token.text = utf8;
    t.handler(t.context, t.token);
}

void finishTokenizer(Tokenizer& t)
{
    t.token.kind = TokenKind::endOfFile;
    t.handler(t.context, t.token);
}

void setTokenizerState(Tokenizer&, TokenizerState) {}

}  // namespace korvalis
