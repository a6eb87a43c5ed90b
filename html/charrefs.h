#pragma once
// The HTML standard's character references: the named table and the numeric rules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvalis {

/// One named reference: its name after "&" (ending in ";" where it has one) and its UTF-8 text.
struct NamedReference {
    std::string_view name;
    std::string_view value;
};

/// Every named reference, the legacy forms without ";" included, sorted by the bytes of the name.
std::span<const NamedReference> namedReferences();

/// Narrows [lo, hi), the references whose names share a prefix of `depth` bytes, to those whose
/// next byte is `c`; false when none is left (lo and hi are then unchanged).
bool narrowNamedReferences(std::size_t& lo, std::size_t& hi, std::size_t depth, char c);

/// The reference named exactly `name` (the part after "&"), or nullptr.
const NamedReference* findNamedReference(std::string_view name);

/// The reference named exactly by the bytes of `word` (a name of at most 8 bytes, the first in
/// the lowest byte, zeros after it), or nullptr.
const NamedReference* findShortNamedReference(std::uint64_t word);

/// A reference named by at most 8 bytes: its UTF-8 text (at most 6 bytes) in the low bytes of
/// `text` and its length in the top byte, so that it is copied with one store.
struct ShortReference {
    std::uint64_t text;
};

/// The open-addressed table of the references named by at most 8 bytes; an empty slot has word 0.
struct ShortReferenceTable {
    struct Slot {
        std::uint64_t word;
        ShortReference reference;
    };
    static constexpr std::uint32_t size = 4096;
    Slot slot[size];
};
/// The table findShortReference reads.
extern const ShortReferenceTable shortReferenceTable;

/// The slot where the search for a name of at most 8 bytes starts.
constexpr std::uint32_t shortReferenceSlot(std::uint64_t word)
{
    return std::uint32_t((word * 0x9E3779B97F4A7C15ULL) >> 52);
}

/// The reference named exactly by the bytes of `word` (not 0), as findShortNamedReference, or
/// nullptr; inline, as the tokenizer looks up most references so.
inline const ShortReference* findShortReference(std::uint64_t word)
{
    for (std::uint32_t s = shortReferenceSlot(word);; s = (s + 1) & (ShortReferenceTable::size - 1)) {
        const ShortReferenceTable::Slot& slot = shortReferenceTable.slot[s];
        if (slot.word == word) return &slot.reference;
        if (slot.word == 0) return nullptr;
    }
}

/// Appends what the numeric reference `code` stands for: U+FFFD for 0, surrogates and values
/// past U+10FFFF, the windows-1252 meaning of 0x80-0x9F, else the code point itself.
void appendNumericReference(std::string& out, std::uint32_t code);

/// Appends code point `c` as UTF-8 (surrogates as their three bytes).
void appendUtf8(std::string& out, std::uint32_t c);

}  // namespace korvalis
