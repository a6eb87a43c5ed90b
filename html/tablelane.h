#pragma once
// The table builder's plain lane, inline: the cells and short texts of a laid-out row, so that the
// tree builder's plain steps append straight into the row. Each answers false, with nothing done,
// where the general entry point of tables.h must run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/tables.h"

namespace korvalis {

/// What a held cell costs beside its text.
inline constexpr std::size_t heldCellCost = 32;
/// Text is taken in slices, so that a huge call stays bounded.
inline constexpr std::size_t rowSliceLength = 64 * 1024;
/// Output bytes held before they are handed on.
inline constexpr std::size_t rowFlushLength = 64 * 1024;
/// No byte encodes to more than 8: "&#65533;" for one that is no UTF-8, "&#2047;" for two.
inline constexpr std::size_t maxGrowth = 8;

#if defined(__SSE2__)
// AddressSanitizer is kept off the load past a text's end; a function so marked is not inlined
// into others, so that is only done where the sanitizer is on.
#if defined(__SANITIZE_ADDRESS__)
#define KORVALIS_LOAD_PAST_END __attribute__((no_sanitize("address")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVALIS_LOAD_PAST_END __attribute__((no_sanitize("address")))
#endif
#endif
#ifndef KORVALIS_LOAD_PAST_END
#define KORVALIS_LOAD_PAST_END [[gnu::always_inline]]
#endif

/// 16 bytes from p, of which the first min(n, 16) are the text's. A load that stays within one
/// 4 KiB page cannot fault, so a short text's bytes are read past its end; the caller masks them.
KORVALIS_LOAD_PAST_END inline __m128i loadBlock(const unsigned char* p, std::size_t n)
{
    if (n >= 16 || (reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) unsigned char near[16] = {};
    std::memcpy(near, p, n);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(near));
}

/// White space: " " and "\t" "\n" "\f" "\r" (9 to 13 without 11).
inline __m128i whiteBytes(__m128i v)
{
    __m128i low = _mm_sub_epi8(v, _mm_set1_epi8(9));
    __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(4)), low);
    controls = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)), controls);
    return _mm_or_si128(controls, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}

/// 0xC2 (perhaps U+00A0) and Ctrl-Z, and U+0000 when NulStops.
template <bool NulStops>
inline __m128i rareBytes(__m128i v)
{
    __m128i rare = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC2))), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)));
    return NulStops ? _mm_or_si128(rare, _mm_cmpeq_epi8(v, _mm_setzero_si128())) : rare;
}

/// The bit mask of a comparison, bit i for byte i.
inline unsigned maskOf(__m128i v) { return unsigned(_mm_movemask_epi8(v)); }

/// Copies block[from, to) (to - from at most 16 * Blocks) to w; writes up to 16 * Blocks bytes.
template <int Blocks>
inline char* copyRun(char* w, const unsigned char* block, unsigned from, unsigned to)
{
    for (int k = 0; k < Blocks; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16 * k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + from + 16 * k)));
    return w + (to - from);
}

/// A text of up to 16 * Blocks bytes, cleaned into the cell in one pass over its bit masks (bit i
/// for byte i). Answers false, having written nothing, for what only the general way handles
/// (and for a U+0000 when NulStops).
template <int Blocks, bool NulStops>
[[gnu::always_inline]] inline bool cleanShort(OpenTable& t, const unsigned char* p, std::size_t n)
{
    __m128i v0 = loadBlock(p, n);
    __m128i v1 = Blocks == 2 ? loadBlock(p + 16, n - 16) : _mm_setzero_si128();
    __m128i white0 = whiteBytes(v0), rare0 = rareBytes<NulStops>(v0);
    __m128i white1 = Blocks == 2 ? whiteBytes(v1) : _mm_setzero_si128();
    __m128i rare1 = Blocks == 2 ? rareBytes<NulStops>(v1) : _mm_setzero_si128();
    unsigned valid = (2u << (n - 1)) - 1;
    unsigned odd = maskOf(_mm_or_si128(white0, rare0));
    if (Blocks == 2) odd |= maskOf(_mm_or_si128(white1, rare1)) << 16;
    GrowingBytes& to = t.rowText;
    char* start = to.bytes.data() + to.size;
    char* w = start;
    if (!(odd & valid) && (t.cellHasText || p[0] != '<')) {
        // Nothing to clean: the bytes as they are, after the blank that the last text left.
        *w = ' ';
        w += t.pendingBlank;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v0);
        if (Blocks == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), v1);
        w += n;
        t.cellHasText = true;
        t.pendingBlank = false;
        to.size += std::size_t(w - start);
        return true;
    }
    unsigned rare = (maskOf(rare0) | maskOf(rare1) << 16) & valid;
    if (!rare) {
        // Single blanks between other bytes stay: the bytes from the first to the last that is no
        // white space go as they are, after the blank or "&lt;" the cell needs.
        unsigned whiteAll = (maskOf(white0) | maskOf(white1) << 16) & valid;
        unsigned solidAll = ~whiteAll & valid;
        if (solidAll) {
            unsigned lead = unsigned(__builtin_ctz(solidAll));
            unsigned last = 31 - unsigned(__builtin_clz(solidAll));
            unsigned inner = whiteAll & ((2u << last) - 1) & ~((1u << lead) - 1);
            bool single = inner == 0;
            if (!single && !(inner & (inner >> 1))) {
                unsigned space = maskOf(_mm_cmpeq_epi8(v0, _mm_set1_epi8(' ')));
                if (Blocks == 2) space |= maskOf(_mm_cmpeq_epi8(v1, _mm_set1_epi8(' '))) << 16;
                single = !(inner & ~space);
            }
            if (single) {
                if (t.pendingBlank || (lead > 0 && t.cellHasText)) {
                    *w++ = ' ';
                } else if (!t.cellHasText && p[lead] == '<') {
                    std::memcpy(w, "&lt;", 4);
                    w += 4;
                    ++lead;
                }
                std::size_t length = last + 1 - lead;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w), lead == 0 ? v0 : loadBlock(p + lead, n - lead));
                if (Blocks == 2 && length > 16)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16),
                                     lead == 0 ? v1 : loadBlock(p + lead + 16, n - lead - 16));
                w += length;
                t.cellHasText = true;
                t.pendingBlank = last + 1 < n;
                to.size += std::size_t(w - start);
                return true;
            }
        }
    }
    // copyRun reads up to 16 * Blocks bytes from any start within the text.
    alignas(16) unsigned char block[32 * Blocks];
    _mm_store_si128(reinterpret_cast<__m128i*>(block), v0);
    for (int k = 1; k < 2 * Blocks; ++k)
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 16 * k), k == 1 && Blocks == 2 ? v1 : _mm_setzero_si128());
    unsigned white = (maskOf(white0) | maskOf(white1) << 16) & valid;
    if (rare) {
        // U+00A0 (0xC2 0xA0) is white space; a Ctrl-Z, or a 0xC2 the next text may complete, is not
        // for this lane.
        __m128i stop0 = NulStops ? _mm_or_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8(0x1A)), _mm_cmpeq_epi8(v0, _mm_setzero_si128()))
                                 : _mm_cmpeq_epi8(v0, _mm_set1_epi8(0x1A));
        unsigned stop = maskOf(stop0);
        unsigned a0 = maskOf(_mm_cmpeq_epi8(v0, _mm_set1_epi8(char(0xA0))));
        if (Blocks == 2) {
            __m128i stop1 = NulStops ? _mm_or_si128(_mm_cmpeq_epi8(v1, _mm_set1_epi8(0x1A)), _mm_cmpeq_epi8(v1, _mm_setzero_si128()))
                                     : _mm_cmpeq_epi8(v1, _mm_set1_epi8(0x1A));
            stop |= maskOf(stop1) << 16;
            a0 |= maskOf(_mm_cmpeq_epi8(v1, _mm_set1_epi8(char(0xA0)))) << 16;
        }
        if ((stop & valid) || rare >> (n - 1)) return false;
        unsigned pairs = rare & (a0 >> 1);
        white |= pairs | pairs << 1;
    }
    unsigned solid = ~white & valid;
    if (!solid) {
        if (t.cellHasText) t.pendingBlank = true;
        return true;
    }
    unsigned lead = unsigned(__builtin_ctz(solid));
    unsigned last = 31 - unsigned(__builtin_clz(solid));
    unsigned runs = white & ((2u << last) - 1) & ~((1u << lead) - 1);
    if (runs) {
        // A single blank between two other bytes stays as it is; any other white space inside is a run.
        unsigned space = maskOf(_mm_cmpeq_epi8(v0, _mm_set1_epi8(' ')));
        if (Blocks == 2) space |= maskOf(_mm_cmpeq_epi8(v1, _mm_set1_epi8(' '))) << 16;
        runs &= ~(space & ~(white << 1) & ~(white >> 1));
    }
    if (t.pendingBlank || (lead > 0 && t.cellHasText)) {
        *w++ = ' ';
    } else if (!t.cellHasText && block[lead] == '<') {
        std::memcpy(w, "&lt;", 4);
        w += 4;
        ++lead;
    }
    while (runs) {
        unsigned at = unsigned(__builtin_ctz(runs));
        w = copyRun<Blocks>(w, block, lead, at);
        *w++ = ' ';
        lead = at + unsigned(__builtin_ctz(~(white >> at)));
        runs &= ~((1u << lead) - 1);
    }
    w = copyRun<Blocks>(w, block, lead, last + 1);
    t.cellHasText = true;
    t.pendingBlank = last + 1 < n;
    to.size += std::size_t(w - start);
    return true;
}
#endif

/// The commands of a recording builder, one byte each, with what follows them.
enum TableCommand : unsigned char {
    commandBeginTable,      // quirks byte
    commandEndTable,
    commandBeginGroup,
    commandEndGroup,
    commandBeginRow,
    commandEndRow,
    commandBeginCell,       // header byte
    commandBeginSpans,      // header byte, colspan and rowspan as parsed (int32 each)
    commandEndCell,
    commandText,            // table (int32), length (uint32), the bytes
    commandSlice,           // the same, a slice of a text longer than rowSliceLength
    commandShortText,       // table byte, length byte (1 to 32), the bytes
    commandBodyText,        // the same, where U+0000 is dropped
    commandBreak,           // table (int32)
    commandFinish,
    commandWarning,         // length (uint32), the message
    commandLaneBeginRow,
    commandLaneEndRow,
    commandLaneEndCell,
    commandLaneBeginTd,
    commandLaneBeginTh,
    commandLaneNextTd,
    commandLaneNextTh,
};

/// Bytes a block keeps past recordEnd: the longest command recorded inline fits in them.
inline constexpr std::size_t recordSlack = 64;

/// Where the next command goes, with recordSlack bytes of room.
[[gnu::always_inline]] inline char* recordRoom(TableBuilder& b)
{
    if (b.recordAt >= b.recordEnd) [[unlikely]]
        b.recordFull(b.recordContext);
    return b.recordAt;
}

/// Records a command of one byte; answers true, the answer of a lane step that was taken.
[[gnu::always_inline]] inline bool recordCommand(TableBuilder& b, unsigned command)
{
    *recordRoom(b) = char(command);
    ++b.recordAt;
    return true;
}

/// Opens a td (header false) or th without spans in the lane's row; the room is checked.
[[gnu::always_inline]] inline void openLaneCell(TableBuilder& b, OpenTable& t, bool header)
{
    std::size_t at = t.rowText.size;
    if (!t.unrecorded) t.fastFrom = at;
    ++t.unrecorded;
    ++t.nextX;
    t.fastCell = true;
    t.cellStart = at + 5;
    t.cellHeader = header;
    std::memcpy(t.rowText.bytes.data() + at, header ? "<th>\n" : "<td>\n", 5);
    t.rowText.size = at + 5;
    t.held += heldCellCost;
    b.held += heldCellCost;
    t.inCell = true;
    t.cellHasText = t.pendingBlank = t.pendingC2 = false;
}

/// Closes the lane's open cell: its closing line, after the text's line end when there is text.
[[gnu::always_inline]] inline void closeLaneCell(OpenTable& t)
{
    std::size_t length = t.rowText.size - t.cellStart;
    // 8 bytes go, the length counts.
    static constexpr char closing[4][9] = {"</td>\n", "</th>\n", "\n</td>\n", "\n</th>\n"};
    std::memcpy(t.rowText.bytes.data() + t.rowText.size, closing[(length ? 2 : 0) + t.cellHeader], 8);
    t.fastCell = false;
    t.rowText.size += length ? 7 : 6;
    t.plainBytes += length + 1;
    t.inCell = false;
}

/// Whether the lane's open cell may close the plain way, with `more` bytes of room beyond its closing.
[[gnu::always_inline]] inline bool laneCellCloses(const TableBuilder& b, const OpenTable& t, std::size_t more)
{
    return t.inCell && t.fastCell && !t.pendingC2 && t.rowText.bytes.size() - t.rowText.size >= 8 + more &&
           t.rowText.size - t.cellStart <= b.lineLimit / maxGrowth;
}

/// beginCell without spans, the plain way.
[[gnu::always_inline]] inline bool laneBeginCell(TableBuilder& b, bool header)
{
    if (b.recordEnd) return recordCommand(b, commandLaneBeginTd + header);
    OpenTable* t = b.lane;
    if (!t || t->inCell || b.held + heldCellCost > b.heldLimit || t->rowText.bytes.size() - t->rowText.size < 5)
        [[unlikely]]
        return false;
    openLaneCell(b, *t, header);
    return true;
}

/// endCell, the plain way.
[[gnu::always_inline]] inline bool laneEndCell(TableBuilder& b)
{
    if (b.recordEnd) return recordCommand(b, commandLaneEndCell);
    OpenTable* t = b.lane;
    if (!t || !laneCellCloses(b, *t, 0)) [[unlikely]]
        return false;
    closeLaneCell(*t);
    return true;
}

/// endCell and then beginCell without spans, in one step.
[[gnu::always_inline]] inline bool laneNextCell(TableBuilder& b, bool header)
{
    if (b.recordEnd) return recordCommand(b, commandLaneNextTd + header);
    OpenTable* t = b.lane;
    // The closing line takes at most 7 of its 8 bytes, the opening 5.
    if (!t || !laneCellCloses(b, *t, 4) || b.held + heldCellCost > b.heldLimit) [[unlikely]]
        return false;
    closeLaneCell(*t);
    openLaneCell(b, *t, header);
    return true;
}

/// Starts a row of `t`, laid out as it comes when no rowspan reaches into it.
[[gnu::always_inline]] inline void openLaneRow(OpenTable& t)
{
    t.inGroup = true;
    t.inRow = true;
    ++t.rowNumber;
    t.nextX = 0;
    t.writtenX = 0;
    t.anchorPiece = t.emitPiece = t.emitCell = 0;
    t.rowBytes = 0;
    t.rowLength = 0;
    t.exactRow = false;
    t.laidOut = t.pieces.empty();
    t.irregular = false;
    t.plainBytes = 0;
}

/// beginRow when the innermost table, none flattened, has no open row.
[[gnu::always_inline]] inline bool laneBeginRow(TableBuilder& b)
{
    if (b.recordEnd) return recordCommand(b, commandLaneBeginRow);
    if (b.open <= 0 || b.flattened > 0) [[unlikely]]
        return false;
    OpenTable& t = b.tables[std::size_t(b.open - 1)];
    if (t.inRow) [[unlikely]]
        return false;
    openLaneRow(t);
    b.lane = t.laidOut ? &t : nullptr;
    return true;
}

/// Whether the lane's row may end the plain way: laid out, its cells closed and plain, far from
/// korvalis's limits, no rowspans.
[[gnu::always_inline]] inline bool laneRowEnds(const TableBuilder& b, const OpenTable& t)
{
    return !t.inCell && !t.irregular && t.rowText.size <= rowFlushLength &&
           t.rowBytes + t.plainBytes <= b.rowLimit / maxGrowth && t.spans.empty() && t.fresh.empty() &&
           t.rowText.bytes.size() <= 4 * rowSliceLength && t.cells.capacity() <= 4096;
}

/// Writes such a row into the output buffer, which has room for it, and ends it.
[[gnu::always_inline]] inline void closeLaneRow(TableBuilder& b, OpenTable& t)
{
    std::size_t n = t.rowText.size;
    char* to = b.out.data() + b.outLength;
    std::memcpy(to, "<tr>\n", 5);
    std::memcpy(to + 5, t.rowText.bytes.data(), n);
    std::memcpy(to + 5 + n, "</tr>\n", 6);
    b.outLength += n + 11;
    b.held -= b.held < t.held ? b.held : t.held;
    t.held = 0;
    t.cells.clear();
    t.unrecorded = 0;
    t.emitCell = 0;
    t.rowText.size = 0;
    t.spansBefore = 0;
    t.inRow = false;
    b.lane = nullptr;
}

/// endRow, the plain way, when the output buffer has room for the row.
[[gnu::always_inline]] inline bool laneEndRow(TableBuilder& b)
{
    if (b.recordEnd) return recordCommand(b, commandLaneEndRow);
    OpenTable* t = b.lane;
    if (!t || !laneRowEnds(b, *t) || b.out.size() - b.outLength < t->rowText.size + 11) [[unlikely]]
        return false;
    closeLaneRow(b, *t);
    return true;
}

#if defined(__SSE2__)
/// Copies n (up to 32) bytes as 32, within one 4 KiB page the way loadBlock reads; to has room for 32.
KORVALIS_LOAD_PAST_END inline void copyUpTo32(char* to, const unsigned char* p, std::size_t n)
{
    if ((reinterpret_cast<std::uintptr_t>(p) & 4095) > 4096 - 32) [[unlikely]] {
        std::memcpy(to, p, n);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
}
#endif

/// Records a text of up to 32 bytes for a table below 255; answers false for any other, which
/// cellText then records. With NulStops the replay drops its U+0000 as the tree builder would.
template <bool NulStops>
[[gnu::always_inline]] inline bool recordShortText(TableBuilder& b, int table, std::string_view utf8)
{
    std::size_t n = utf8.size();
    if (n - 1 >= 32 || unsigned(table) >= 255) return false;
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    char* w = recordRoom(b);
    w[0] = char(NulStops ? commandBodyText : commandShortText);
    w[1] = char(table);
    w[2] = char(n);
#if defined(__SSE2__)
    copyUpTo32(w + 3, p, n);
#else
    std::memcpy(w + 3, p, n);
#endif
    b.recordAt = w + 3 + n;
    return true;
}

/// cellText for a text of up to 32 bytes, the plain way; with NulStops false for a U+0000 too.
template <bool NulStops>
[[gnu::always_inline]] inline bool laneText(TableBuilder& b, int table, std::string_view utf8)
{
    if (b.recordEnd) return recordShortText<NulStops>(b, table, utf8);
#if defined(__SSE2__)
    OpenTable* lane = b.lane;
    if (!lane || table != b.open - 1) [[unlikely]]
        return false;
    OpenTable& t = *lane;
    std::size_t n = utf8.size();
    GrowingBytes& to = t.rowText;
    // Room for what the text can become (a blank, "&lt;") and for the 16-byte stores past it.
    if (!t.inCell || t.pendingC2 || n - 1 >= 32 || to.bytes.size() - to.size < n + 40 ||
        b.held + n + 4 > b.heldLimit) [[unlikely]]
        return false;
    std::size_t before = to.size;
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    if (!(n <= 16 ? cleanShort<1, NulStops>(t, p, n) : cleanShort<2, NulStops>(t, p, n))) [[unlikely]]
        return false;
    t.held += to.size - before;
    b.held += to.size - before;
    return true;
#else
    (void)b, (void)table, (void)utf8;
    return false;
#endif
}

}  // namespace korvalis
