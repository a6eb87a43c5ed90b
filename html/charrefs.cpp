/*
 * Answers what an HTML character reference stands for, by name or by number, from tables built at
 * compile time. One sorted array is the source, and three indexes over it serve different
 * searches: ranges by first byte for narrowing a name byte by byte, a hash table of array
 * positions for exact names, and a table that keeps short names beside their text. Both hashed
 * tables probe forward from a hash until they meet an empty slot, so building and lookup must hash
 * and step alike. Numeric references are first mapped to a usable code point and then written as
 * UTF-8.
 */
#include "html/charrefs.h"

#include <algorithm>

namespace korvalis {

namespace {

constexpr NamedReference references[] = {
#include "html/entities.inc"
};

// Byte `depth` of a name, or -1 past its end, so that a prefix sorts before its extensions.
int byteAt(std::string_view name, std::size_t depth)
{
    return depth < name.size() ? static_cast<unsigned char>(name[depth]) : -1;
}

// Where the range for each first byte starts; the table is sorted, so one range per byte.
struct FirstByteIndex {
    // Entry b counts the names whose first byte is below b, so [begin[b], begin[b + 1]) holds the
    // names that start with b. The 129th entry gives byte 127 an end to read.
    std::uint16_t begin[129];
    constexpr FirstByteIndex() : begin{}
    {
        std::size_t i = 0;
        for (int b = 0; b <= 128; ++b) {
            while (i < std::size(references) && static_cast<unsigned char>(references[i].name[0]) < b) ++i;
            begin[b] = static_cast<std::uint16_t>(i);
        }
    }
};
constexpr FirstByteIndex firstByte;

constexpr std::uint32_t nameHash(std::string_view name)
{
    // FNV-1a over the bytes. The slot is taken from the low 13 bits, so the last step mixes higher
    // bits into them.
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h ^ (h >> 15);
}

// Open addressing from a name's hash to its index + 1, for the exact lookups of "&name;".
constexpr std::uint32_t nameSlots = 8192;
struct NameTable {
    std::uint16_t slot[nameSlots];
    constexpr NameTable() : slot{}
    {
        for (std::size_t i = 0; i < std::size(references); ++i) {
            std::uint32_t s = nameHash(references[i].name) & (nameSlots - 1);
            while (slot[s] != 0) s = (s + 1) & (nameSlots - 1);
            // Stored one higher than the index, since 0 marks an empty slot and would otherwise
            // hide reference 0.
            slot[s] = static_cast<std::uint16_t>(i + 1);
        }
    }
};
constexpr NameTable byName;

constexpr std::uint64_t nameWord(std::string_view name)
{
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < name.size(); ++i) w |= std::uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
    return w;
}

// The short names again, each slot with its text, so that a lookup reads one place.
constexpr ShortReferenceTable shortTable()
{
    ShortReferenceTable table{};
    for (std::size_t i = 0; i < std::size(references); ++i) {
        if (references[i].name.size() > 8) continue;
        std::uint64_t w = nameWord(references[i].name);
        std::uint32_t s = shortReferenceSlot(w);
        while (table.slot[s].word != 0) s = (s + 1) & (ShortReferenceTable::size - 1);
        std::string_view v = references[i].value;
        // This runs while the constinit table is initialized, so a throw stops the build. The
        // length goes to bits 56 to 63, above the text.
        if (v.size() > 6) throw "a reference's text does not fit a word with its length";
        table.slot[s] = {w, {nameWord(v) | static_cast<std::uint64_t>(v.size()) << 56}};
    }
    return table;
}

// What 0x80-0x9F mean in windows-1252; 0 where the code point stays as it is.
constexpr std::uint16_t windows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

constinit const ShortReferenceTable shortReferenceTable = shortTable();

std::span<const NamedReference> namedReferences() { return references; }

bool narrowNamedReferences(std::size_t& lo, std::size_t& hi, std::size_t depth, char c)
{
    int want = static_cast<unsigned char>(c);
    std::size_t first, last;
    // At depth 0 the incoming lo and hi are ignored and the range comes from the index, which has
    // no entry to start from for bytes of 128 and more.
    if (depth == 0) {
        if (want >= 128) return false;
        first = firstByte.begin[want];
        last = firstByte.begin[want + 1];
    } else {
        const NamedReference* begin = references + lo;
        const NamedReference* end = references + hi;
        // The names in [lo, hi) agree in their first depth bytes, so they are also sorted by the
        // byte at depth, and two binary searches bound those with the wanted one. A name that ends
        // here compares as -1 and drops out.
        const NamedReference* a = std::lower_bound(begin, end, want, [depth](const NamedReference& r, int v) {
            return byteAt(r.name, depth) < v;
        });
        const NamedReference* b = std::upper_bound(a, end, want, [depth](int v, const NamedReference& r) {
            return v < byteAt(r.name, depth);
        });
        first = static_cast<std::size_t>(a - references);
        last = static_cast<std::size_t>(b - references);
    }
    if (first == last) return false;
    lo = first;
    hi = last;
    return true;
}

const NamedReference* findNamedReference(std::string_view name)
{
    std::uint32_t slot = nameHash(name) & (nameSlots - 1);
    // Another name in the slot sends the search on to the next one, wrapping at the end. Only an
    // empty slot ends a failed search, so the table must keep one free.
    for (;;) {
        std::uint16_t i = byName.slot[slot];
        if (i == 0) return nullptr;
        const NamedReference& r = references[i - 1];
        if (r.name.size() == name.size()) {
            std::size_t k = 0;
            while (k < name.size() && r.name[k] == name[k]) ++k;
            if (k == name.size()) return &r;
        }
        slot = (slot + 1) & (nameSlots - 1);
    }
}

const NamedReference* findShortNamedReference(std::uint64_t word)
{
    char name[8];
    std::size_t n = 0;
    for (; n < 8 && (word >> (8 * n) & 0xFF) != 0; ++n) name[n] = static_cast<char>(word >> (8 * n));
    return findNamedReference(std::string_view(name, n));
}

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, gives E2 from its top 4 bits, 82 from the middle 6 and AC from the
        // low 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendNumericReference(std::string& out, std::uint32_t code)
{
    // Code 128 becomes U+20AC by the table, while 129 has a 0 there and stays U+0081.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    else if (code >= 0x80 && code <= 0x9F && windows1252[code - 0x80] != 0)
        code = windows1252[code - 0x80];
    appendUtf8(out, code);
}

}  // namespace korvalis
