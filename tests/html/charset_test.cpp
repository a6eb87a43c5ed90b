#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "html/charset.h"
#include "tests/html/hex.h"
#include "zeilen/pipeline.h"

using namespace korvalis;

namespace {

const std::string shared = ZEILEN_SHARED;

bool readWhole(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

using korvalis::testing::hex;

std::string decodeWhole(Encoding e, std::string_view bytes, bool* replaced = nullptr)
{
    Decoder d;
    startDecoder(d, e);
    std::string out;
    decode(d, bytes, out);
    finishDecoder(d, out);
    closeDecoder(d);
    if (replaced) *replaced = d.replaced;
    return out;
}

std::string decodeByteByByte(Encoding e, std::string_view bytes)
{
    Decoder d;
    startDecoder(d, e);
    std::string out;
    for (char c : bytes) decode(d, std::string_view(&c, 1), out);
    finishDecoder(d, out);
    closeDecoder(d);
    return out;
}

// Through decodeChunk as the pipeline feeds it; `inPlace` counts the chunks it handed back as
// views into their input.
std::string decodeChunked(Encoding e, std::string_view bytes, std::size_t chunk, bool* replaced = nullptr,
                          int* inPlace = nullptr)
{
    Decoder d;
    startDecoder(d, e);
    std::string out, scratch;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        std::string_view piece = bytes.substr(at, chunk);
        std::string_view text = decodeChunk(d, piece, scratch);
        if (inPlace && !text.empty() && text.data() == piece.data()) ++*inPlace;
        out.append(text);
    }
    finishDecoder(d, out);
    closeDecoder(d);
    if (replaced) *replaced = d.replaced;
    return out;
}

std::string encodeWith(Encoding e, std::string_view utf8)
{
    Encoder enc;
    startEncoder(enc, e);
    std::string out;
    encode(enc, utf8, out);
    EXPECT_EQ(encodedLength(enc, utf8), out.size()) << "encodedLength disagrees with encode";
    return out;
}

}  // namespace

// Every label of encodings.json names its encoding; the generated table is not stale or partial.
TEST(Charset, EveryWhatwgLabel)
{
    std::string json;
    if (!readWhole(shared + "/whatwg-encoding/encodings.json", json))
        GTEST_SKIP() << "../shared/whatwg-encoding is absent";
    // The file's shape: {"labels": ["a", "b"], "name": "N"} per encoding.
    int checked = 0;
    for (std::size_t at = json.find("\"labels\""); at != std::string::npos;
         at = json.find("\"labels\"", at + 1)) {
        std::size_t close = json.find(']', at);
        std::size_t nameKey = json.find("\"name\"", close);
        std::size_t nameStart = json.find('"', json.find(':', nameKey)) + 1;
        std::string name = json.substr(nameStart, json.find('"', nameStart) - nameStart);
        std::string list = json.substr(at, close - at);
        for (std::size_t q = list.find('"', 9); q != std::string::npos; q = list.find('"', q + 1)) {
            std::size_t end = list.find('"', q + 1);
            std::string label = list.substr(q + 1, end - q - 1);
            q = end;
            SCOPED_TRACE(label);
            EXPECT_EQ(encodingName(encodingForLabel(label)), name);
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

TEST(Charset, Labels)
{
    struct Case {
        const char* label;
        const char* want;  // "" for none
        const char* wantOutput;
    } cases[] = {
        {"latin1", "windows-1252", "windows-1252"},        // the legacy aliases of windows-1252
        {"ISO-8859-1", "windows-1252", "windows-1252"},    // any case
        {" \tus-ascii\n", "windows-1252", "windows-1252"}, // trimmed of ASCII white space
        {"utf8", "UTF-8", "UTF-8"},
        {"l9", "ISO-8859-15", "ISO-8859-15"},
        {"utf-16", "UTF-16LE", ""},                        // decodes, but korvalis cannot read it
        {"sjis", "Shift_JIS", ""},                         // multi-byte: input only
        {"iso-2022-kr", "replacement", ""},                // the replacement encoding
        {"x-user-defined", "x-user-defined", "x-user-defined"},
        {"cp850", "", "IBM850"},                           // korvalis's console code page: output only
        {"IBM850", "", "IBM850"},
        {"850", "", "IBM850"},
        {"utf-8 ", "UTF-8", "UTF-8"},
        {"utf 8", "", ""},                                 // inner blanks are not trimmed
        {"", "", ""},
        {"a-label-far-longer-than-any-real-one", "", ""},  // no overflow of the folding buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodingName(encodingForLabel(c.label)), c.want);
        EXPECT_EQ(encodingName(outputEncodingForLabel(c.label)), c.wantOutput);
    }
    EXPECT_EQ(encodingForLabel("nonsense"), noEncoding);
    EXPECT_TRUE(holdsAscii(encodingForLabel("koi8-r")));
    EXPECT_FALSE(holdsAscii(encodingForLabel("gbk")));
    EXPECT_FALSE(holdsAscii(noEncoding));
}

// The html5lib encoding tests against the sniffing of the first bytes.
TEST(Charset, Html5libEncodingTests)
{
    // Cases the prescan of the first 1024 bytes cannot decide, with the reason.
    const std::map<std::string, std::string> outside = {
        {"tests1.dat#48", "the declaration stands past the first 1024 bytes (2048-byte comment)"},
        {"tests1.dat#49", "the declaration stands past the first 1024 bytes (2049-byte comment)"},
        {"tests1.dat#50", "the declaration stands past the first 1024 bytes (4096-byte comment)"},
        {"tests1.dat#51", "the declaration stands past the first 1024 bytes (4097-byte comment)"},
        {"tests1.dat#52", "the declaration stands past the first 1024 bytes (8192-byte comment)"},
        {"tests1.dat#53", "the declaration stands past the first 1024 bytes (8193-byte comment)"},
        {"tests1.dat#54", "the declaration stands past the first 1024 bytes, after scripts"},
        {"scripted/tests1.dat#1", "a script writes the declaration from two strings"},
    };
    std::set<std::string> differing;
    int cases = 0;
    for (const char* file : {"tests1.dat", "tests2.dat", "test-yahoo-jp.dat", "scripted/tests1.dat"}) {
        std::string text;
        if (!readWhole(shared + "/html5lib-tests/encoding/" + file, text))
            GTEST_SKIP() << "../shared/html5lib-tests is absent";
        int number = 0;
        for (std::size_t at = text.find("#data\n"); at != std::string::npos; at = text.find("#data\n", at + 1)) {
            std::size_t start = at + 6;
            std::size_t mark = text.find("\n#encoding\n", start);
            ASSERT_NE(mark, std::string::npos);
            std::string data = text.substr(start, mark - start);
            std::size_t nameStart = mark + 11;
            std::string want = text.substr(nameStart, text.find('\n', nameStart) - nameStart);
            std::string name = std::string(file) + "#" + std::to_string(++number);
            ++cases;
            std::size_t bomLength;
            Encoding got = sniffEncoding(data, bomLength);
            if (got != encodingForLabel(want)) differing.insert(name);
            if (!outside.count(name)) {
                EXPECT_EQ(encodingName(got), encodingName(encodingForLabel(want))) << name;
            }
        }
    }
    EXPECT_EQ(cases, 59 + 22 + 1 + 1);
    std::set<std::string> listed;
    for (const auto& [name, reason] : outside) listed.insert(name);
    EXPECT_EQ(differing, listed) << "the cases outside the prescan are exactly those listed";
}

TEST(Charset, Sniffing)
{
    std::string longAscii(70000, 'a');
    std::string cutAt64k = std::string(sniffLength - 1, 'a') + "\xC3";
    struct Case {
        const char* name;
        std::string head;
        const char* want;
        std::size_t bom;
    } cases[] = {
        // A BOM beats a <meta> that says otherwise.
        {"bom", "\xEF\xBB\xBF<meta charset=\"iso-8859-2\">", "UTF-8", 3},
        {"bom-utf16le", std::string("\xFF\xFE<\0", 4), "UTF-16LE", 2},
        {"bom-utf16be", std::string("\xFE\xFF\0<", 4), "UTF-16BE", 2},
        // The prescan beats valid UTF-8 text.
        {"meta-before-utf8", "<meta charset=iso-8859-15>\xC3\xA4", "ISO-8859-15", 0},
        {"utf8-text", "<p>Gr\xC3\xBC\xC3\x9F" "e", "UTF-8", 0},
        // Plain ASCII has no multi-byte character: the default holds.
        {"ascii", "<p>plain", "windows-1252", 0},
        {"latin1-text", "<p>Gr\xFC\xDF" "e", "windows-1252", 0},
        // A sequence cut at the end of the whole page is invalid.
        {"cut-at-end", "\xC3\xA4 \xC3", "windows-1252", 0},
        // A sequence cut at 64 KiB counts only with a multi-byte character before it.
        {"cut-at-64k-ascii", cutAt64k, "windows-1252", 0},
        {"cut-at-64k", "\xC3\xA4" + cutAt64k.substr(2) + "\xA4", "UTF-8", 0},
        // Invalid UTF-8 past 64 KiB is not looked at.
        {"past-64k", "\xC3\xA4" + longAscii + "\xFF", "UTF-8", 0},
        // The UTF-16 XML declarations of the prescan.
        {"xml-utf16le", std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE", 0},
        // "get an XML encoding" when no <meta> decides.
        {"xml-declaration", "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><p>", "ISO-8859-2", 0},
        {"xml-declaration-utf16", "<?xml encoding='utf-16'?>", "UTF-8", 0},
        // x-user-defined from a <meta> becomes windows-1252.
        {"meta-user-defined", "<meta charset=x-user-defined>", "windows-1252", 0},
        // An unknown label is passed over, a later <meta> still counts.
        {"meta-unknown", "<meta charset=bogus><meta charset=koi8-r>", "KOI8-R", 0},
        // The replacement encoding is a real result of the prescan.
        {"meta-replacement", "<meta charset=iso-2022-kr>", "replacement", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t bom = 99;
        EXPECT_EQ(encodingName(sniffEncoding(c.head, bom)), c.want);
        EXPECT_EQ(bom, c.bom);
    }
    // The prescan looks at 1024 bytes only.
    std::string late = std::string(1020, ' ') + "<meta charset=iso-8859-2>";
    EXPECT_EQ(prescanForMeta(late), noEncoding);
    EXPECT_EQ(prescanForMeta(late.substr(1020)), encodingForLabel("iso-8859-2"));
}

// Each case decoded whole and byte by byte: any chunking gives the same text.
TEST(Charset, Decoding)
{
    struct Case {
        const char* name;
        const char* encoding;
        std::string bytes;
        std::string want;
        bool replaced;
    } cases[] = {
        {"utf8-valid", "utf-8", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z", false},
        // Maximal subparts: one U+FFFD for a truncated sequence, then the byte that broke it.
        {"utf8-truncated", "utf-8", "\xE2\x82" "a", "\xEF\xBF\xBD" "a", true},
        {"utf8-lone-continuation", "utf-8", "\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        // Overlong forms and surrogates fail at their second byte: one U+FFFD per byte.
        {"utf8-overlong", "utf-8", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"utf8-overlong-3", "utf-8", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"utf8-surrogate", "utf-8", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"utf8-above-10ffff", "utf-8", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"utf8-f5", "utf-8", "\xF5", "\xEF\xBF\xBD", true},
        {"utf8-4byte-cut", "utf-8", "\xF0\x9F\x98", "\xEF\xBF\xBD", true},
        {"utf8-cut-then-valid", "utf-8", "\xF0\x9F\xC3\xA4", "\xEF\xBF\xBD\xC3\xA4", true},
        {"utf8-nul", "utf-8", std::string("a\0b", 3), std::string("a\0b", 3), false},
        // UTF-16: pairs join, unpaired surrogates and an odd last byte become U+FFFD.
        {"utf16le-pair", "utf-16le", std::string("A\0\x3D\xD8\x00\xDE", 6), "A\xF0\x9F\x98\x80", false},
        {"utf16be-text", "utf-16be", std::string("\0A\0\xE4", 4), "A\xC3\xA4", false},
        {"utf16le-lone-high", "utf-16le", std::string("\x3D\xD8" "A\0", 4), "\xEF\xBF\xBD" "A", true},
        {"utf16le-lone-low", "utf-16le", std::string("\x00\xDE" "A\0", 4), "\xEF\xBF\xBD" "A", true},
        {"utf16le-high-at-end", "utf-16le", std::string("\x3D\xD8", 2), "\xEF\xBF\xBD", true},
        {"utf16le-odd-byte", "utf-16le", std::string("A\0B", 3), "A\xEF\xBF\xBD", true},
        // windows-1252's 0x80-0x9F are not the C1 controls, but 0x81 maps to U+0081.
        {"windows-1252-c1", "windows-1252", "\x80\x8A\x81\x9F", "\xE2\x82\xAC\xC5\xA0\xC2\x81\xC5\xB8", false},
        {"latin1-is-windows-1252", "iso-8859-1", "\x84\xE4", "\xE2\x80\x9E\xC3\xA4", false},
        {"iso-8859-15-euro", "iso-8859-15", "\xA4\xBC", "\xE2\x82\xAC\xC5\x92", false},
        // A byte the index leaves unmapped becomes U+FFFD.
        {"windows-874-unmapped", "windows-874", "\xDB" "a", "\xEF\xBF\xBD" "a", true},
        {"koi8-r", "koi8-r", "\xC1\xE1", "\xD0\xB0\xD0\x90", false},
        {"user-defined", "x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF", false},
        {"replacement", "iso-2022-kr", "abc", "\xEF\xBF\xBD", true},
        // Shift_JIS is Windows-31J: ASCII 0x5C stays, 0x80 is U+0080, 0xB1 half-width katakana.
        {"shift_jis", "shift_jis", "\x82\xA0\x93\xFA\x96\x7B\x5C\x80\xB1", "\xE3\x81\x82\xE6\x97\xA5\xE6\x9C\xAC\x5C\xC2\x80\xEF\xBD\xB1", false},
        {"shift_jis-eudc", "shift_jis", "\xF0\x40", "\xEE\x80\x80", false},  // Private Use by the decoder's rule
        // An ASCII byte after a lead byte is not swallowed; another byte is.
        {"shift_jis-ascii-trail", "shift_jis", "\x81\x20", "\xEF\xBF\xBD ", true},
        {"shift_jis-bad-trail", "shift_jis", "\x81\xFD" "a", "\xEF\xBF\xBD" "a", true},
        {"shift_jis-lead-at-end", "shift_jis", "a\x82", "a\xEF\xBF\xBD", true},
        // EUC-KR is code page 949: KS X 1001 and the Unified Hangul Code.
        {"euc-kr", "euc-kr", "\xB0\xA1\x81\x41", "\xEA\xB0\x80\xEA\xB0\x82", false},
        {"euc-kr-invalid", "euc-kr", "\x80\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        // GBK decodes as gb18030: 0x80 is the euro sign, 0xA3 0xA0 the ideographic space.
        {"gbk", "gbk", "\xC4\xE3\xBA\xC3\x80\xA3\xA0", "\xE4\xBD\xA0\xE5\xA5\xBD\xE2\x82\xAC\xE3\x80\x80", false},
        // Four bytes: the ranges, U+FE10 that glibc's GB18030-2022 no longer has, the astral planes.
        {"gb18030-four", "gb18030", "\x81\x30\x81\x30\x84\x31\x82\x36\x81\x35\xF4\x37\x90\x30\x81\x30", "\xC2\x80\xEF\xB8\x90\xEE\x9F\x87\xF0\x90\x80\x80", false},
        // A broken four-byte sequence gives back all but its first byte.
        {"gb18030-broken", "gb18030", "\x81\x30\x81\x20", "\xEF\xBF\xBD" "0\xEF\xBF\xBD ", true},
        {"gb18030-unmapped", "gb18030", "\x84\x32\xA4\x30", "\xEF\xBF\xBD", true},
        // The index keeps 0xFE51-0xFE91's six in Private Use where glibc gives astral ideographs.
        {"gb18030-pua", "gb18030", "\xFE\x51\xFE\x53\xFE\x91", "\xEE\xA0\x96\xEE\xA0\x98\xEE\xA1\x95", false},
        {"gbk-pua", "gbk", "\xFE\x6C\xFE\x76", "\xEE\xA0\xB1\xEE\xA0\xBB", false},
        // Big5 with HKSCS; four pointers stand for two code points; 0xA3E1 is the euro sign and
        // 0xA1C2 U+00AF as the WHATWG index has them, not as glibc's BIG5-HKSCS.
        {"big5", "big5", "\xA4\xA4\xA4\xE5\x88\x62\xA3\xE1\xA1\xC2", "\xE4\xB8\xAD\xE6\x96\x87\xC3\x8A\xCC\x84\xE2\x82\xAC\xC2\xAF", false},
        {"big5-hkscs", "big5", "\x87\x40", "\xE4\x8F\xB0", false},
        // Index entries glibc's tables lack: HKSCS duplicates of Big5 characters (an ASCII trail is
        // not given back), the control pictures (0xA3E0 is U+2421), the ETEN radicals, and 0xF9FE,
        // U+FFED where code page 950 has U+2593.
        {"big5-index-gaps", "big5", "\x8E\x69\x92\xB0\xFE\xDD\xA3\xC0\xA3\xE0\xC6\xCF\xF9\xFE",
         "\xE7\xAE\xB8\xE5\x85\x9B\xE7\xA0\x89\xE2\x90\x80\xE2\x90\xA1\xE5\xBB\xB4\xEF\xBF\xAD", false},
        // EUC-JP: JIS X 0208, half-width katakana after 0x8E, JIS X 0212 after 0x8F.
        {"euc-jp", "euc-jp", "\xC6\xFC\xCB\xDC\x8E\xB1\x8F\xB0\xA1", "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1\xE4\xB8\x82", false},
        {"euc-jp-bad-0212", "euc-jp", "\x8F\x41", "\xEF\xBF\xBD" "A", true},
        // ISO-2022-JP: JIS X 0208, Roman (yen sign), katakana, and the errors of its escapes.
        {"iso-2022-jp", "iso-2022-jp", "\x1B$B\x46\x7C\x4B\x5C\x1B(Ba\x1B(J\x5C\x1B(I\x31\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC" "a\xC2\xA5\xEF\xBD\xB1", false},
        {"iso-2022-jp-empty-shift", "iso-2022-jp", "\x1B$B\x1B(Bz", "\xEF\xBF\xBD" "z", true},
        {"iso-2022-jp-bad-escape", "iso-2022-jp", "\x1B(Ka", "\xEF\xBF\xBD(Ka", true},
        {"iso-2022-jp-cut-pair", "iso-2022-jp", "\x1B$B\x46", "\xEF\xBF\xBD", true},
        {"iso-2022-jp-shift-out", "iso-2022-jp", "a\x0E", "a\xEF\xBF\xBD", true},
        {"replacement-empty", "iso-2022-kr", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Encoding e = encodingForLabel(c.encoding);
        ASSERT_NE(e, noEncoding);
        bool replaced = false;
        std::string whole = decodeWhole(e, c.bytes, &replaced);
        EXPECT_EQ(hex(whole), hex(c.want));
        EXPECT_EQ(hex(decodeByteByByte(e, c.bytes)), hex(c.want));
        EXPECT_EQ(replaced, c.replaced);
        for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(64)}) {
            bool chunkReplaced = false;
            EXPECT_EQ(hex(decodeChunked(e, c.bytes, chunk, &chunkReplaced)), hex(c.want)) << "chunks of " << chunk;
            EXPECT_EQ(chunkReplaced, c.replaced) << "chunks of " << chunk;
        }
    }
}

// decodeChunk reads ASCII a block at a time: a byte above 0x7F at every place in and around the
// blocks, in any chunking, decodes as decode() does; valid UTF-8 is handed on without a copy.
TEST(Charset, ChunkDecodingMatchesDecode)
{
    struct Case {
        const char* name;
        const char* encoding;
        std::string high;  // put among ASCII bytes
        bool inPlace;      // the page as one chunk goes on as a view of it
    } cases[] = {
        {"utf8-two-byte", "utf-8", "\xC3\xA4", true},
        {"utf8-four-byte", "utf-8", "\xF0\x9F\x98\x80", true},
        // An invalid byte is replaced, so that chunk is decoded into the scratch buffer.
        {"utf8-invalid", "utf-8", "\xFF", false},
        {"utf8-truncated", "utf-8", "\xE2\x82", false},
        {"windows-1252", "windows-1252", "\x80\xE4", false},
        {"windows-874-unmapped", "windows-874", "\xDB", false},
        {"user-defined", "x-user-defined", "\xFF\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Encoding e = encodingForLabel(c.encoding);
        ASSERT_NE(e, noEncoding);
        // ASCII is skipped 64 bytes at a time first: places in a second such block too.
        for (std::size_t at : {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 70, 99, 127, 128, 129, 150, 191}) {
            std::string bytes(200, 'a');
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
            bytes.insert(at, c.high);
            bool wantReplaced = false;
            std::string want = decodeWhole(e, bytes, &wantReplaced);
            for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(40), bytes.size()}) {
                SCOPED_TRACE("at " + std::to_string(at) + ", chunks of " + std::to_string(chunk));
                bool replaced = false;
                int inPlace = 0;
                EXPECT_EQ(hex(decodeChunked(e, bytes, chunk, &replaced, &inPlace)), hex(want));
                EXPECT_EQ(replaced, wantReplaced);
                if (chunk == bytes.size()) {
                    EXPECT_EQ(inPlace, c.inPlace ? 1 : 0);
                }
            }
        }
    }
}

TEST(Charset, Encoding)
{
    struct Case {
        const char* name;
        const char* encoding;
        std::string utf8;
        std::string want;
    } cases[] = {
        {"utf8-as-is", "utf-8", "a\xC3\xA4\xF0\x9F\x98\x80", "a\xC3\xA4\xF0\x9F\x98\x80"},
        {"windows-1252", "windows-1252", "\xE2\x82\xAC\xC3\xA4\xC5\xB8", "\x80\xE4\x9F"},
        // iso-8859-1 is windows-1252: the euro sign has its byte, U+0080 has none.
        {"latin1-euro", "latin1", "\xE2\x82\xAC\xC2\x80", "\x80&#128;"},
        {"iso-8859-15", "iso-8859-15", "\xE2\x82\xAC\xC5\x92\xC2\xA4", "\xA4\xBC&#164;"},
        // cp850's umlauts are not Latin-1's.
        {"cp850-umlauts", "cp850", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F", "\x84\x94\x81\x8E\x99\x9A\xE1"},
        // What the charset cannot hold becomes a decimal reference, astral planes included.
        {"unencodable", "windows-1252", "a\xE2\x98\x83" "b\xF0\x9F\x98\x80", "a&#9731;b&#128512;"},
        {"cp850-euro", "cp850", "\xE2\x82\xAC", "&#8364;"},
        // General punctuation has a table of its own: a dash windows-1252 holds, Latin-9 does not.
        {"dash", "windows-1252", "\xE2\x80\x94\xE2\x80\xA6", "\x97\x85"},
        {"dash-latin9", "iso-8859-15", "\xE2\x80\x94", "&#8212;"},
        {"koi8-r", "koi8-r", "\xD0\xB0\xD0\x90", "\xC1\xE1"},
        {"user-defined", "x-user-defined", "\xEF\x9E\x80\xC3\xA4", "\x80&#228;"},
        {"ascii-run", "iso-8859-15", "plain text that is long enough for whole words", "plain text that is long enough for whole words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Encoding e = outputEncodingForLabel(c.encoding);
        ASSERT_NE(e, noEncoding);
        EXPECT_EQ(hex(encodeWith(e, c.utf8)), hex(c.want));
    }
}

// Every byte of every single-byte charset decodes and encodes back to itself: the reverse
// tables are complete and pick the right byte.
TEST(Charset, SingleByteRoundTrip)
{
    int charsets = 0;
    for (Encoding e = 0; !encodingName(e).empty(); ++e) {
        if (!holdsAscii(e) || e == utf8Encoding()) continue;
        ++charsets;
        SCOPED_TRACE(std::string(encodingName(e)));
        for (int b = 0; b < 256; ++b) {
            std::string byte(1, char(b));
            bool replaced = false;
            std::string text = decodeWhole(e, byte, &replaced);
            if (replaced) continue;
            EXPECT_EQ(hex(encodeWith(e, text)), hex(byte)) << "byte " << b;
        }
    }
    EXPECT_EQ(charsets, 28 + 1 + 1);  // the WHATWG single-byte ones, x-user-defined, cp850
}

// encodeSome fills a bounded buffer with whole characters only: pieces joined are encode()'s
// bytes, for buffers that end inside an ASCII block of 16, before a character, or mid-reference.
TEST(Charset, EncodeSomeInPieces)
{
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += std::string(std::size_t(i % 19), 'a');  // ASCII runs shorter and longer than 16
        text += i % 3 ? "\xC3\xA4" : "\xE2\x98\x83";   // one byte, or a reference "&#9731;"
        if (i % 7 == 0) text += "\xFF";                  // no UTF-8: "&#65533;"
        if (i % 11 == 0) text += "\xF0\x9F\x98\x80";      // four bytes: "&#128512;"
    }
    Encoder enc;
    startEncoder(enc, windows1252Encoding());
    std::string want;
    encode(enc, text, want);
    for (std::size_t room : {32u, 33u, 37u, 47u, 64u, 4096u}) {
        SCOPED_TRACE("room " + std::to_string(room));
        std::string got, buffer(room, '\0');
        std::string_view rest = text;
        while (!rest.empty()) {
            std::size_t written = 0;
            std::size_t read = encodeSome(enc, rest, buffer.data(), room, written);
            ASSERT_GT(read, 0u);
            ASSERT_LE(written, room);
            // A piece ends where a character ends.
            EXPECT_TRUE(read == rest.size() || (static_cast<unsigned char>(rest[read]) & 0xC0) != 0x80);
            got.append(buffer.data(), written);
            rest.remove_prefix(read);
        }
        EXPECT_EQ(hex(got), hex(want));
    }
}

TEST(Charset, PipelineDecidesEncodings)
{
    auto metaLine = [](std::string_view page, const char* in, const char* out) {
        PipelineOptions o;
        if (in) o.inputEncoding = encodingForLabel(in);
        if (out) o.outputEncoding = outputEncodingForLabel(out);
        std::string written = convertPage(page, o);
        return written.substr(0, written.find('\n'));
    };
    // The page's own single-byte charset is kept.
    EXPECT_EQ(metaLine("<meta charset=iso-8859-15><p>", nullptr, nullptr), "<meta charset=\"ISO-8859-15\">");
    // -e wins over the page's <meta>.
    EXPECT_EQ(metaLine("<meta charset=iso-8859-15><p>", "koi8-r", nullptr), "<meta charset=\"KOI8-R\">");
    // Charsets korvalis cannot read, or that lack ASCII, are written as UTF-8.
    EXPECT_EQ(metaLine("\xFF\xFE<\0", nullptr, nullptr), "<meta charset=\"UTF-8\">");
    EXPECT_EQ(metaLine("<meta charset=shift_jis>", nullptr, nullptr), "<meta charset=\"UTF-8\">");
    EXPECT_EQ(metaLine("<p>", "iso-2022-kr", nullptr), "<meta charset=\"UTF-8\">");
    // -c wins.
    EXPECT_EQ(metaLine("<meta charset=utf-8>", nullptr, "cp850"), "<meta charset=\"IBM850\">");

    // Invalid input is told after the end.
    auto replaced = [](std::string_view page, const char* in) {
        PipelineOptions o;
        if (in) o.inputEncoding = encodingForLabel(in);
        Pipeline p;
        startPipeline(p, o, [](void*, std::string_view) {}, nullptr, nullptr);
        feedPipeline(p, page);
        finishPipeline(p);
        return inputReplaced(p);
    };
    EXPECT_FALSE(replaced("<p>\xC3\xA4\xFF", nullptr));  // sniffed windows-1252: every byte is a character
    EXPECT_TRUE(replaced("<p>\xC3\xA4\xFF", "utf-8"));
    EXPECT_TRUE(replaced("<p>\xC3", "utf-8"));           // cut at the very end
    EXPECT_FALSE(replaced("<p>\xC3\xA4", nullptr));

    // A BOM of the -e encoding is skipped, one of another encoding is text.
    auto decodedHead = [](std::string_view page, const char* in) {
        PipelineOptions o;
        if (in) o.inputEncoding = encodingForLabel(in);
        Pipeline p;
        startPipeline(p, o, [](void*, std::string_view) {}, nullptr, nullptr);
        feedPipeline(p, std::string(page) + std::string(sniffLength, ' '));  // decides at once
        std::string head = p.decoded.substr(0, 8);
        finishPipeline(p);
        return head;
    };
    EXPECT_EQ(hex(decodedHead("\xEF\xBB\xBF<p>", "utf-8")), hex("<p>     "));
    EXPECT_EQ(hex(decodedHead("\xEF\xBB\xBF<p>", nullptr)), hex("<p>     "));
    EXPECT_EQ(hex(decodedHead("\xEF\xBB\xBF<p>", "windows-1252")), hex("\xC3\xAF\xC2\xBB\xC2\xBF<p"));
}
