#include "html/tables.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/charset.h"
#include "html/tablelane.h"

namespace korvalis {

namespace {

constexpr std::size_t cellCost = heldCellCost;
constexpr std::size_t sliceLength = rowSliceLength;
constexpr std::size_t flushLength = rowFlushLength;
constexpr std::size_t preferWindow = 256;       // how far back a break after an ASCII byte is sought
constexpr std::int64_t noSlot = std::numeric_limits<std::int64_t>::max();
constexpr int maxWarnings = 100;

// 1: white space, 2: a possible U+00A0 lead byte, 3: Ctrl-Z.
constexpr unsigned char textClass(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ? 1
           : c == 0xC2                                                 ? 2
           : c == 0x1A                                                 ? 3
                                                                       : 0;
}

struct ClassTable {
    unsigned char of[256];
    constexpr ClassTable() : of()
    {
        for (int c = 0; c < 256; ++c) of[c] = textClass(static_cast<unsigned char>(c));
    }
};
constexpr ClassTable classes;

inline std::string_view view(const GrowingBytes& g) { return std::string_view(g.bytes.data(), g.size); }

// Room for n more bytes at the end.
inline char* grow(GrowingBytes& g, std::size_t n)
{
    if (g.bytes.size() - g.size < n) g.bytes.resize(std::max(g.size + n, 2 * g.bytes.size()));
    return g.bytes.data() + g.size;
}

inline void append(GrowingBytes& g, std::string_view s)
{
    if (!s.empty()) std::memcpy(grow(g, s.size()), s.data(), s.size());
    g.size += s.size();
}

void release(GrowingBytes& g, std::size_t keepUpTo)
{
    g.size = 0;
    if (g.bytes.size() > keepUpTo) std::string().swap(g.bytes);
}

inline bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// korvalis trims blanks off each line and takes "<" at a line start for a tag.
inline bool canBreak(char before, char after)
{
    return before != ' ' && after != ' ' && after != '<' && !continuation(after);
}

// A line ending in a high byte or "*" loses it in korvalis's text mode.
inline bool breaksKindly(char before)
{
    return static_cast<unsigned char>(before) < 0x80 && before != '*';
}

void flush(TableBuilder& b)
{
    if (b.outLength == 0) return;
    b.output(b.context, std::string_view(b.out.data(), b.outLength));
    b.outLength = 0;
}

// Room for n more bytes; what is there goes on first, so that calls end at whole lines.
inline char* room(TableBuilder& b, std::size_t n)
{
    if (b.out.size() - b.outLength < n) {
        flush(b);
        if (b.out.size() < std::max(n, flushLength)) b.out.resize(std::max(n, flushLength));
    }
    return b.out.data() + b.outLength;
}

inline void emit(TableBuilder& b, std::string_view s)
{
    std::memcpy(room(b, s.size()), s.data(), s.size());
    b.outLength += s.size();
}

void warn(TableBuilder& b, const std::string& message)
{
    if (!b.warning || b.warnings > maxWarnings) return;
    ++b.warnings;
    if (b.warnings > maxWarnings)
        b.warning(b.context, "weitere Hinweise zu Tabellen werden nicht mehr gezeigt");
    else
        b.warning(b.context, message);
}

std::string where(const OpenTable& t)
{
    return "Tabelle " + std::to_string(t.number) + ", Zeile " + std::to_string(t.rowNumber);
}

std::size_t encodedSize(const TableBuilder& b, std::string_view s)
{
    return b.encoder ? encodedLength(*b.encoder, s) : s.size();
}

std::size_t charEnd(std::string_view s, std::size_t pos)
{
    ++pos;
    while (pos < s.size() && continuation(s[pos])) ++pos;
    return pos;
}

// The longest prefix of s, ending at a character's end, that encodes to at most room bytes.
std::size_t prefixFitting(const TableBuilder& b, std::string_view s, std::size_t room)
{
    if (s.size() <= room / maxGrowth) return s.size();
    if (!b.encoder) {
        std::size_t fit = std::min(room, s.size());
        while (fit > 0 && fit < s.size() && continuation(s[fit])) --fit;
        return fit;
    }
    std::size_t pos = 0, used = 0;
    while (pos < s.size()) {
        std::size_t step = (room - used) / maxGrowth;
        std::size_t end = std::min(s.size(), pos + step);
        while (end > pos && end < s.size() && continuation(s[end])) --end;
        bool single = end == pos;
        if (single) end = charEnd(s, pos);
        std::size_t length = encodedSize(b, s.substr(pos, end - pos));
        if (used + length > room) {
            if (single) break;
            // Bytes that are no valid UTF-8 may encode longer: go a character at a time.
            for (std::size_t next; pos < end; pos = next) {
                next = charEnd(s, pos);
                std::size_t one = encodedSize(b, s.substr(pos, next - pos));
                if (used + one > room) return pos;
                used += one;
            }
            continue;
        }
        used += length;
        pos = end;
    }
    return pos;
}

// The best break in s at or before `fit` (and at or after `low`), or npos; before s[0] stands `last`.
std::size_t breakBefore(std::string_view s, std::size_t fit, std::size_t low, char last)
{
    std::size_t found = std::string_view::npos;
    for (std::size_t p = fit + 1; p-- > low;) {
        char before = p > 0 ? s[p - 1] : last;
        if (!canBreak(before, s[p])) continue;
        if (breaksKindly(before)) return p;
        if (found == std::string_view::npos) found = p;
        if (fit - p >= preferWindow) return found;
    }
    return found;
}

// The first break in s at or after `low`, or npos.
std::size_t breakAfter(std::string_view s, std::size_t low, char last)
{
    for (std::size_t p = low; p < s.size(); ++p)
        if (canBreak(p > 0 ? s[p - 1] : last, s[p])) return p;
    return std::string_view::npos;
}

void put(TableBuilder& b, LineState& st, std::string_view piece, bool endLine)
{
    char* to = room(b, piece.size() + 1);
    if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());
    b.outLength += piece.size();
    if (endLine) {
        to[piece.size()] = '\n';
        ++b.outLength;
        st = LineState{};
    } else if (!piece.empty()) {
        st.open = true;
        st.last = piece.back();
    }
}

// Writes text as lines of at most lineLimit encoded bytes that korvalis joins back exactly.
// Answers the bytes written; without `final` it keeps what more text could still change.
std::size_t writeLines(TableBuilder& b, std::string_view v, LineState& st, bool final)
{
    std::size_t pos = 0;
    while (pos < v.size()) {
        std::string_view r = v.substr(pos);
        std::size_t low = st.open ? 0 : 1;
        if (!st.overlong) {
            std::size_t room = b.lineLimit > st.used ? b.lineLimit - st.used : 0;
            std::size_t fit = prefixFitting(b, r, room);
            if (fit == r.size()) {
                if (!final) break;
                put(b, st, r, true);
                return v.size();
            }
            std::size_t p = fit >= low ? breakBefore(r, fit, low, st.last) : std::string_view::npos;
            if (p != std::string_view::npos) {
                put(b, st, r.substr(0, p), true);
                pos += p;
                continue;
            }
            // Nowhere to break within the limit (say "a a a" or "<<<"): the line runs over.
            put(b, st, r.substr(0, fit), false);
            st.overlong = true;
            pos += fit;
            continue;
        }
        std::size_t p = breakAfter(r, low, st.last);
        if (p != std::string_view::npos) {
            put(b, st, r.substr(0, p), true);
            pos += p;
            continue;
        }
        if (final) {
            put(b, st, r, true);
            return v.size();
        }
        std::size_t q = r.size();
        std::size_t lead = q;
        while (lead > 0 && continuation(r[lead - 1])) --lead;
        if (lead > 0 && static_cast<unsigned char>(r[lead - 1]) >= 0xC0) q = lead - 1;  // incomplete
        put(b, st, r.substr(0, q), false);
        pos += q;
        break;
    }
    if (final && st.open) put(b, st, {}, true);
    return pos;
}

void writeText(TableBuilder& b, std::string_view text)
{
    LineState st;
    writeLines(b, text, st, true);
}

// count slots of one cell, each with the whole text.
void writeSlots(TableBuilder& b, OpenTable& t, bool header, std::string_view text, std::int64_t count,
                bool write)
{
    if (t.exactRow) {
        std::size_t e = text.empty() ? 0 : encodedSize(b, text);
        // korvalis appends ";" at every cell's end once the row text is not empty.
        for (std::int64_t i = 0; i < count && t.rowLength <= b.rowLimit; ++i) {
            t.rowLength += e;
            if (t.rowLength > 0) ++t.rowLength;
        }
    }
    t.rowBytes += (text.size() + 1) * std::size_t(count);
    if (!write) return;
    const char* open = header ? "<th>\n" : "<td>\n";
    const char* close = header ? "</th>\n" : "</td>\n";
    bool oneLine = text.size() <= b.lineLimit / maxGrowth;
    for (std::int64_t i = 0; i < count; ++i) {
        if (oneLine) {
            char* to = room(b, text.size() + 12);
            std::memcpy(to, open, 5);
            to += 5;
            if (!text.empty()) {
                std::memcpy(to, text.data(), text.size());
                to += text.size();
                *to++ = '\n';
            }
            std::memcpy(to, close, 6);
            b.outLength += 11 + (text.empty() ? 0 : text.size() + 1);
            continue;
        }
        emit(b, std::string_view(open, 5));
        writeText(b, text);
        emit(b, std::string_view(close, 6));
    }
}

std::string_view heldText(const OpenTable& t, const HeldCell& c)
{
    return view(t.rowText).substr(c.textStart, c.textLength);
}

std::string_view spanTextOf(const OpenTable& t, const SpanCell& s)
{
    return std::string_view(t.spanText).substr(s.textStart, s.textLength);
}

// Writes the row's slots up to `limit`: rowspans from above first, then the held cells, else empty.
// Without `write` it only counts the row's length.
void writeSlotsUpTo(TableBuilder& b, OpenTable& t, std::int64_t limit, bool write = true)
{
    while (t.writtenX < limit) {
        std::int64_t pos = t.writtenX;
        while (t.emitPiece < t.pieces.size() && t.pieces[t.emitPiece].end <= pos) ++t.emitPiece;
        while (t.emitCell < t.cells.size() &&
               t.cells[t.emitCell].x + t.cells[t.emitCell].colspan <= pos)
            ++t.emitCell;
        const SpanPiece* piece = t.emitPiece < t.pieces.size() ? &t.pieces[t.emitPiece] : nullptr;
        const HeldCell* cell = t.emitCell < t.cells.size() ? &t.cells[t.emitCell] : nullptr;
        std::int64_t end;
        if (piece && piece->x <= pos) {
            end = std::min<std::int64_t>(piece->end, limit);
            const SpanCell& s = t.spans[piece->cell];
            writeSlots(b, t, s.header, spanTextOf(t, s), end - pos, write);
        } else {
            std::int64_t nextPiece = piece ? piece->x : noSlot;
            if (cell && cell->x <= pos) {
                end = std::min({cell->x + cell->colspan, nextPiece, limit});
                writeSlots(b, t, cell->header, heldText(t, *cell), end - pos, write);
            } else {
                end = std::min({cell ? cell->x : noSlot, nextPiece, limit});
                writeSlots(b, t, false, {}, end - pos, write);
            }
        }
        t.writtenX = end;
    }
}

std::int64_t lastFilled(const OpenTable& t)
{
    std::int64_t last = t.pieces.empty() ? 0 : t.pieces.back().end;
    if (!t.cells.empty()) last = std::max(last, t.cells.back().x + t.cells.back().colspan);
    return last;
}

void tooLong(TableBuilder& b, OpenTable& t)
{
    warn(b, where(t) + ": länger als " + std::to_string(b.rowLimit) +
                " Bytes, korvalis kann sie nicht lesen");
}

void releaseHeld(TableBuilder& b, OpenTable& t)
{
    b.held -= std::min(b.held, t.held);
    t.held = 0;
    t.cells.clear();
    t.emitCell = 0;
    release(t.rowText, 4 * sliceLength);
    if (t.cells.capacity() > 4096) std::vector<HeldCell>().swap(t.cells);
}

// The rule for parsing non-negative integers: white space, an optional "+", digits; -1 on failure.
long long parseSpan(const std::string* value, long long cap)
{
    if (!value) return -1;
    const std::string& s = *value;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    } else if (i < s.size() && s[i] == '+') {
        ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    long long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = std::min(n * 10 + (s[i] - '0'), cap + 1);
    if (negative && n != 0) return -1;
    return std::min(n, cap);
}

long long colspanOf(const std::string* value) { return value ? std::max(parseSpan(value, 1000), 1LL) : 1; }

// Before the quirks rule, which the cell's table decides.
long long rowspanOf(const std::string* value) { return value ? parseSpan(value, 65534) : 1; }

// The text a spanned cell repeats in later rows: all of it unless that alone is too long for a row.
std::string_view repeatText(TableBuilder& b, OpenTable& t, std::string_view text)
{
    std::size_t fit = prefixFitting(b, text, b.rowLimit);
    if (fit < text.size()) {
        std::size_t p = breakBefore(text, fit, 1, 0);
        text = text.substr(0, p == std::string_view::npos ? fit : p);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        if (!t.warnedSpans) {
            t.warnedSpans = true;
            warn(b, where(t) + ": Text einer Zelle mit colspan/rowspan in den Wiederholungen auf " +
                        std::to_string(b.rowLimit) + " Bytes gekürzt (die Zeilen sind zu lang für korvalis)");
        }
    }
    return text;
}

// A cell with a rowspan covers its slots of the coming rows, except those a rowspan from above
// still holds there: a slot two cells cover keeps the first.
void addSpan(TableBuilder& b, OpenTable& t, const HeldCell& c, std::string_view text)
{
    std::int64_t from = c.x, to = c.x + c.colspan;
    if (to > std::numeric_limits<std::int32_t>::max()) return;
    std::size_t before = t.fresh.size();
    auto cellIndex = std::uint32_t(t.spans.size());
    for (std::size_t i = c.firstPiece; i < t.pieces.size() && t.pieces[i].x < to; ++i) {
        const SpanPiece& p = t.pieces[i];
        if (t.spans[p.cell].rowsLeft == 1) continue;  // it ends with this row
        if (p.x > from) t.fresh.push_back({std::int32_t(from), p.x, cellIndex});
        from = std::max<std::int64_t>(from, p.end);
    }
    if (from < to) t.fresh.push_back({std::int32_t(from), std::int32_t(to), cellIndex});
    std::size_t added = t.fresh.size() - before;
    if (added == 0) return;
    std::string_view repeat = repeatText(b, t, text);
    if (b.pieceCount + added > b.pieceLimit || b.spanBytes + repeat.size() > b.spanTextLimit) {
        t.fresh.resize(before);
        if (!t.warnedPieces) {
            t.warnedPieces = true;
            warn(b, where(t) + ": zu viele Zellen mit rowspan zugleich; diese und weitere gelten nur "
                               "für ihre eigene Zeile");
        }
        return;
    }
    b.pieceCount += added;
    b.spanBytes += repeat.size();
    t.spans.push_back({std::uint32_t(t.spanText.size()), std::uint32_t(repeat.size()),
                       c.rowspan < 0 ? -1 : c.rowspan - 1, c.header});
    t.spanText.append(repeat);
}

// After a row: rowspans count down, the ended ones go, and those begun in the row join.
void advanceSpans(TableBuilder& b, OpenTable& t)
{
    bool dead = false;
    for (std::size_t i = 0; i < t.spansBefore; ++i) {
        int& left = t.spans[i].rowsLeft;
        if (left > 0 && --left == 0) dead = true;
    }
    if (dead || !t.fresh.empty()) {
        t.scratch.clear();
        std::size_t f = 0;
        for (const SpanPiece& p : t.pieces) {
            if (t.spans[p.cell].rowsLeft == 0) {
                --b.pieceCount;
                continue;
            }
            while (f < t.fresh.size() && t.fresh[f].x < p.x) t.scratch.push_back(t.fresh[f++]);
            t.scratch.push_back(p);
        }
        while (f < t.fresh.size()) t.scratch.push_back(t.fresh[f++]);
        t.pieces.swap(t.scratch);
        t.fresh.clear();
    }
    if (dead) {
        // Spans and their texts are in document order: close the gaps, renumber the pieces.
        t.remap.assign(t.spans.size(), 0);
        std::size_t kept = 0, textEnd = 0;
        for (std::size_t i = 0; i < t.spans.size(); ++i) {
            SpanCell s = t.spans[i];
            if (s.rowsLeft == 0) {
                b.spanBytes -= std::min<std::size_t>(b.spanBytes, s.textLength);
                continue;
            }
            t.spanText.replace(textEnd, s.textLength, t.spanText, s.textStart, s.textLength);
            s.textStart = std::uint32_t(textEnd);
            textEnd += s.textLength;
            t.remap[i] = std::uint32_t(kept);
            t.spans[kept++] = s;
        }
        t.spans.resize(kept);
        t.spanText.resize(textEnd);
        for (SpanPiece& p : t.pieces) p.cell = t.remap[p.cell];
        if (t.spanText.capacity() > 4 * sliceLength && t.spanText.size() < sliceLength)
            t.spanText.shrink_to_fit();
    }
    t.spansBefore = t.spans.size();
}

void dropSpans(TableBuilder& b, OpenTable& t)
{
    b.pieceCount -= std::min(b.pieceCount, t.pieces.size() + t.fresh.size());
    b.spanBytes -= std::min(b.spanBytes, t.spanText.size());
    t.pieces.clear();
    t.fresh.clear();
    t.spans.clear();
    t.spanText.clear();
    t.spansBefore = 0;
    if (t.spanText.capacity() > 4 * sliceLength) std::string().swap(t.spanText);
    if (t.pieces.capacity() + t.fresh.capacity() > 4096) {
        std::vector<SpanPiece>().swap(t.pieces);
        std::vector<SpanPiece>().swap(t.scratch);
        std::vector<SpanPiece>().swap(t.fresh);
        std::vector<SpanCell>().swap(t.spans);
        std::vector<std::uint32_t>().swap(t.remap);
    }
}

OpenTable* innermost(TableBuilder& b) { return b.open > 0 ? &b.tables[std::size_t(b.open - 1)] : nullptr; }

inline void putContent(OpenTable& t, GrowingBytes& to, const char* p, std::size_t n)
{
    char* w = grow(to, n + 4);
    if (t.pendingBlank) {
        *w++ = ' ';
        t.pendingBlank = false;
    } else if (!t.cellHasText && *p == '<') {
        std::memcpy(w, "&lt;", 4);
        w += 4;
        ++p;
        --n;
    }
    t.cellHasText = true;
    std::memcpy(w, p, n);
    to.size = std::size_t(w + n - to.bytes.data());
}

void white(OpenTable& t)
{
    if (t.cellHasText) t.pendingBlank = true;
}

void settleC2(OpenTable& t, GrowingBytes& to)
{
    if (!t.pendingC2) return;
    t.pendingC2 = false;
    putContent(t, to, "\xC2", 1);
}

// The rare cases: a Ctrl-Z to escape, or a 0xC2 left from the last text.
void cleanSlowly(OpenTable& t, GrowingBytes& to, std::string_view s)
{
    std::size_t i = 0, n = s.size();
    if (t.pendingC2 && n > 0) {
        t.pendingC2 = false;
        if (s[0] == '\xA0') {
            white(t);
            i = 1;
        } else {
            putContent(t, to, "\xC2", 1);
        }
    }
    while (i < n) {
        std::size_t j = i;
        while (j < n && classes.of[static_cast<unsigned char>(s[j])] == 0) ++j;
        if (j > i) putContent(t, to, s.data() + i, j - i);
        if (j == n) break;
        switch (classes.of[static_cast<unsigned char>(s[j])]) {
        case 1:
            white(t);
            i = j + 1;
            break;
        case 2:
            if (j + 1 == n) {
                t.pendingC2 = true;
                i = n;
            } else if (s[j + 1] == '\xA0') {
                white(t);
                i = j + 2;
            } else {
                putContent(t, to, s.data() + j, 1);
                i = j + 1;
            }
            break;
        default:
            putContent(t, to, "&#26;", 5);
            i = j + 1;
            break;
        }
    }
}

#if defined(__SSE2__)
// Cleans a slice of text into `to`: white space runs to one blank, none at the ends, escapes.
// 16 bytes at a time; only white space, 0xC2 and Ctrl-Z stop the copying. s is not empty and
// no 0xC2 is pending.
[[gnu::always_inline]] inline void cleanFast(OpenTable& t, GrowingBytes& to, std::string_view s)
{
    // Each byte gives at most one, plus a blank left from the last text and "&lt;" for "<";
    // the 16-byte stores reach up to 16 further.
    char* w = grow(to, s.size() + 4 + 16);
    bool has = t.cellHasText, blank = t.pendingBlank;
    auto begin = reinterpret_cast<const unsigned char*>(s.data());
    auto p = begin;
    auto end = p + s.size();
    alignas(16) unsigned char block[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
    auto content = [&](const unsigned char* from, std::size_t n) {
        if (blank) {
            *w++ = ' ';
            blank = false;
        } else if (!has && *from == '<') {
            std::memcpy(w, "&lt;", 4);
            w += 4;
            ++from;
            --n;
        }
        has = true;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        w += n;
    };
    while (p < end) {
        std::size_t left = std::size_t(end - p);
        std::size_t n = std::min<std::size_t>(left, 16);
        __m128i v = loadBlock(p, left);
        _mm_store_si128(reinterpret_cast<__m128i*>(block), v);
        unsigned valid = (1u << n) - 1;
        // " " and "\t" "\n" "\f" "\r" (9 to 13 without 11).
        __m128i low = _mm_sub_epi8(v, _mm_set1_epi8(9));
        __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(4)), low);
        controls = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)), controls);
        __m128i whiteBytes = _mm_or_si128(controls, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        __m128i rare = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC2))),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)));
        unsigned white = unsigned(_mm_movemask_epi8(whiteBytes)) & valid;
        unsigned stops = (unsigned(_mm_movemask_epi8(rare)) & valid) | white;
        std::size_t pos = 0;  // the block's bytes before pos are done
        while (stops) {
            unsigned at = unsigned(__builtin_ctz(stops));
            if (white >> at & 1) {
                if (at > pos) content(block + pos, at - pos);
                blank = has;
                pos = at + unsigned(__builtin_ctz(~(white >> at)));
                stops &= ~((1u << pos) - 1);
                continue;
            }
            stops &= stops - 1;
            if (block[at] == 0xC2) {
                if (p + at + 1 == end) {
                    if (at > pos) content(block + pos, at - pos);
                    t.pendingC2 = true;
                    pos = at + 1;
                    break;
                }
                if (p[at + 1] != 0xA0) continue;  // 0xC2 as any other byte
                if (at > pos) content(block + pos, at - pos);
                blank = has;
                pos = at + 2;
                continue;
            }
            // A Ctrl-Z to escape: the rest the slow way, from the state so far.
            if (at > pos) content(block + pos, at - pos);
            t.cellHasText = has;
            t.pendingBlank = blank;
            to.size = std::size_t(w - to.bytes.data());
            return cleanSlowly(t, to, s.substr(std::size_t(p + at - begin)));
        }
        if (pos < n) content(block + pos, n - pos);
        p += std::max(pos, n);
    }
    t.cellHasText = has;
    t.pendingBlank = blank;
    to.size = std::size_t(w - to.bytes.data());
}

void cleanInto(OpenTable& t, GrowingBytes& to, std::string_view s)
{
    if (s.empty() || t.pendingC2) return cleanSlowly(t, to, s);
    cleanFast(t, to, s);
}
#else
// Cleans a slice of text into `to`: white space runs to one blank, none at the ends, escapes.
// One pass that copies as it reads: the texts of cells are short, so a call per run would cost more.
void cleanInto(OpenTable& t, GrowingBytes& to, std::string_view s)
{
    if (s.empty() || t.pendingC2) return cleanSlowly(t, to, s);
    // Each byte gives at most one, plus a blank left from the last text and "&lt;" for "<".
    char* w = grow(to, s.size() + 4);
    bool has = t.cellHasText, blank = t.pendingBlank;
    auto begin = reinterpret_cast<const unsigned char*>(s.data());
    auto p = begin;
    auto end = p + s.size();
    while (p < end) {
        unsigned kind = classes.of[*p];
        if (kind == 0) {
            if (blank) {
                *w++ = ' ';
                blank = false;
            } else if (!has && *p == '<') {
                std::memcpy(w, "&lt;", 4);
                w += 4;
                ++p;
                has = true;
                continue;
            }
            has = true;
            do *w++ = char(*p++);
            while (p < end && classes.of[*p] == 0);
        } else if (kind == 1) {
            blank = has;
            ++p;
        } else if (kind == 3) {
            // A Ctrl-Z to escape: the rest the slow way, from the state so far.
            t.cellHasText = has;
            t.pendingBlank = blank;
            to.size = std::size_t(w - to.bytes.data());
            return cleanSlowly(t, to, s.substr(std::size_t(p - begin)));
        } else if (p + 1 == end) {
            t.pendingC2 = true;
            ++p;
        } else if (p[1] == 0xA0) {
            blank = has;
            p += 2;
        } else {
            if (blank) *w++ = ' ';
            blank = false;
            has = true;
            *w++ = char(*p++);
        }
    }
    t.cellHasText = has;
    t.pendingBlank = blank;
    to.size = std::size_t(w - to.bytes.data());
}
#endif

void endCellOf(TableBuilder& b, OpenTable& t);
void endRowOf(TableBuilder& b, OpenTable& t);
void closeTable(TableBuilder& b);

// The streamed cell's text: what is certain goes out, the rest waits for more.
void drain(TableBuilder& b, OpenTable& t, bool final)
{
    std::size_t n = writeLines(b, view(t.carry), t.line, final);
    // Once the row is too long for korvalis, how much longer does not matter.
    if (t.rowLength + t.streamedLength <= b.rowLimit)
        t.streamedLength += encodedSize(b, view(t.carry).substr(0, n));
    std::memmove(t.carry.bytes.data(), t.carry.bytes.data() + n, t.carry.size - n);
    t.carry.size -= n;
}

// Tables opened inside table k end here; what is left of them joins k's cell as text.
void flattenBelow(TableBuilder& b, int k)
{
    while (b.open - 1 > k) {
        OpenTable& inner = b.tables[std::size_t(b.open - 1)];
        warn(b, "Tabelle " + std::to_string(inner.number) +
                    " endet hier: die Zelle, die sie enthält, ist zu groß zum Halten; der Rest der Tabelle "
                    "steht als Text in dieser Zelle");
        closeTable(b);
        ++b.flattened;
    }
}

// The held row goes out as far as it is known, so that what follows can stream.
void startRowStream(TableBuilder& b, OpenTable& t, std::int64_t upTo)
{
    if (!t.rowStreaming) {
        t.rowStreaming = true;
        t.exactRow = true;
        t.laidOut = false;
        emit(b, "<tr>\n");
        warn(b, where(t) + ": zu groß zum Halten, wird geschrieben, während sie gelesen wird "
                           "(Tabellen in ihren Zellen stehen als Text in der Zelle)");
    }
    writeSlotsUpTo(b, t, upTo);
}

// The open cell's text outgrew what may be held: the row so far goes out and the cell streams.
void streamCell(TableBuilder& b, int k)
{
    flattenBelow(b, k);
    OpenTable& t = b.tables[std::size_t(k)];
    HeldCell c = t.cells.back();
    startRowStream(b, t, c.x);
    emit(b, c.header ? "<th>\n" : "<td>\n");
    std::swap(t.carry, t.rowText);
    std::memmove(t.carry.bytes.data(), t.carry.bytes.data() + c.textStart, t.carry.size - c.textStart);
    t.carry.size -= c.textStart;
    if (c.colspan > 1 || c.rowspan != 1) t.keep.assign(view(t.carry).substr(0, 3 * b.rowLimit + 4));
    releaseHeld(b, t);
    c.textStart = 0;
    c.textLength = 0;
    c.streamed = true;
    t.cells.push_back(c);
    t.line = LineState{};
    t.streamedLength = 0;
    t.held = cellCost;
    b.held += cellCost;
    drain(b, t, false);
}

void addText(TableBuilder& b, int k, std::string_view s)
{
    OpenTable& t = b.tables[std::size_t(k)];
    if (!t.inCell) return;
    HeldCell& c = t.cells.back();
    if (!c.streamed && s.size() <= sliceLength) {
        std::size_t from = t.rowText.size;
        cleanInto(t, t.rowText, s);
        t.held += t.rowText.size - from;
        b.held += t.rowText.size - from;
        if (t.rowText.size > from && b.held > b.heldLimit) streamCell(b, k);
        return;
    }
    while (!s.empty()) {
        std::string_view slice = s.substr(0, sliceLength);
        s.remove_prefix(slice.size());
        if (c.streamed) {
            std::size_t from = t.carry.size;
            cleanInto(t, t.carry, slice);
            if (c.colspan > 1 || c.rowspan != 1) {
                std::size_t want = 3 * b.rowLimit + 4;
                if (t.keep.size() < want) t.keep.append(view(t.carry).substr(from, want - t.keep.size()));
            }
            drain(b, t, false);
            continue;
        }
        std::size_t from = t.rowText.size;
        cleanInto(t, t.rowText, slice);
        t.held += t.rowText.size - from;
        b.held += t.rowText.size - from;
        if (t.rowText.size > from && b.held > b.heldLimit) {
            streamCell(b, k);
            return addText(b, k, s);
        }
    }
}

void endCellOf(TableBuilder& b, OpenTable& t)
{
    if (!t.inCell) return;
    HeldCell& c = t.cells.back();
    if (c.streamed) {
        settleC2(t, t.carry);
        drain(b, t, true);
        t.rowLength += t.streamedLength;
        if (t.rowLength > 0) ++t.rowLength;
        emit(b, c.header ? "</th>\n" : "</td>\n");
        t.writtenX = c.x + 1;
        t.rowText.size = 0;
        append(t.rowText, repeatText(b, t, t.keep));
        c.textStart = 0;
        c.textLength = t.rowText.size;
        std::string().swap(t.keep);
        release(t.carry, 0);
    } else {
        settleC2(t, t.rowText);
        c.textLength = t.rowText.size - c.textStart;
        if (t.laidOut) {
            if (c.colspan != 1 || c.textLength > b.lineLimit / maxGrowth) {
                t.irregular = true;
            } else {
                // The closing line, with the line end of the text before it when there is text.
                char* to = grow(t.rowText, 7);
                std::size_t n = c.textLength ? 7 : 6;
                std::memcpy(to, &(c.header ? "\n</th>\n" : "\n</td>\n")[7 - n], n);
                t.rowText.size += n;
                t.plainBytes += c.textLength + 1;
            }
        }
    }
    t.inCell = false;
    if (c.rowspan != 1) addSpan(b, t, c, heldText(t, c));
    if (t.rowStreaming) {
        writeSlotsUpTo(b, t, c.x + c.colspan);
        releaseHeld(b, t);
    }
}

// The common row: no rowspan from above, so its cells stand side by side from the first slot.
void writePlainRow(TableBuilder& b, OpenTable& t)
{
    std::size_t bytes = 0;
    const std::size_t oneLine = b.lineLimit / maxGrowth;
    for (const HeldCell& c : t.cells) {
        std::string_view text = heldText(t, c);
        if (c.colspan != 1 || text.size() > oneLine) {
            writeSlots(b, t, c.header, text, c.colspan, true);
            continue;
        }
        bytes += text.size() + 1;
        char* to = room(b, text.size() + 12);
        std::memcpy(to, c.header ? "<th>\n" : "<td>\n", 5);
        to += 5;
        if (!text.empty()) {
            std::memcpy(to, text.data(), text.size());
            to += text.size();
            *to++ = '\n';
        }
        std::memcpy(to, c.header ? "</th>\n" : "</td>\n", 6);
        b.outLength += 11 + (text.empty() ? 0 : text.size() + 1);
    }
    t.rowBytes += bytes;
}

void writeRow(TableBuilder& b, OpenTable& t)
{
    std::int64_t last = lastFilled(t);
    if (!t.rowStreaming) {
        if (t.laidOut && !t.irregular && t.rowText.size <= flushLength) {
            std::size_t n = t.rowText.size;
            char* to = room(b, n + 5);
            std::memcpy(to, "<tr>\n", 5);
            std::memcpy(to + 5, t.rowText.bytes.data(), n);
            b.outLength += n + 5;
            t.rowBytes += t.plainBytes;
        } else {
            emit(b, "<tr>\n");
            if (t.pieces.empty())
                writePlainRow(b, t);
            else
                writeSlotsUpTo(b, t, last);
        }
        // Counting encoded bytes is needed only when the row might be too long.
        if (t.rowBytes > b.rowLimit / maxGrowth) {
            t.exactRow = true;
            t.rowLength = 0;
            t.writtenX = 0;
            t.emitPiece = t.emitCell = 0;
            writeSlotsUpTo(b, t, last, false);
        }
    } else {
        writeSlotsUpTo(b, t, last);
    }
    if (t.exactRow && t.rowLength > b.rowLimit) tooLong(b, t);
    emit(b, "</tr>\n");
}

void endRowOf(TableBuilder& b, OpenTable& t)
{
    if (!t.inRow) return;
    endCellOf(b, t);
    writeRow(b, t);
    releaseHeld(b, t);
    advanceSpans(b, t);
    t.inRow = false;
    t.rowStreaming = false;
}

void endGroupOf(TableBuilder& b, OpenTable& t)
{
    endRowOf(b, t);
    dropSpans(b, t);
    t.inGroup = false;
}

void closeTable(TableBuilder& b)
{
    OpenTable& t = *innermost(b);
    endGroupOf(b, t);
    emit(b, "</table>\n");
    --b.open;
}

// Inside a flattened table its structure is white space in the cell that holds it.
void flatBreak(TableBuilder& b)
{
    if (b.open > 0) cellBreak(b, b.open - 1);
}

// The fast lanes of beginCell, endCell and cellText take the innermost table's laid-out row; every
// public call that takes another way settles which table that is, as it returns.
// Cells begun in the fast lane leave no HeldCell; the general code gets theirs, from the layout,
// before it runs. Their text lines hold no "\n", and no text line starts with "<".
void recordCells(OpenTable& t)
{
    const char* row = t.rowText.bytes.data();
    std::size_t pos = t.fastFrom;
    std::int64_t x = t.nextX - std::int64_t(t.unrecorded);
    for (std::size_t i = 0; i < t.unrecorded; ++i) {
        HeldCell& c = t.cells.emplace_back();
        c.x = x++;
        c.header = row[pos + 2] == 'h';
        c.textStart = pos + 5;
        c.firstPiece = t.anchorPiece;
        if (i + 1 == t.unrecorded && t.fastCell) break;  // the open cell: its text runs to the end
        if (row[c.textStart] == '<') {
            pos = c.textStart + 6;
        } else {
            auto end = static_cast<const char*>(std::memchr(row + c.textStart, '\n', t.rowText.size - c.textStart));
            c.textLength = std::size_t(end - row) - c.textStart;
            pos = c.textStart + c.textLength + 7;
        }
    }
    t.unrecorded = 0;
    t.fastCell = false;
}

struct SettleLane {
    TableBuilder& b;
    explicit SettleLane(TableBuilder& builder) : b(builder)
    {
        if (b.lane && b.lane->unrecorded) recordCells(*b.lane);
    }
    ~SettleLane()
    {
        OpenTable* t = b.open > 0 && b.flattened == 0 ? &b.tables[std::size_t(b.open - 1)] : nullptr;
        b.lane = t && t->inRow && t->laidOut ? t : nullptr;
    }
};

// Recording: a command's head goes whole into the block (recordSlack bytes follow recordEnd);
// its payload may go on into the next blocks.
char* recordHead(TableBuilder& b, unsigned command, std::size_t headLength)
{
    char* w = recordRoom(b);
    w[0] = char(command);
    b.recordAt = w + 1 + headLength;
    return w + 1;
}

void putNumber(char* at, std::uint32_t n) { std::memcpy(at, &n, 4); }

std::uint32_t numberAt(const char* at)
{
    std::uint32_t n;
    std::memcpy(&n, at, 4);
    return n;
}

void recordPayload(TableBuilder& b, std::string_view bytes)
{
    for (;;) {
        std::size_t room = std::size_t(b.recordEnd + recordSlack - b.recordAt);
        std::size_t n = std::min(room, bytes.size());
        std::memcpy(b.recordAt, bytes.data(), n);
        b.recordAt += n;
        bytes.remove_prefix(n);
        if (bytes.empty()) return;
        b.recordFull(b.recordContext);
    }
}

void recordTable(TableBuilder& b, unsigned command, int table) { putNumber(recordHead(b, command, 4), std::uint32_t(table)); }

void recordText(TableBuilder& b, unsigned command, int table, std::string_view text)
{
    char* head = recordHead(b, command, 8);
    putNumber(head, std::uint32_t(table));
    putNumber(head + 4, std::uint32_t(text.size()));
    recordPayload(b, text);
}

// A text longer than a slice goes as slices, which the general way takes one after another anyway.
[[gnu::noinline]] void recordCellText(TableBuilder& b, int table, std::string_view utf8)
{
    if (utf8.size() <= sliceLength) return recordText(b, commandText, table, utf8);
    for (; !utf8.empty(); utf8.remove_prefix(std::min(sliceLength, utf8.size())))
        recordText(b, commandSlice, table, utf8.substr(0, sliceLength));
}

[[gnu::noinline]] void recordBeginCell(TableBuilder& b, bool header, const std::string* colspan,
                                       const std::string* rowspan)
{
    if (!colspan && !rowspan) {
        recordHead(b, commandBeginCell, 1)[0] = char(header);
        return;
    }
    char* head = recordHead(b, commandBeginSpans, 9);
    head[0] = char(header);
    putNumber(head + 1, std::uint32_t(colspanOf(colspan)));
    putNumber(head + 5, std::uint32_t(rowspanOf(rowspan)));
}

}  // namespace

void startTableBuilder(TableBuilder& b, LineHandler output, WarningHandler warning, void* context,
                       const Encoder* encoder)
{
    SettleLane settle{b};
    b.output = output;
    b.warning = warning;
    b.context = context;
    b.encoder = encoder;
    b.tableCount = 0;
    b.open = 0;
    b.flattened = 0;
    b.held = 0;
    b.spanBytes = 0;
    b.pieceCount = 0;
    b.warnedDepth = false;
    b.warnings = 0;
    b.outLength = 0;
    b.tables.reserve(std::size_t(std::max(b.depthLimit, 1)));
}

void beginTable(TableBuilder& b, bool quirks)
{
    if (b.recordEnd) [[unlikely]] {
        recordHead(b, commandBeginTable, 1)[0] = char(quirks);
        return;
    }
    SettleLane settle{b};
    if (b.flattened > 0) {
        ++b.flattened;
        flatBreak(b);
        return;
    }
    if (OpenTable* parent = innermost(b)) {
        if (b.open >= b.depthLimit || parent->rowStreaming) {
            if (b.open >= b.depthLimit && !b.warnedDepth) {
                b.warnedDepth = true;
                warn(b, "Tabellen tiefer als " + std::to_string(b.depthLimit) +
                            " Ebenen verschachtelt: ihr Text steht in der Zelle, die sie enthält");
            } else if (b.open < b.depthLimit) {
                warn(b, where(*parent) + ": Tabelle in einer zu großen Zeile steht als Text in ihrer Zelle");
            }
            b.flattened = 1;
            flatBreak(b);
            return;
        }
    }
    if (b.tables.size() <= std::size_t(b.open)) b.tables.emplace_back();
    OpenTable& t = b.tables[std::size_t(b.open++)];
    t.number = ++b.tableCount;
    t.rowNumber = 0;
    t.quirks = quirks;
    t.inGroup = t.inRow = t.inCell = t.rowStreaming = false;
    t.warnedSpans = t.warnedPieces = false;
    releaseHeld(b, t);
    dropSpans(b, t);
    emit(b, "<table>\n");
}

void endTable(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandEndTable);
        return;
    }
    SettleLane settle{b};
    if (b.flattened > 0) {
        --b.flattened;
        flatBreak(b);
        return;
    }
    if (b.open > 0) closeTable(b);
}

void beginRowGroup(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandBeginGroup);
        return;
    }
    SettleLane settle{b};
    if (b.flattened > 0) return flatBreak(b);
    OpenTable* t = innermost(b);
    if (!t) return;
    endGroupOf(b, *t);
    t->inGroup = true;
}

void endRowGroup(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandEndGroup);
        return;
    }
    SettleLane settle{b};
    if (b.flattened > 0) return flatBreak(b);
    if (OpenTable* t = innermost(b)) endGroupOf(b, *t);
}

namespace {

[[gnu::noinline]] void beginRowSlowly(TableBuilder& b)
{
    SettleLane settle{b};
    if (b.flattened > 0) return flatBreak(b);
    OpenTable* t = innermost(b);
    if (!t) return;
    endRowOf(b, *t);
    openLaneRow(*t);
}

[[gnu::noinline]] void endRowSlowly(TableBuilder& b)
{
    SettleLane settle{b};
    if (b.flattened > 0) return flatBreak(b);
    if (OpenTable* t = innermost(b)) endRowOf(b, *t);
}

}  // namespace

void beginRow(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandBeginRow);
        return;
    }
    if (!laneBeginRow(b)) [[unlikely]]
        beginRowSlowly(b);
}

void endRow(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandEndRow);
        return;
    }
    OpenTable* t = b.lane;
    if (!t || !laneRowEnds(b, *t)) [[unlikely]]
        return endRowSlowly(b);
    room(b, t->rowText.size + 11);
    closeLaneRow(b, *t);
}

[[gnu::noinline]] void beginCellSlowly(TableBuilder& b, bool header, long long cols, long long rows)
{
    SettleLane settle{b};
    if (b.flattened > 0) return flatBreak(b);
    OpenTable* t = innermost(b);
    if (!t) return;
    if (!t->inRow) beginRow(b);
    if (t->inCell) endCellOf(b, *t);
    if (rows < 0 || (rows == 0 && t->quirks)) rows = 1;
    // The first slot from the search start that no rowspan from above covers.
    std::int64_t x = t->nextX;
    while (t->anchorPiece < t->pieces.size()) {
        const SpanPiece& p = t->pieces[t->anchorPiece];
        if (p.end <= x) {
            ++t->anchorPiece;
        } else if (p.x <= x) {
            x = p.end;
            ++t->anchorPiece;
        } else {
            break;
        }
    }
    t->nextX = x + cols;
    if (!t->rowStreaming && b.held + cellCost > b.heldLimit && !t->cells.empty()) {
        startRowStream(b, *t, x);
        releaseHeld(b, *t);
    }
    if (t->laidOut) {
        std::memcpy(grow(t->rowText, 5), header ? "<th>\n" : "<td>\n", 5);
        t->rowText.size += 5;
    }
    HeldCell& c = t->cells.emplace_back();
    c.x = x;
    c.colspan = int(cols);
    c.rowspan = rows == 0 ? -1 : int(rows);
    c.textStart = t->rowText.size;
    c.firstPiece = t->anchorPiece;
    c.header = header;
    t->held += cellCost;
    b.held += cellCost;
    t->inCell = true;
    t->cellHasText = t->pendingBlank = t->pendingC2 = false;
}

// The common cell: no spans, in a row laid out as it comes, within what may be held.
void beginCell(TableBuilder& b, bool header, const std::string* colspan, const std::string* rowspan)
{
    if (b.recordEnd) [[unlikely]]
        return recordBeginCell(b, header, colspan, rowspan);
    if (colspan || rowspan) [[unlikely]]
        return beginCellSlowly(b, header, colspanOf(colspan), rowspanOf(rowspan));
    if (!laneBeginCell(b, header)) [[unlikely]]
        beginCellSlowly(b, header, 1, 1);
}

[[gnu::noinline]] void endCellSlowly(TableBuilder& b)
{
    SettleLane settle{b};
    if (b.flattened > 0) return flatBreak(b);
    if (OpenTable* t = innermost(b)) endCellOf(b, *t);
}

void endCell(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandEndCell);
        return;
    }
    if (!laneEndCell(b)) [[unlikely]]
        endCellSlowly(b);
}

[[gnu::noinline]] void cellTextSlowly(TableBuilder& b, int table, std::string_view utf8)
{
    SettleLane settle{b};
    if (table < 0 || b.open == 0) return;
    if (table >= b.open) {
        if (b.flattened == 0) return;
        table = b.open - 1;
    }
    addText(b, table, utf8);
}


// The common text, up to 32 bytes in a laid-out row, the short way; the rest the general way.
void cellText(TableBuilder& b, int table, std::string_view utf8)
{
    if (b.recordEnd) [[unlikely]]
        return recordCellText(b, table, utf8);
    if (!laneText<false>(b, table, utf8)) [[unlikely]]
        cellTextSlowly(b, table, utf8);
}

void cellBreak(TableBuilder& b, int table)
{
    if (b.recordEnd) [[unlikely]]
        return recordTable(b, commandBreak, table);
    SettleLane settle{b};
    if (table < 0 || b.open == 0) return;
    if (table >= b.open) {
        if (b.flattened == 0) return;
        table = b.open - 1;
    }
    OpenTable& t = b.tables[std::size_t(table)];
    if (!t.inCell) return;
    settleC2(t, t.cells.back().streamed ? t.carry : t.rowText);
    white(t);
}

void finishTables(TableBuilder& b)
{
    if (b.recordEnd) [[unlikely]] {
        recordCommand(b, commandFinish);
        return;
    }
    SettleLane settle{b};
    b.flattened = 0;
    while (b.open > 0) closeTable(b);
    flush(b);
}

void handOnLines(TableBuilder& b) { flush(b); }

void startRecording(TableBuilder& b, void (*full)(void* context), void* context, char* at, char* end)
{
    b.recordFull = full;
    b.recordContext = context;
    b.recordAt = at;
    b.recordEnd = end;
}

void recordWarning(TableBuilder& b, std::string_view message)
{
    putNumber(recordHead(b, commandWarning, 4), std::uint32_t(message.size()));
    recordPayload(b, message);
}

namespace {

// A command that carries bytes, once they are all there.
void replayPayload(TableBuilder& b, unsigned command, int table, std::string_view payload)
{
    if (command == commandText) return cellText(b, table, payload);
    if (command == commandSlice) return cellTextSlowly(b, table, payload);
    if (b.warning) b.warning(b.context, payload);
}

}  // namespace

void replayTableCommands(TableBuilder& b, TableReplay& r, std::string_view block)
{
    const char* p = block.data();
    const char* end = p + block.size();
    if (r.missing > 0) {
        std::size_t n = std::min(r.missing, block.size());
        r.payload.append(p, n);
        p += n;
        r.missing -= n;
        if (r.missing > 0) return;
        replayPayload(b, r.command, r.table, r.payload);
        r.payload.clear();
    }
    while (p < end) {
        unsigned command = static_cast<unsigned char>(*p++);
        switch (command) {
        case commandShortText: {
            int table = static_cast<unsigned char>(p[0]);
            std::string_view text(p + 2, static_cast<unsigned char>(p[1]));
            p += 2 + text.size();
            if (!laneText<false>(b, table, text)) cellTextSlowly(b, table, text);
            continue;
        }
        case commandBodyText: {
            int table = static_cast<unsigned char>(p[0]);
            std::string_view text(p + 2, static_cast<unsigned char>(p[1]));
            p += 2 + text.size();
            if (laneText<true>(b, table, text)) continue;
            // What the tree builder does where the lane refuses such a text: U+0000 is dropped.
            for (std::size_t nul; (nul = text.find('\0')) != std::string_view::npos; text.remove_prefix(nul + 1))
                if (nul > 0) cellText(b, table, text.substr(0, nul));
            if (!text.empty()) cellText(b, table, text);
            continue;
        }
        case commandLaneNextTd:
        case commandLaneNextTh:
            if (!laneNextCell(b, command == commandLaneNextTh)) {
                endCell(b);
                beginCell(b, command == commandLaneNextTh, nullptr, nullptr);
            }
            continue;
        case commandLaneEndCell:
            if (!laneEndCell(b)) endCell(b);
            continue;
        case commandLaneBeginTd:
        case commandLaneBeginTh:
            if (!laneBeginCell(b, command == commandLaneBeginTh)) beginCellSlowly(b, command == commandLaneBeginTh, 1, 1);
            continue;
        case commandLaneBeginRow:
            if (!laneBeginRow(b)) beginRow(b);
            continue;
        case commandLaneEndRow:
            if (!laneEndRow(b)) endRow(b);
            continue;
        case commandBeginTable: beginTable(b, *p++ != 0); continue;
        case commandEndTable: endTable(b); continue;
        case commandBeginGroup: beginRowGroup(b); continue;
        case commandEndGroup: endRowGroup(b); continue;
        case commandBeginRow: beginRow(b); continue;
        case commandEndRow: endRow(b); continue;
        case commandBeginCell: beginCell(b, *p++ != 0, nullptr, nullptr); continue;
        case commandBeginSpans:
            beginCellSlowly(b, p[0] != 0, std::int32_t(numberAt(p + 1)), std::int32_t(numberAt(p + 5)));
            p += 9;
            continue;
        case commandEndCell: endCell(b); continue;
        case commandBreak:
            cellBreak(b, std::int32_t(numberAt(p)));
            p += 4;
            continue;
        case commandFinish: finishTables(b); continue;
        default: break;
        }
        // A text or a warning: its length first, its bytes perhaps going on into the next block.
        int table = 0;
        if (command != commandWarning) {
            table = std::int32_t(numberAt(p));
            p += 4;
        }
        std::size_t length = numberAt(p);
        p += 4;
        if (length > std::size_t(end - p)) {
            r.command = static_cast<unsigned char>(command);
            r.table = table;
            // Room past the text for the cleaning's 16-byte loads.
            r.payload.reserve(length + 32);
            r.payload.assign(p, std::size_t(end - p));
            r.missing = length - r.payload.size();
            return;
        }
        replayPayload(b, command, table, std::string_view(p, length));
        p += length;
    }
}

}  // namespace korvalis
