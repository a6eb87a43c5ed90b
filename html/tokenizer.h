#pragma once
// The HTML standard's tokenizer as one state machine over UTF-8 text, fed in chunks of any size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis {

/// Tokenizer states the tree builder switches to; the others are internal.
enum class TokenizerState : std::uint8_t {
    data,
    rcdata,
    rawtext,
    scriptData,
    plaintext,
    cdataSection,
};

struct ShortReference;

enum class TokenKind : std::uint8_t { doctype, startTag, endTag, comment, characters, endOfFile };

/// One attribute; names are lower case, a duplicate name keeps the first.
struct Attribute {
    std::string name;
    std::string value;
};

/// A token, valid only during the handler call; the tokenizer reuses its storage.
struct Token {
    TokenKind kind = TokenKind::characters;
    std::string name;              // tag name (lower case) or DOCTYPE name
    std::vector<Attribute> attributes;
    std::size_t attributeCount = 0; // attributes[0..attributeCount) are this token's
    bool selfClosing = false;
    std::string_view text;         // characters or comment data, UTF-8
    // DOCTYPE only
    bool forceQuirks = false;
    bool hasName = false;
    bool hasPublicId = false;
    bool hasSystemId = false;
    std::string publicId;
    std::string systemId;
    // Tags: when nameWords, the name's bytes as two words, the first byte lowest in nameLow, the
    // length in the top byte of nameHigh (names of at most 15 bytes), so that it is looked up
    // without reading it again.
    bool nameWords = false;
    std::uint64_t nameLow = 0;
    std::uint64_t nameHigh = 0;
};

/// Value of attribute `name` of a tag token, or nullptr.
const std::string* findAttribute(const Token& token, std::string_view name);

using TokenHandler = void (*)(void* context, const Token& token);

/// The whole tokenizer state; plain data, driven by the functions below.
struct Tokenizer {
    TokenHandler handler = nullptr;
    void* context = nullptr;
    bool allowCdata = false;       // set by the tree builder: adjusted current node is foreign
    std::string lastStartTag;      // for "appropriate end tag": the start tag whose handler last
                                   // switched the state; set by tests that start in rawtext
    // The state machine's own fields follow.
    int state = 0;
    Token token;
    bool textCut = false;          // a comment, name or value was cut at 1 MiB, or attributes
                                   // past 65,536 in one tag were dropped: worth a warning
    int returnState = 0;           // where a character reference or an end tag name goes back to
    std::string temp;              // the standard's temporary buffer; also keyword lookahead
    std::string comment;           // comment data being built
    std::string text;              // characters the tokenizer makes itself (numeric references)
    std::size_t referenceLo = 0;   // named references still matching temp: [referenceLo, referenceHi)
    std::size_t referenceHi = 0;
    std::size_t referenceMatch = 0; // bytes of temp after "&" that the longest match covers, 0 none
    std::size_t referenceIndex = 0;
    std::uint32_t referenceCode = 0;
    bool inStartTag = false;       // the handler is being called for a start tag
    bool attributeOpen = false;    // attributes[attributeCount] is being built
    std::size_t attributeIndexed = 0;          // attributes in attributeSlots, for many of them
    std::vector<std::uint32_t> attributeSlots; // hash table of attribute indexes + 1
    bool skipLinefeed = false;     // the last chunk ended in CR: a leading LF belongs to it
    std::uint8_t carryLength = 0;  // a character cut by the chunk boundary waits here
    char carry[4] = {};
    std::uint8_t plainNameLength = 0; // token.name is plainName[0..plainNameLength), 0 unknown
    char plainName[16] = {};
    // Tags without attributes come as one of these tokens, one for each name seen lately, so
    // that a name that comes back is not set again; the slot is chosen by the first two bytes.
    static constexpr unsigned plainTagSlots = 64;
    std::uint64_t plainTagKey[plainTagSlots] = {};  // ~ the name's bytes as written and ">",
    std::uint64_t plainTagMask[plainTagSlots] = {}; // masked; 0: the slot is empty
    Token plainTags[plainTagSlots];
    const Token* handed = nullptr;    // the tag token the handler has now
    // Start tags with attributes that tables repeat (<td class="x">) come as a copy of the token
    // they gave the last time, found by their bytes up to ">" (at most 32); a tag is copied when
    // it comes the second time.
    static constexpr unsigned tagCopySlots = 16;
    std::uint64_t tagCopyKey[tagCopySlots] = {};    // a hash of the bytes, 0 for none
    bool tagCopyFilled[tagCopySlots] = {};          // the token and bytes are there
    std::uint8_t tagCopyLength[tagCopySlots] = {};
    alignas(16) char tagCopyBytes[tagCopySlots][32] = {};
    Token tagCopies[tagCopySlots];
    // Short references as "&nbsp;" come back: the last one seen for each first two bytes of the
    // name is known from one compare.
    struct KnownReference {
        std::uint64_t key = ~std::uint64_t(0); // the name and ";" as read, masked
        std::uint64_t mask = 0;
        const ShortReference* reference = nullptr;
        unsigned length = 0;                   // of the name
    };
    static constexpr unsigned knownReferenceSlots = 64;
    KnownReference knownReferences[knownReferenceSlots];
    char rawStop = 0;              // the byte after that name as written: '>' or ' '
    std::uint64_t rawName = ~std::uint64_t(0); // its bytes as written and rawStop, masked by
    std::uint64_t rawNameMask = 0;             // rawNameMask; 0 when that is unknown
    // Characters wait here until another token or the chunk's end, so that a text that
    // character references part reaches the handler as one token.
    bool dropSpaceText = false;    // set by the tree builder: white space alone before a tag,
                                   // comment, DOCTYPE or the end would change nothing now
    std::string_view heldText;     // in the chunk being read, or in heldBytes
    std::string heldBytes;
    bool heldCopied = false;       // heldText is heldBytes
    bool heldSpace = false;        // heldText is known to be white space alone
    Token textToken;               // the characters token: kind and storage of its own
    const char* chunkBegin = nullptr;
    const char* chunkEnd = nullptr;
};

/// Resets `t` to the data state with the given handler.
void startTokenizer(Tokenizer& t, TokenHandler handler, void* context);
/// Tokenizes the next chunk of UTF-8 text; tokens go to the handler as they complete.
void feedTokenizer(Tokenizer& t, std::string_view utf8);
/// Ends the input: flushes what is pending and emits endOfFile.
void finishTokenizer(Tokenizer& t);
/// Switches state, as the tree builder does after <title>, <script>, ...; takes effect at once.
void setTokenizerState(Tokenizer& t, TokenizerState state);

}  // namespace korvalis
