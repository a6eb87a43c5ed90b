#pragma once
// Plain, slow restatements of the tool's rules that the fuzz targets hold the fast code against.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalis::reference {

/// The lines of a file: CR, CR LF and LF end a line, NUL is dropped, Ctrl-Z ends the file.
inline std::vector<std::string> lines(std::string_view bytes)
{
    std::vector<std::string> out;
    std::string line;
    bool open = false;  // something was read since the last line end
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == 26) break;
        if (c == '\r' || c == '\n') {
            out.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            continue;
        }
        open = true;
        if (c != '\0') line += c;
    }
    if (open) out.push_back(line);
    return out;
}

inline std::string fold(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

inline std::string trimmed(std::string_view s)
{
    std::size_t from = 0, to = s.size();
    while (from < to && s[from] == ' ') ++from;
    while (to > from && s[to - 1] == ' ') --to;
    return std::string(s.substr(from, to - from));
}

inline void dropTrailingBlanks(std::string& s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

/// Cell cleaning step by step: the entity searched again from the front after every removal.
inline std::optional<std::string> clean(std::string text)
{
    for (std::size_t p; (p = fold(text).find("&nbsp;")) != std::string::npos;) text.erase(p, 6);
    dropTrailingBlanks(text);
    if (text.empty()) return std::nullopt;
    while (!text.empty() && static_cast<unsigned char>(text.back()) > 127) {
        text.pop_back();
        dropTrailingBlanks(text);
    }
    if (!text.empty() && text.back() == '*') {
        text.pop_back();
        dropTrailingBlanks(text);
    }
    if (text.empty()) return std::nullopt;
    if (text.find('\t') != std::string::npos || text.find('|') != std::string::npos) return std::nullopt;
    return text;
}

inline bool begins(const std::string& s, const std::string& w, bool foldCase)
{
    if (s.size() < w.size()) return false;
    return foldCase ? fold(s.substr(0, w.size())) == fold(w) : s.compare(0, w.size(), w) == 0;
}

/// The row lines that a scan of the work file writes.
inline std::vector<std::string> scan(std::string_view work, const std::string& startWord,
                                     const std::string& endWord, bool allMode)
{
    std::vector<std::string> rows;
    std::string rowText;
    long depth = 0;
    bool extracting = false;
    auto finish = [&](bool foldCase) {
        if (begins(rowText, startWord, foldCase)) extracting = true;
        if (begins(rowText, endWord, foldCase)) extracting = false;
        if (extracting) rows.push_back(rowText.substr(0, rowText.size() - 1));
    };
    for (const std::string& raw : lines(work)) {
        std::string line = trimmed(raw);
        std::string head = fold(line.substr(0, 4));
        bool tag = true;
        if (head.compare(0, 3, "<tr") == 0) {
            if (!rowText.empty()) finish(false);
            rowText.clear();
        } else if (head.compare(0, 3, "<td") == 0 || head.compare(0, 3, "<th") == 0) {
            ++depth;
        } else if (head == "</td" || head == "</th") {
            --depth;
            if (!rowText.empty()) rowText += ';';
        } else if (head == "</tr") {
            if (!rowText.empty()) finish(true);
            rowText.clear();
        } else {
            tag = false;
        }
        if (depth <= 0) continue;
        if (allMode) {
            if (!tag) rowText += line;
        } else if (line.find('<') == std::string::npos) {
            if (auto text = clean(line)) rowText += *text;
        }
    }
    return rows;
}

}  // namespace korvalis::reference
