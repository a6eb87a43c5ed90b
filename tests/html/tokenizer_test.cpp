#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "html/charrefs.h"
#include "html/tokenizer.h"

using namespace korvalis;

namespace {

// Just enough JSON for the html5lib tests: lone surrogates in \u escapes become their three
// UTF-8 bytes, as the tokenizer passes them through.
struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json* get(std::string_view key) const
    {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

struct JsonReader {
    std::string_view s;
    std::size_t i = 0;
    bool failed = false;

    void space()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    unsigned hex4()
    {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = i < s.size() ? s[i++] : '0';
            v = v * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    }
    std::string str()
    {
        std::string out;
        ++i;  // opening quote
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned u = hex4();
                if (u >= 0xD800 && u < 0xDC00 && s.substr(i, 2) == "\\u") {
                    std::size_t back = i;
                    i += 2;
                    unsigned low = hex4();
                    if (low >= 0xDC00 && low < 0xE000)
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    else
                        i = back;
                }
                appendUtf8(out, u);
                break;
            }
            default: out += e;
            }
        }
        ++i;
        return out;
    }
    Json value()
    {
        space();
        Json v;
        if (i >= s.size()) {
            failed = true;
            return v;
        }
        char c = s[i];
        if (c == '{') {
            v.kind = Json::object;
            ++i;
            space();
            while (i < s.size() && s[i] != '}') {
                std::string key = str();
                space();
                ++i;  // colon
                v.members.emplace_back(key, value());
                space();
                if (s[i] == ',') ++i;
                space();
            }
            ++i;
        } else if (c == '[') {
            v.kind = Json::array;
            ++i;
            space();
            while (i < s.size() && s[i] != ']') {
                v.items.push_back(value());
                space();
                if (s[i] == ',') ++i;
                space();
            }
            ++i;
        } else if (c == '"') {
            v.kind = Json::string;
            v.text = str();
        } else if (s.substr(i, 4) == "true" || s.substr(i, 5) == "false") {
            v.kind = Json::boolean;
            v.flag = c == 't';
            i += v.flag ? 4 : 5;
        } else if (s.substr(i, 4) == "null") {
            i += 4;
        } else {
            v.kind = Json::number;
            while (i < s.size() && (s[i] == '-' || (s[i] >= '0' && s[i] <= '9') || s[i] == '.')) v.text += s[i++];
            if (v.text.empty()) failed = true;
        }
        return v;
    }
};

// The second round of unescaping of "doubleEscaped" cases: \uHHHH to the code point.
std::string unescapeTwice(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "\\u") == 0 && i + 6 <= s.size()) {
            JsonReader r{s, i + 2};
            unsigned u = r.hex4();
            i += 6;
            if (u >= 0xD800 && u < 0xDC00 && s.compare(i, 2, "\\u") == 0 && i + 6 <= s.size()) {
                JsonReader low{s, i + 2};
                unsigned l = low.hex4();
                if (l >= 0xDC00 && l < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
                    i += 6;
                }
            }
            appendUtf8(out, u);
        } else {
            out += s[i++];
        }
    }
    return out;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// Tokens as comparable lines; adjacent characters merge into one line.
struct Collector {
    std::vector<std::string> lines;
    std::string characters;
    bool partialCharacter = false;  // a characters token that cut a UTF-8 character
    std::function<void(Tokenizer&, const Token&)> onToken;
    Tokenizer* tokenizer = nullptr;

    void flush()
    {
        if (!characters.empty()) lines.push_back("Character " + inQuotes(characters));
        characters.clear();
    }
};

bool wholeCharacters(std::string_view s)
{
    if (s.empty()) return true;
    auto lead = [](unsigned char b) { return (b & 0xC0) != 0x80; };
    if (!lead(static_cast<unsigned char>(s[0]))) return false;
    std::size_t i = s.size();
    std::size_t back = 0;
    while (i > 0 && !lead(static_cast<unsigned char>(s[i - 1]))) --i, ++back;
    unsigned char b = static_cast<unsigned char>(s[i - 1]);
    std::size_t want = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return want == back + 1;
}

void collect(void* context, const Token& token)
{
    auto& c = *static_cast<Collector*>(context);
    if (token.kind == TokenKind::characters) {
        if (!wholeCharacters(token.text)) c.partialCharacter = true;
        c.characters.append(token.text);
        return;
    }
    c.flush();
    std::string line;
    switch (token.kind) {
    case TokenKind::startTag: {
        line = "StartTag " + inQuotes(token.name) + " {";
        std::vector<std::string> attributes;
        for (std::size_t i = 0; i < token.attributeCount; ++i)
            attributes.push_back(inQuotes(token.attributes[i].name) + ":" + inQuotes(token.attributes[i].value));
        std::sort(attributes.begin(), attributes.end());
        for (const auto& a : attributes) line += a + ",";
        line += "}";
        if (token.selfClosing) line += " selfClosing";
        break;
    }
    case TokenKind::endTag: line = "EndTag " + inQuotes(token.name); break;
    case TokenKind::comment: line = "Comment " + inQuotes(std::string(token.text)); break;
    case TokenKind::doctype:
        line = "DOCTYPE " + (token.hasName ? inQuotes(token.name) : "null") + " " +
               (token.hasPublicId ? inQuotes(token.publicId) : "null") + " " +
               (token.hasSystemId ? inQuotes(token.systemId) : "null") + (token.forceQuirks ? " quirks" : " ok");
        break;
    case TokenKind::endOfFile: line = "EOF"; break;
    default: break;
    }
    c.lines.push_back(line);
    if (c.onToken) c.onToken(*c.tokenizer, token);
}

struct Start {
    TokenizerState state = TokenizerState::data;
    std::string lastStartTag;
    bool allowCdata = false;
    std::function<void(Tokenizer&, const Token&)> onToken;
};

// Tokenizes `input` in chunks of at most `chunk` bytes (0: whole), or at the given cut points.
std::vector<std::string> tokenize(const std::string& input, const Start& setup, std::size_t chunk,
                                  bool* partial = nullptr, const std::vector<std::size_t>& cuts = {})
{
    Tokenizer t;
    Collector c;
    c.onToken = setup.onToken;
    c.tokenizer = &t;
    startTokenizer(t, collect, &c);
    setTokenizerState(t, setup.state);
    t.lastStartTag = setup.lastStartTag;
    t.allowCdata = setup.allowCdata;
    // Each chunk on the heap by itself, so that the sanitizers catch a read past its end.
    auto feed = [&t](std::string_view piece) {
        std::unique_ptr<char[]> copy(new char[piece.size()]);
        std::copy(piece.begin(), piece.end(), copy.get());
        feedTokenizer(t, std::string_view(copy.get(), piece.size()));
    };
    if (!cuts.empty()) {
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            feed(std::string_view(input).substr(from, cut - from));
            from = cut;
        }
        feed(std::string_view(input).substr(from));
    } else if (chunk == 0) {
        feed(input);
    } else {
        for (std::size_t i = 0; i < input.size(); i += chunk) feed(std::string_view(input).substr(i, chunk));
    }
    finishTokenizer(t);
    if (partial) *partial = c.partialCharacter;
    return c.lines;
}

std::vector<std::string> expectedTokens(const Json& output, bool twice)
{
    Collector c;
    auto s = [&](const Json& j) { return twice ? unescapeTwice(j.text) : j.text; };
    for (const Json& tok : output.items) {
        const std::string& kind = tok.items[0].text;
        if (kind == "Character") {
            c.characters += s(tok.items[1]);
            continue;
        }
        c.flush();
        if (kind == "StartTag") {
            std::string line = "StartTag " + inQuotes(s(tok.items[1])) + " {";
            std::vector<std::string> attributes;
            for (const auto& m : tok.items[2].members)
                attributes.push_back(inQuotes(twice ? unescapeTwice(m.first) : m.first) + ":" + inQuotes(s(m.second)));
            std::sort(attributes.begin(), attributes.end());
            for (const auto& a : attributes) line += a + ",";
            line += "}";
            if (tok.items.size() > 3 && tok.items[3].flag) line += " selfClosing";
            c.lines.push_back(line);
        } else if (kind == "EndTag") {
            c.lines.push_back("EndTag " + inQuotes(s(tok.items[1])));
        } else if (kind == "Comment") {
            c.lines.push_back("Comment " + inQuotes(s(tok.items[1])));
        } else if (kind == "DOCTYPE") {
            auto part = [&](const Json& j) { return j.kind == Json::null ? std::string("null") : inQuotes(s(j)); };
            c.lines.push_back("DOCTYPE " + part(tok.items[1]) + " " + part(tok.items[2]) + " " + part(tok.items[3]) +
                              (tok.items[4].flag ? " ok" : " quirks"));
        }
    }
    c.flush();
    c.lines.push_back("EOF");
    return c.lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TokenizerState stateNamed(const std::string& name)
{
    if (name == "PLAINTEXT state") return TokenizerState::plaintext;
    if (name == "RCDATA state") return TokenizerState::rcdata;
    if (name == "RAWTEXT state") return TokenizerState::rawtext;
    if (name == "Script data state") return TokenizerState::scriptData;
    if (name == "CDATA section state") return TokenizerState::cdataSection;
    return TokenizerState::data;
}

// Every case of html5lib's tokenizer tests, fed whole and a byte at a time.
TEST(TokenizerConformance, Html5libTokenizerTests)
{
    std::filesystem::path dir = std::filesystem::path(ZEILEN_SHARED) / "html5lib-tests" / "tokenizer";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no html5lib tests at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".test") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int runs = 0, failures = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string source = all.str();
        JsonReader reader{source};
        Json root = reader.value();
        ASSERT_FALSE(reader.failed) << file;
        // xmlViolation.test wants the output coerced to an XML infoset, which is not the tokenizer's.
        const Json* tests = root.get("tests");
        if (!tests) continue;
        for (const Json& test : tests->items) {
            bool twice = test.get("doubleEscaped") && test.get("doubleEscaped")->flag;
            std::string input = twice ? unescapeTwice(test.get("input")->text) : test.get("input")->text;
            std::vector<std::string> want = expectedTokens(*test.get("output"), twice);
            std::vector<std::string> states{"Data state"};
            if (const Json* s = test.get("initialStates")) {
                states.clear();
                for (const Json& name : s->items) states.push_back(name.text);
            }
            Start setup;
            if (const Json* last = test.get("lastStartTag")) setup.lastStartTag = last->text;
            for (const std::string& state : states) {
                setup.state = stateNamed(state);
                for (std::size_t chunk : {std::size_t(0), std::size_t(1)}) {
                    ++runs;
                    std::vector<std::string> got = tokenize(input, setup, chunk);
                    if (got != want) {
                        ++failures;
                        ADD_FAILURE() << file.filename().string() << ": " << test.get("description")->text << " ["
                                      << state << (chunk ? ", a byte at a time" : ", whole") << "]\ninput: "
                                      << input << "\nwant:\n" << joined(want) << "got:\n" << joined(got);
                    }
                }
            }
        }
    }
    EXPECT_GT(runs, 10000);
    std::printf("html5lib tokenizer: %d runs, %d failed\n", runs, failures);
}

// The suite's references stand at the end of their input; with more text after them in the
// chunk the tokenizer takes a faster path, which must decode the same.
TEST(TokenizerConformance, NamedReferencesWithTextAfter)
{
    std::filesystem::path file = std::filesystem::path(ZEILEN_SHARED) / "html5lib-tests" / "tokenizer" / "namedEntities.test";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no html5lib tests at " << file;
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string source = all.str();
    JsonReader reader{source};
    Json root = reader.value();
    ASSERT_FALSE(reader.failed);
    const std::string after(40, ' ');  // a blank cannot extend a name
    int cases = 0;
    for (const Json& test : root.get("tests")->items) {
        std::string input = test.get("input")->text + after;
        std::string want = "Character " + inQuotes(test.get("output")->items[0].items[1].text + after);
        ++cases;
        EXPECT_EQ(joined(tokenize(input, Start{}, 0)), joined({want, "EOF"})) << input;
    }
    EXPECT_EQ(cases, 4210);
}

// The checked-in table is what its generator makes of the html5lib list.
TEST(TokenizerConformance, EntityTableIsGenerated)
{
    std::filesystem::path shared = ZEILEN_SHARED;
    if (!std::filesystem::exists(shared / "html5lib-tests")) GTEST_SKIP() << "no html5lib tests at " << shared;
    std::string command = "python3 '" + std::string(ZEILEN_SOURCE) + "/html/gen_entities.py' '" + shared.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string generated;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) generated.append(buffer, n);
    if (::pclose(pipe) != 0) GTEST_SKIP() << "python3 did not run the generator";
    std::ifstream in(std::filesystem::path(ZEILEN_SOURCE) / "html" / "entities.inc", std::ios::binary);
    std::stringstream checkedIn;
    checkedIn << in.rdbuf();
    EXPECT_TRUE(generated == checkedIn.str()) << "html/entities.inc is stale: run html/gen_entities.py";
    EXPECT_EQ(namedReferences().size(), 2231u);
}

// What the suite does not cover: where a chunk boundary falls, and the tree builder's contract.
struct ChunkCase {
    const char* name;
    std::string input;
    std::vector<std::size_t> cuts;
    std::vector<std::string> want;
};

TEST(Tokenizer, ChunkBoundaries)
{
    const ChunkCase cases[] = {
        // A CR at the end of a chunk and the LF at the start of the next are one line break.
        {"crlf", "a\r\nb", {2}, {"Character \"a\nb\"", "EOF"}},
        {"crlf in attribute", "<p x='a\r\nb'>", {8}, {"StartTag \"p\" {\"x\":\"a\nb\",}", "EOF"}},
        {"crlf in comment", "<!--a\r\nb-->", {6}, {"Comment \"a\nb\"", "EOF"}},
        // A lone CR before the boundary stays one LF, the next chunk's text is kept.
        {"lone cr", "a\rb", {2}, {"Character \"a\nb\"", "EOF"}},
        {"cr cr lf", "\r\r\n", {1, 2}, {"Character \"\n\n\"", "EOF"}},
        // A two-byte and a four-byte character cut in the middle.
        {"umlaut", "\xC3\xA4x", {1}, {"Character \"\xC3\xA4x\"", "EOF"}},
        {"emoji", "\xF0\x9F\x98\x80", {1, 2, 3}, {"Character \"\xF0\x9F\x98\x80\"", "EOF"}},
        {"umlaut in tag name", "<t\xC3\xA4>", {3}, {"StartTag \"t\xC3\xA4\" {}", "EOF"}},
        // A named reference cut anywhere keeps its longest match.
        {"named", "&not;x", {2, 4}, {"Character \"\xC2\xAC" "x\"", "EOF"}},
        {"legacy prefix", "&notit;", {3}, {"Character \"\xC2\xAC" "it;\"", "EOF"}},
        {"attribute legacy", "<a href='?x&amp=1'>", {13}, {"StartTag \"a\" {\"href\":\"?x&amp=1\",}", "EOF"}},
        {"numeric", "&#x41;&#65", {4, 8}, {"Character \"AA\"", "EOF"}},
        // Keywords read across the boundary.
        {"comment open", "<!-- c -->", {3}, {"Comment \" c \"", "EOF"}},
        {"doctype", "<!DOCTYPE html PUBLIC \"x\">", {5, 17},
         {"DOCTYPE \"html\" \"x\" null ok", "EOF"}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool partial = false;
        EXPECT_EQ(joined(tokenize(c.input, Start{}, 0, &partial, c.cuts)), joined(c.want));
        EXPECT_FALSE(partial) << "a characters token cut a UTF-8 character";
    }
}

// As the tree builder does: raw text elements switch the tokenizer's state.
void switchLikeTreeBuilder(Tokenizer& t, const Token& token)
{
    if (token.kind != TokenKind::startTag) return;
    if (token.name == "title" || token.name == "textarea") setTokenizerState(t, TokenizerState::rcdata);
    if (token.name == "style") setTokenizerState(t, TokenizerState::rawtext);
    if (token.name == "script") setTokenizerState(t, TokenizerState::scriptData);
    if (token.name == "plaintext") setTokenizerState(t, TokenizerState::plaintext);
    if (token.name == "svg") t.allowCdata = true;
}

// Whatever the chunking, the same tokens, and never a character cut in two.
TEST(Tokenizer, SameTokensForEveryCut)
{
    const std::string inputs[] = {
        "<!DOCTYPE html><html lang=de><body>\r\n<table border=1><tr><td>Preis &euro;</td>"
        "<td class=\"x\" CLASS='y'>2,40&nbsp;&#x20AC;&#128;</td></tr>\r</table>",
        "<script>var a = '<!--<script>x</script>-->'; if (a<b) {}</script><p>\xC3\xA4\xE2\x82\xAC</p>",
        "<title>a &amp; <b></title><textarea>&lt;\r\n</textarea><style>p{}</style><!-- x -- y --!>",
        "<svg><![CDATA[a]]b]]]></svg><plaintext>all <text> &amp;",
        "<a b='&ampx' c=&notin; d=\"&#x110000;&#0;&#xD800;\" e>x</a><!DOCTYPE x SYSTEM 'y'>",
    };
    Start setup;
    setup.onToken = switchLikeTreeBuilder;
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        std::vector<std::string> whole = tokenize(input, setup, 0);
        for (std::size_t a = 1; a < input.size(); ++a) {
            for (std::size_t b = a; b < std::min(input.size(), a + 5); ++b) {
                bool partial = false;
                std::vector<std::size_t> cuts{a};
                if (b > a) cuts.push_back(b);
                ASSERT_EQ(joined(tokenize(input, setup, 0, &partial, cuts)), joined(whole)) << "cut at " << a << "," << b;
                ASSERT_FALSE(partial) << "cut at " << a << "," << b;
            }
        }
    }
}

// Whole pages take the block-at-a-time paths that a byte at a time never takes: the tokens
// must still be the same.
TEST(Tokenizer, CorpusPagesWholeAndByteByByte)
{
    std::filesystem::path dir = std::filesystem::path(ZEILEN_SHARED) / "corpus";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    Start setup;
    setup.onToken = switchLikeTreeBuilder;
    int pages = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string bytes = all.str(), page;
        // The decoder hands on UTF-8; read the Latin-1 pages as such.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : 0;
            bool ok = n > 0 && i + n <= bytes.size();
            for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
            if (ok) {
                page.append(bytes, i, n);
                i += n - 1;
            } else {
                appendUtf8(page, b);
            }
        }
        SCOPED_TRACE(e.path().filename().string());
        ++pages;
        std::string whole = joined(tokenize(page, setup, 0));
        EXPECT_EQ(joined(tokenize(page, setup, 1)), whole);
        EXPECT_EQ(joined(tokenize(page, setup, 17)), whole);
    }
    EXPECT_GT(pages, 10);
}

// The handler's state switch applies from the next character; the end tag must be appropriate.
TEST(Tokenizer, HandlerSwitchesState)
{
    Start setup;
    setup.onToken = [](Tokenizer& t, const Token& token) {
        if (token.kind == TokenKind::startTag && token.name == "title") setTokenizerState(t, TokenizerState::rcdata);
    };
    EXPECT_EQ(joined(tokenize("<title><b>&lt;</titlex></TITLE><b>", setup, 0)),
              joined({"StartTag \"title\" {}", "Character \"<b><</titlex>\"", "EndTag \"title\"", "StartTag \"b\" {}",
                      "EOF"}));
}

// A NUL in the data state is passed on (the tree builder drops it); elsewhere it is U+FFFD.
TEST(Tokenizer, NulByState)
{
    EXPECT_EQ(joined(tokenize(std::string("a\0b", 3), Start{}, 0)), joined({std::string("Character \"a\0b\"", 15), "EOF"}));
    Start raw;
    raw.state = TokenizerState::rawtext;
    EXPECT_EQ(joined(tokenize(std::string("a\0b", 3), raw, 0)), joined({"Character \"a\xEF\xBF\xBD" "b\"", "EOF"}));
}

// Many attributes go through a hash table: duplicates are still dropped, the first kept, and
// the table of one tag does not leak into the next.
TEST(Tokenizer, ManyAttributes)
{
    std::string tag = "<p";
    for (int i = 0; i < 300; ++i) tag += " a" + std::to_string(i) + "=" + std::to_string(i);
    for (int i = 299; i >= 0; i -= 7) tag += " A" + std::to_string(i) + "=x";
    tag += ">";
    struct Seen {
        std::vector<std::size_t> counts;
        bool firstKept = true;
    } seen;
    Tokenizer t;
    startTokenizer(t, [](void* context, const Token& token) {
        auto& s = *static_cast<Seen*>(context);
        if (token.kind != TokenKind::startTag) return;
        s.counts.push_back(token.attributeCount);
        for (std::size_t i = 0; i < token.attributeCount; ++i)
            if (token.attributes[i].value == "x") s.firstKept = false;
    }, &seen);
    feedTokenizer(t, tag);
    // The second tag has as many attributes as the first held in its table, and two repeats.
    std::string second = "<q";
    for (int i = 0; i < 300; ++i) second += " b" + std::to_string(i);
    feedTokenizer(t, second + " b5 b250>");
    finishTokenizer(t);
    EXPECT_EQ(seen.counts, (std::vector<std::size_t>{300, 300}));
    EXPECT_TRUE(seen.firstKept);
}

// Hostile sizes: a comment, a value, a tag name of megabytes and a tag with 70,000 attributes
// are cut, so that memory stays bounded; the cut is the same however the input is chunked.
TEST(Tokenizer, HugeTokensAreCut)
{
    struct Sizes {
        std::vector<std::size_t> sizes;
    };
    auto run = [](const std::string& input, std::size_t chunk, bool& cut) {
        Sizes seen;
        Tokenizer t;
        startTokenizer(t, [](void* context, const Token& token) {
            auto& s = static_cast<Sizes*>(context)->sizes;
            if (token.kind == TokenKind::comment) {
                s.push_back(token.text.size());
                s.push_back(token.text.substr(token.text.size() - 2) == "x ");
            }
            if (token.kind == TokenKind::startTag) {
                s.push_back(token.name.size());
                s.push_back(token.attributeCount);
                if (token.attributeCount) s.push_back(token.attributes[0].value.size());
            }
        }, &seen);
        for (std::size_t i = 0; i < input.size(); i += chunk) feedTokenizer(t, std::string_view(input).substr(i, chunk));
        finishTokenizer(t);
        cut = t.textCut;
        return seen.sizes;
    };
    const std::size_t mib = std::size_t(1) << 20;
    // The cut falls inside the "\xC3\xA4": it is blanked, not split, and the text after it is
    // dropped too (the size shows which of the two).
    std::string comment = "<!--" + std::string(mib - 1, 'x') + "\xC3\xA4" + std::string(mib, '-') + "y-->";
    std::string value = "<p v='" + std::string(2 * mib, 'v') + "'>";
    std::string name = "<a" + std::string(2 * mib, 'n') + ">";
    std::string many = "<b";
    for (int i = 0; i < 70000; ++i) many += " a" + std::to_string(i);
    many += ">";
    struct Row {
        const char* name;
        std::string input;
        std::vector<std::size_t> want;
    } rows[] = {
        {"comment", comment, {mib, 1}},
        {"value", value, {1, 1, mib}},
        {"tag name", name, {mib, 0}},
        {"attributes", many, {1, 65536, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bool cut = false;
        EXPECT_EQ(run(r.input, r.input.size(), cut), r.want);
        EXPECT_TRUE(cut);
        EXPECT_EQ(run(r.input, 4093, cut), r.want);
    }
}

// Storage is reused: a second identical tag does not grow the attribute list.
TEST(Tokenizer, ReusesAttributeStorage)
{
    struct Seen {
        std::size_t attributeSlots = 0;
    } seen;
    Tokenizer t;
    startTokenizer(t, [](void* context, const Token& token) {
        if (token.kind == TokenKind::startTag) static_cast<Seen*>(context)->attributeSlots = token.attributes.size();
    }, &seen);
    for (int i = 0; i < 1000; ++i) feedTokenizer(t, "<td a=1 b=2 a=3>x</td>");
    finishTokenizer(t);
    EXPECT_EQ(seen.attributeSlots, 3u);  // a, b and the slot the dropped duplicate used
}

// The lane keeps a token for each plain tag name and a copy of each start tag with attributes
// that repeats, and joins text around short references in one loop: fed whole, a page takes
// those paths; a byte at a time, the states. The tokens must be the same.
TEST(Tokenizer, RepeatedTagsAndReferencesMatchTheStates)
{
    std::string names;  // every two-letter name: the slots by first two bytes collide
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b : {'a', 'q', '1'}) names += std::string("<") + a + b + "></" + char(a - 32) + b + "><" + a + b + ">";
    struct Case {
        const char* name;
        std::string unit;  // repeated, so that the second and later copies hit what the first left
    } cases[] = {
        {"two-letter names", names},
        // Names up to 7 bytes get a token; 8 and more go the other way; digits and upper case.
        {"name lengths", "<abcdefg><abcdefgh></ABCDEFG><h1></H1><Td><tD>"},
        // The same tag bytes, and tags that differ in one byte, in the length or in the quote.
        {"attributes", "<td class=\"preis\">1<td class=\"preiz\">2<td class='preis'>3<td class=\"preis\" >4<td class=preis>"
                       "<td class=\"preisXA\">5<td class=\"preisXB\">6"},  // the first 16 bytes alike
        // Copies are kept by their length and the bytes at both ends: tags alike in those.
        {"same ends", "<tr class=\"oddA\">1<tr class=\"evnA\">2<tr class=\"oddA\" >3"},
        // A ">" inside a value: the bytes up to the first ">" are not the tag.
        {"gt in value", "<td title=\"a>b\">x<td title=\"a>c\">y"},
        // Upper-case and repeated attribute names, a self-closing tag, an unquoted value with "&".
        {"odd attributes", "<td CLASS=\"x\" Class=\"y\"><br class=\"x\"/><a href=a&amp;b>"},
        // A copied start tag switches the state as its first reading did.
        {"script", "<script type=\"t\">if (a<b) x = '</td>';</script><title lang=\"de\">&amp;<b></title>"},
        // References: short ones, one whose text is longer than its name, legacy and unknown
        // ones, and one cut by the end of a text.
        {"references", "1&nbsp;kg&euro;x&amp;&lt;&gt;|&nGt;&notin;&notit;&ampx;&zzzz;&#x41;&lt<td>"},
        // The last reference known by its first two bytes: names that share them, one the
        // start of another, and a legacy one without ";" after the same with it.
        {"known references", "&not;&notin;&not;&notinva;&nbsp;&nbsp&nbsp;&nbsp x&nbsp;&nb;"},
        {"reference pieces", "&auml;a&ouml;bb&uuml;" + std::string(40, 'c') + "&szlig;\r\n&Auml;<td>"},
    };
    Start setup;
    setup.onToken = switchLikeTreeBuilder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string page;
        for (int i = 0; i < 4; ++i) page += c.unit + "\n";
        page += std::string(40, ' ');  // the blocks read at the end stay inside the chunk
        EXPECT_EQ(joined(tokenize(page, setup, 0)), joined(tokenize(page, setup, 1)));
    }
}

// How characters reach the handler: as one token until the next other token, with white space
// alone dropped where the tree builder says it would change nothing, and at most about 64 KiB
// joined in a copy.
TEST(Tokenizer, CharacterTokens)
{
    struct Seen {
        std::vector<std::string> tokens;
        bool drop = false;
    };
    auto run = [](const std::string& input, bool drop) {
        Seen seen;
        seen.drop = drop;
        Tokenizer t;
        startTokenizer(t, [](void* context, const Token& token) {
            auto& s = *static_cast<Seen*>(context);
            if (token.kind == TokenKind::characters)
                s.tokens.push_back(token.text.size() > 40 ? std::to_string(token.text.size()) + " bytes" : std::string(token.text));
            else if (token.kind != TokenKind::endOfFile)
                s.tokens.push_back("<" + token.name + ">");
        }, &seen);
        t.dropSpaceText = drop;
        feedTokenizer(t, input);
        finishTokenizer(t);
        return seen.tokens;
    };
    const std::string pad(40, 'x');  // after the last tag, so that the lane reads it
    const std::size_t limit = 65536;
    struct Case {
        const char* name;
        std::string input;
        bool drop;
        std::vector<std::string> want;
    } cases[] = {
        {"space kept", "<tr>\n  <td>a</td>\n</tr>" + pad, false, {"<tr>", "\n  ", "<td>", "a", "<td>", "\n", "<tr>", pad}},
        // Dropped before a tag, whether the tag is known yet or not.
        {"space dropped", "<tr>\n  <td>a</td>\n</tr>\n<tr>\t\f <td>" + pad, true,
         {"<tr>", "<td>", "a", "<td>", "<tr>", "<tr>", "<td>", pad}},
        // Not white space alone: a reference, a "<" that opens no tag, a CR made LF.
        {"space with more", "<tr> &nbsp; <td> < 5 <td>\r\n<td>" + pad, true,
         {"<tr>", " \xC2\xA0 ", "<td>", " < 5 ", "<td>", "<td>", pad}},
        // A text that references part is one token, its pieces joined.
        {"joined", "<td>1&nbsp;kg&euro;<td>&auml;&ouml;<td>" + pad, false,
         {"<td>", "1\xC2\xA0kg\xE2\x82\xAC", "<td>", "\xC3\xA4\xC3\xB6", "<td>", pad}},
        // A joined text goes out once it reaches the limit, after the piece that reached it.
        {"limit reached by a piece", std::string(limit - 2, 'a') + "&amp;" + std::string(10, 'b') + "&amp;c<p>" + pad, false,
         {std::to_string(limit + 9) + " bytes", "&c", "<p>", pad}},
        // A text held as a view goes out as it is before a reference would make it a copy.
        {"long view", std::string(limit, 'a') + "&amp;" + std::string(10, 'b') + "<p>" + pad, false,
         {std::to_string(limit) + " bytes", "&bbbbbbbbbb", "<p>", pad}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.input, c.drop), c.want);
    }
}

}  // namespace
