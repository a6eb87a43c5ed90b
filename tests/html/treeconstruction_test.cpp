// The html5lib tree-construction cases that hold a table: what korvalis-zeilen writes for a case's
// input must be the layout that the rules of korvalis-zeilen derive from the case's document tree.
// The derivation here is a reference of its own, working on the tree as the .dat file gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "html/charset.h"
#include "zeilen/pipeline.h"

using namespace korvalis;

namespace {

// ---- The document tree of a case -------------------------------------------------------------

struct Node {
    enum Kind { root, element, textNode, comment, doctype, content } kind = root;
    std::string space;      // "", "svg" or "math"
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;       // of a text, comment or doctype
    std::vector<int> children;
};

struct Tree {
    std::vector<Node> nodes{Node{}};   // nodes[0] is the document (or the fragment's context)
    const Node& at(int i) const { return nodes[std::size_t(i)]; }
};

// One line a node; lines that do not start with "| " continue the text of the node before.
Tree parseDump(const std::vector<std::string>& lines)
{
    std::vector<std::string> entries;
    for (const std::string& line : lines) {
        if (line.rfind("| ", 0) == 0 || entries.empty()) entries.push_back(line);
        else entries.back() += "\n" + line;
    }
    Tree tree;
    std::vector<int> parents{0};   // parents[d] is the node that nodes of depth d go into
    for (const std::string& entry : entries) {
        if (entry.rfind("| ", 0) != 0) continue;
        std::size_t spaces = 0;
        while (2 + spaces < entry.size() && entry[2 + spaces] == ' ') ++spaces;
        std::size_t depth = spaces / 2;
        std::string body = entry.substr(2 + spaces);
        if (depth + 1 > parents.size()) continue;
        parents.resize(depth + 1);
        int parent = parents[depth];
        Node node;
        if (body.rfind("<!-- ", 0) == 0) {
            node.kind = Node::comment;
        } else if (body.rfind("<!DOCTYPE ", 0) == 0) {
            node.kind = Node::doctype;
            node.text = body.substr(10, body.size() - 11);
        } else if (body.size() >= 2 && body.front() == '<' && body.back() == '>') {
            node.kind = Node::element;
            std::string name = body.substr(1, body.size() - 2);
            for (const char* space : {"svg", "math"}) {
                std::string prefix = std::string(space) + " ";
                if (name.rfind(prefix, 0) == 0) {
                    node.space = space;
                    name = name.substr(prefix.size());
                }
            }
            node.name = name;
        } else if (body.size() >= 2 && body.front() == '"' && body.back() == '"') {
            node.kind = Node::textNode;
            node.text = body.substr(1, body.size() - 2);
        } else if (body == "content") {
            node.kind = Node::content;
        } else {
            // An attribute of the element above; its name may itself begin with "=".
            std::size_t eq = body.find("=\"", 1);
            if (eq == std::string::npos || body.back() != '"') continue;
            tree.nodes[std::size_t(parent)].attributes.emplace_back(
                body.substr(0, eq), body.substr(eq + 2, body.size() - eq - 3));
            continue;
        }
        tree.nodes.push_back(node);
        int index = int(tree.nodes.size() - 1);
        tree.nodes[std::size_t(parent)].children.push_back(index);
        parents.push_back(index);
    }
    return tree;
}

// ---- The layout the rules of korvalis-zeilen derive from a tree ------------------------------

const std::string* attribute(const Node& n, std::string_view name)
{
    for (const auto& [key, value] : n.attributes)
        if (key == name) return &value;
    return nullptr;
}

bool isHtml(const Node& n, std::string_view name)
{
    return n.kind == Node::element && n.space.empty() && n.name == name;
}

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// Only the plain forms: no case holds a style attribute or sheet that sets display.
bool styleHides(const Node& n)
{
    const std::string* style = attribute(n, "style");
    if (!style) return false;
    std::string s;
    for (char c : lowerAscii(*style))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') s += c;
    bool none = false;
    std::stringstream in(s);
    std::string declaration;
    while (std::getline(in, declaration, ';'))
        if (declaration.rfind("display:", 0) == 0) none = declaration.substr(8).rfind("none", 0) == 0;
    return none;
}

// What a browser never shows, with all it holds.
bool leftOut(const Node& n)
{
    if (n.kind == Node::content) return true;
    if (n.kind != Node::element) return false;
    if (n.name == "script" || n.name == "style" || n.name == "title") return true;
    if (styleHides(n)) return true;
    if (!n.space.empty()) return false;
    if (attribute(n, "hidden")) return true;
    // The list, and the fallback of progress, meter, video and audio, which Chromium never
    // draws either (browser finding B9).
    static const std::set<std::string> never{"template", "iframe", "noembed", "noframes", "datalist", "rp",
                                             "progress", "meter", "video", "audio"};
    return never.count(n.name) > 0;
}

bool isBlock(const Node& n)
{
    static const std::set<std::string> blocks{
        "address", "article", "aside", "blockquote", "caption", "center", "dd", "details", "dialog",
        "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2",
        "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "legend", "li", "listing", "main", "menu",
        "nav", "ol", "p", "plaintext", "pre", "search", "section", "summary", "table", "ul", "xmp",
        "tr", "td", "th"};
    return n.kind == Node::element && n.space.empty() && blocks.count(n.name) > 0;
}

// The rules for parsing non-negative integers; -1 when they fail.
long long nonNegative(const std::string* value)
{
    if (!value) return -1;
    std::size_t i = 0;
    while (i < value->size() && std::string_view(" \t\n\f\r").find((*value)[i]) != std::string_view::npos) ++i;
    bool minus = false;
    if (i < value->size() && ((*value)[i] == '+' || (*value)[i] == '-')) minus = (*value)[i++] == '-';
    if (i >= value->size() || (*value)[i] < '0' || (*value)[i] > '9') return -1;
    long long n = 0;
    while (i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9') {
        n = std::min(n * 10 + ((*value)[i] - '0'), 1000000LL);
        ++i;
    }
    if (minus && n != 0) return -1;
    return n;
}

struct Reference {
    const Tree& tree;
    bool quirks = false;
    std::string out;

    void collectText(int index, std::string& text) const
    {
        for (int c : tree.at(index).children) {
            const Node& n = tree.at(c);
            if (n.kind == Node::textNode) {
                text += n.text;
                continue;
            }
            if (n.kind != Node::element || leftOut(n)) continue;
            if (isHtml(n, "table")) {
                text += ' ';   // written as a table of its own
            } else if (isHtml(n, "br")) {
                text += ' ';
            } else if (isHtml(n, "select")) {
                text += ' ' + selectText(c) + ' ';
            } else if (isBlock(n) || isHtml(n, "textarea")) {
                // A textarea is a box of its own, parted from the text around it like a block.
                text += ' ';
                collectText(c, text);
                text += ' ';
            } else {
                collectText(c, text);
            }
        }
    }

    // A list box shows all its options; a drop-down the last selected one, else the first one
    // not disabled (the standard's selectedness). An option's non-empty label is drawn for it.
    std::string selectText(int index) const
    {
        const Node& select = tree.at(index);
        std::vector<std::pair<int, bool>> options;   // each with whether it is disabled
        for (int c : select.children) {
            const Node& n = tree.at(c);
            if (leftOut(n)) continue;
            if (isHtml(n, "option")) options.push_back({c, attribute(n, "disabled") != nullptr});
            if (isHtml(n, "optgroup"))
                for (int o : n.children)
                    if (isHtml(tree.at(o), "option") && !leftOut(tree.at(o)))
                        options.push_back({o, attribute(n, "disabled") || attribute(tree.at(o), "disabled")});
        }
        auto optionText = [&](int o, std::string& text) {
            const std::string* label = attribute(tree.at(o), "label");
            if (label && !label->empty()) text += *label;
            else collectText(o, text);
        };
        bool listBox = attribute(select, "multiple") || nonNegative(attribute(select, "size")) > 1;
        std::string text;
        if (listBox) {
            for (const auto& option : options) {
                text += ' ';
                optionText(option.first, text);
            }
            return text;
        }
        int shown = -1;
        for (const auto& option : options)
            if (attribute(tree.at(option.first), "selected")) shown = option.first;
        for (const auto& option : options)
            if (shown < 0 && !option.second) shown = option.first;
        if (shown >= 0) optionText(shown, text);
        return text;
    }

    static std::string clean(const std::string& raw)
    {
        std::string text;
        bool blank = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (c == '\xc2' && i + 1 < raw.size() && raw[i + 1] == '\xa0') {
                space = true;
                ++i;
            }
            if (space) {
                blank = !text.empty();
                continue;
            }
            if (blank) text += ' ';
            blank = false;
            if (c == '\x1a') text += "&#26;";
            else if (c == '<' && text.empty()) text += "&lt;";
            else text += c;
        }
        return text;
    }

    // Tables in a subtree, each written whole where the walk meets it.
    void tablesIn(int index)
    {
        for (int c : tree.at(index).children) {
            const Node& n = tree.at(c);
            if (n.kind != Node::element || leftOut(n)) continue;
            if (isHtml(n, "table")) table(c);
            else tablesIn(c);
        }
    }

    // The <table> line comes when the table begins (korvalis reads no <table> lines; the issue
    // fixes only that a nested table comes whole before its outer row).
    void table(int index)
    {
        out += "<table>\n";
        for (int c : tree.at(index).children) {
            const Node& n = tree.at(c);
            if (n.kind != Node::element || leftOut(n)) continue;
            if (isHtml(n, "thead") || isHtml(n, "tbody") || isHtml(n, "tfoot")) {
                std::vector<int> rows;
                for (int r : n.children)
                    if (isHtml(tree.at(r), "tr") && !leftOut(tree.at(r))) rows.push_back(r);
                group(rows);
            } else if (isHtml(n, "tr")) {
                group({c});
            } else {
                tablesIn(c);   // a caption's tables
            }
        }
        out += "</table>\n";
    }

    // The table model of the HTML standard over one row group: slots, spans, first cell keeps.
    void group(const std::vector<int>& rows)
    {
        struct Cell {
            bool header;
            std::string text;
        };
        std::vector<Cell> cells;
        long long height = static_cast<long long>(rows.size());
        std::vector<std::vector<int>> slots(rows.size());
        for (std::size_t y = 0; y < rows.size(); ++y) {
            // Tables inside the row's cells come out before the row.
            tablesIn(rows[y]);
            std::size_t x = 0;
            for (int c : tree.at(rows[y]).children) {
                const Node& cell = tree.at(c);
                if (!(isHtml(cell, "td") || isHtml(cell, "th")) || leftOut(cell)) continue;
                while (x < slots[y].size() && slots[y][x] >= 0) ++x;
                long long colspan = nonNegative(attribute(cell, "colspan"));
                if (colspan <= 0) colspan = 1;
                colspan = std::min(colspan, 1000LL);
                long long rowspan = nonNegative(attribute(cell, "rowspan"));
                if (rowspan < 0) rowspan = 1;
                rowspan = std::min(rowspan, 65534LL);
                if (rowspan == 0) rowspan = quirks ? 1 : height - static_cast<long long>(y);
                std::string raw;
                collectText(c, raw);
                cells.push_back({isHtml(cell, "th"), clean(raw)});
                for (long long dy = 0; dy < rowspan && static_cast<long long>(y) + dy < height; ++dy) {
                    auto& row = slots[y + std::size_t(dy)];
                    if (row.size() < x + std::size_t(colspan)) row.resize(x + std::size_t(colspan), -1);
                    for (long long dx = 0; dx < colspan; ++dx)
                        if (row[x + std::size_t(dx)] < 0) row[x + std::size_t(dx)] = int(cells.size() - 1);
                }
                x += std::size_t(colspan);
            }
            out += "<tr>\n";
            std::size_t last = slots[y].size();
            while (last > 0 && slots[y][last - 1] < 0) --last;
            for (std::size_t s = 0; s < last; ++s) {
                int id = slots[y][s];
                if (id < 0) {
                    out += "<td>\n</td>\n";
                    continue;
                }
                const Cell& cell = cells[std::size_t(id)];
                std::string tag = cell.header ? "th" : "td";
                out += "<" + tag + ">\n";
                if (!cell.text.empty()) out += cell.text + "\n";
                out += "</" + tag + ">\n";
            }
            out += "</tr>\n";
        }
    }
};

// No DOCTYPE, or one not named html, is quirks mode; the public-id lists are not read, as no
// case holds a rowspan of 0, the one place where the mode matters.
bool quirksOf(const Tree& tree)
{
    for (int c : tree.at(0).children)
        if (tree.at(c).kind == Node::doctype) {
            std::string name = tree.at(c).text.substr(0, tree.at(c).text.find(' '));
            return name != "html";
        }
    return true;
}

std::string layoutOf(const Tree& tree, bool fragment)
{
    Reference r{tree, false, {}};
    r.quirks = !fragment && quirksOf(tree);
    r.tablesIn(0);
    return r.out;
}

bool holdsTable(const Tree& tree)
{
    for (const Node& n : tree.nodes)
        if (isHtml(n, "table")) return true;
    return false;
}

// ---- The .dat files ---------------------------------------------------------------------------

struct Case {
    std::string file;
    int index = 0;          // from 1, in its file
    std::string data;
    std::string context;    // of a #document-fragment case
    bool fragment = false;
    bool scriptOn = false;
    std::vector<std::string> document;
};

std::vector<Case> readDat(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    std::stringstream text(all.str());
    while (std::getline(text, line)) lines.push_back(line);
    std::vector<Case> cases;
    std::string section;
    std::vector<std::string> data;
    auto finish = [&]() {
        if (cases.empty()) return;
        Case& c = cases.back();
        for (std::size_t i = 0; i < data.size(); ++i) c.data += (i ? "\n" : "") + data[i];
        // The blank line before the next case belongs to no case.
        if (!c.document.empty() && c.document.back().empty()) c.document.pop_back();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l == "#data" && (i == 0 || lines[i - 1].empty())) {
            finish();
            Case fresh;
            fresh.file = path.filename().string();
            fresh.index = int(cases.size() + 1);
            cases.push_back(fresh);
            data.clear();
            section = l;
            continue;
        }
        if (cases.empty()) continue;
        Case& c = cases.back();
        if (l == "#errors" || l == "#new-errors" || l == "#document-fragment" || l == "#document") {
            if (l == "#document-fragment") c.fragment = true;
            section = l;
            continue;
        }
        if (l == "#script-on" || l == "#script-off") {
            c.scriptOn = l == "#script-on";
            continue;
        }
        if (section == "#data") data.push_back(l);
        else if (section == "#document-fragment" && c.context.empty()) c.context = l;
        else if (section == "#document") c.document.push_back(l);
    }
    finish();
    return cases;
}

std::map<std::pair<std::string, int>, std::string> readKnown(const std::string& path)
{
    std::map<std::pair<std::string, int>, std::string> known;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream fields(line);
        std::string file;
        int index = 0;
        fields >> file >> index;
        std::string reason;
        std::getline(fields, reason);
        known[{file, index}] = reason;
    }
    return known;
}

bool tableContext(const std::string& context)
{
    static const std::set<std::string> contexts{"table", "tbody", "thead", "tfoot", "tr", "td", "th",
                                                "caption", "colgroup"};
    return contexts.count(context) > 0;
}

std::string shown(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n\n    ";
        else if (static_cast<unsigned char>(c) < 0x20) {
            const char* hex = "0123456789abcdef";
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        }
        else out += c;
    }
    return out;
}

// The pipeline fed one byte at a time: every chunking must give the same layout. The pipeline
// holds its first bytes until it has decided the charset, so a comment as long as that goes first
// (where the context starts in text, the page is fed as it is).
std::string convertByteByByte(const std::string& page, const PipelineOptions& options)
{
    static const std::set<std::string> textContexts{"style", "script", "textarea", "title", "plaintext",
                                                    "xmp", "iframe", "noembed", "noframes"};
    std::string out;
    auto bytes = [](void* c, std::string_view b) { static_cast<std::string*>(c)->append(b); };
    auto p = std::make_unique<Pipeline>();
    startPipeline(*p, options, bytes, nullptr, &out);
    if (!textContexts.count(options.fragmentContext))
        feedPipeline(*p, "<!--" + std::string(sniffLength, '-') + "->");
    for (char c : page) feedPipeline(*p, std::string_view(&c, 1));
    finishPipeline(*p);
    return out;
}

std::string afterMetaLine(const std::string& out)
{
    std::size_t eol = out.find('\n');
    return eol == std::string::npos ? std::string() : out.substr(eol + 1);
}

const std::string knownPath = std::string(ZEILEN_SOURCE) + "/tests/html/treeconstruction_known.txt";

}  // namespace

// The reference itself, on small trees whose layout is worked out by hand.
TEST(TreeConstructionReference, DerivesTheLayout)
{
    struct Case {
        const char* name;
        std::vector<std::string> dump;
        const char* want;
    } cases[] = {
        // Spans fill their slots, a gap left of a filled slot is an empty cell, th stays th.
        {"spans",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <th>", "|         rowspan=\"2\"",
          "|         \"a\"", "|       <td>", "|         colspan=\"2\"", "|         \"b\"", "|     <tr>",
          "|       <td>", "|         \"c\""},
         "<table>\n<tr>\n<th>\na\n</th>\n<td>\nb\n</td>\n<td>\nb\n</td>\n</tr>\n"
         "<tr>\n<th>\na\n</th>\n<td>\nc\n</td>\n</tr>\n</table>\n"},
        // A nested table comes whole before the row that holds it; its text is not the cell's.
        {"nested",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         \"x\"", "|         <table>",
          "|           <tbody>", "|             <tr>", "|               <td>", "|                 \"in\"",
          "|         \"y\""},
         "<table>\n<table>\n<tr>\n<td>\nin\n</td>\n</tr>\n</table>\n<tr>\n<td>\nx y\n</td>\n</tr>\n</table>\n"},
        // Hidden cells leave no slot; br, blocks and U+00A0 are blanks; "<" at the start escaped.
        {"text rules",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         hidden=\"\"", "|         \"h\"",
          "|       <td>", "|         \"<a\"", "|         <br>", "|         \"b\xc2\xa0\"", "|         <div>",
          "|           \"c\"", "|         <script>", "|           \"s\""},
         "<table>\n<tr>\n<td>\n&lt;a b c\n</td>\n</tr>\n</table>\n"},
        // A drop-down shows its last selected option, a list box all of them.
        {"select",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         <select>", "|           <option>",
          "|             \"a\"", "|           <option>", "|             selected=\"\"", "|             \"b\"",
          "|       <td>", "|         <select>", "|           size=\"2\"", "|           <option>",
          "|             \"a\"", "|           <option>", "|             \"b\""},
         "<table>\n<tr>\n<td>\nb\n</td>\n<td>\na b\n</td>\n</tr>\n</table>\n"},
        // Without a selected option a drop-down shows the first enabled one; labels are drawn.
        {"select without selected",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         <select>", "|           <option>",
          "|             disabled=\"\"", "|             \"a\"", "|           <optgroup>",
          "|             disabled=\"\"", "|             <option>", "|               \"b\"", "|           <option>",
          "|             label=\"L\"", "|             \"c\"", "|       <td>", "|         \"x\"", "|         <textarea>",
          "|           \"t\"", "|         \"y\""},
         "<table>\n<tr>\n<td>\nL\n</td>\n<td>\nx t y\n</td>\n</tr>\n</table>\n"},
        // A rowspan of 0 reaches to the end of its group, and no further.
        {"rowspan 0",
         {"| <!DOCTYPE html>", "| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         rowspan=\"0\"",
          "|         \"a\"", "|     <tr>", "|   <tbody>", "|     <tr>", "|       <td>", "|         \"b\""},
         "<table>\n<tr>\n<td>\na\n</td>\n</tr>\n<tr>\n<td>\na\n</td>\n</tr>\n<tr>\n<td>\nb\n</td>\n</tr>\n</table>\n"},
        // A table in a caption comes where it stands, between the outer table's rows.
        {"caption between rows",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         \"a\"", "|   <caption>",
          "|     <table>", "|       <tbody>", "|         <tr>", "|           <td>", "|             \"x\"",
          "|   <tbody>", "|     <tr>", "|       <td>", "|         \"b\""},
         "<table>\n<tr>\n<td>\na\n</td>\n</tr>\n<table>\n<tr>\n<td>\nx\n</td>\n</tr>\n</table>\n"
         "<tr>\n<td>\nb\n</td>\n</tr>\n</table>\n"},
        // A hidden row leaves the grid before the spans are laid: the rowspan covers the next row.
        {"hidden row under a rowspan",
         {"| <table>", "|   <tbody>", "|     <tr>", "|       <td>", "|         rowspan=\"2\"", "|         \"a\"",
          "|     <tr>", "|       style=\"DISPLAY: none\"", "|       <td>", "|         \"h\"", "|     <tr>",
          "|       <td>", "|         \"b\""},
         "<table>\n<tr>\n<td>\na\n</td>\n</tr>\n<tr>\n<td>\na\n</td>\n<td>\nb\n</td>\n</tr>\n</table>\n"},
        // Template contents are never shown.
        {"template", {"| <template>", "|   content", "|     <table>"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layoutOf(parseDump(c.dump), false), c.want);
    }
}

// Every case (but #script-on, as scripting is off), in its fragment context where it has one:
// the layout written, whole and a byte at a time, must be the reference's, or the case is listed
// with its reason; a listed case that passes must leave the list.
TEST(TreeConstruction, TablesAsTheDocumentTreeHoldsThem)
{
    const std::filesystem::path dir = std::filesystem::path(ZEILEN_SHARED) / "html5lib-tests" / "tree-construction";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no html5lib tests at " << dir;
    auto known = readKnown(knownPath);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".dat") files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    PipelineOptions base;
    base.inputEncoding = utf8Encoding();
    base.outputEncoding = utf8Encoding();
    std::string report;
    const char* reportPath = std::getenv("ZEILEN_TREE_REPORT");
    int run = 0, tableRun = 0, passed = 0, listedFailing = 0, skippedScript = 0;
    std::set<std::pair<std::string, int>> seen;
    std::vector<std::string> unexpected, nowPassing;
    for (const auto& file : files) {
        for (const Case& c : readDat(file)) {
            Tree tree = parseDump(c.document);
            if (c.scriptOn) {
                ++skippedScript;
                continue;
            }
            // Cases without a table are run too: nothing may be written for them.
            bool tableCase = holdsTable(tree) || (c.fragment && tableContext(c.context));
            PipelineOptions options = base;
            if (c.fragment) options.fragmentContext = c.context;
            std::string want = layoutOf(tree, c.fragment);
            std::string got = afterMetaLine(convertPage(c.data, options));
            std::string gotBytewise = afterMetaLine(convertByteByByte(c.data, options));
            if (gotBytewise != got) got += "\n(a byte at a time:)\n" + gotBytewise;
            tableRun += tableCase;
            ++run;
            std::pair<std::string, int> key{c.file, c.index};
            seen.insert(key);
            bool listed = known.count(key) > 0;
            if (got == want) {
                ++passed;
                if (listed) nowPassing.push_back(c.file + " " + std::to_string(c.index));
                continue;
            }
            std::string detail = c.file + " " + std::to_string(c.index) +
                                 (c.fragment ? " (fragment in " + c.context + ")" : "") + "\n  data: " +
                                 shown(c.data) + "\n  want: " + shown(want) + "\n  got:  " + shown(got) + "\n";
            report += detail;
            if (listed) ++listedFailing;
            else unexpected.push_back(detail);
        }
    }
    if (reportPath) {
        std::ofstream out(reportPath);
        out << report;
    }
    std::vector<std::string> stale;
    for (const auto& [key, reason] : known)
        if (!seen.count(key)) stale.push_back(key.first + " " + std::to_string(key.second));
    std::cout << "tree construction: " << run << " cases run (" << tableRun << " with a table), " << passed
              << " pass, " << listedFailing << " differ as listed; " << skippedScript << " #script-on skipped\n";
    EXPECT_GT(tableRun, 300) << "the table cases were not found";
    std::string shownUnexpected;
    for (std::size_t i = 0; i < unexpected.size() && i < 15; ++i) shownUnexpected += unexpected[i];
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " cases differ and are not in " << knownPath
                                    << " (ZEILEN_TREE_REPORT=FILE writes them all):\n" << shownUnexpected;
    std::string passing;
    for (const std::string& p : nowPassing) passing += p + "\n";
    if (std::getenv("ZEILEN_TREE_PRUNE") && (!nowPassing.empty() || !stale.empty())) {
        std::ifstream in(knownPath);
        std::string kept, line;
        while (std::getline(in, line)) {
            std::stringstream fields(line);
            std::string file;
            int index = 0;
            fields >> file >> index;
            std::string name = file + " " + std::to_string(index);
            bool drop = std::count(nowPassing.begin(), nowPassing.end(), name) > 0 ||
                        std::count(stale.begin(), stale.end(), name) > 0;
            if (line.empty() || line[0] == '#' || !drop) kept += line + "\n";
        }
        std::ofstream(knownPath) << kept;
        std::cout << "tree construction: " << nowPassing.size() + stale.size() << " entries taken off "
                  << knownPath << "\n";
        return;
    }
    EXPECT_TRUE(nowPassing.empty()) << "listed cases that now pass; take them off the list (ZEILEN_TREE_PRUNE=1 "
                                       "does it):\n" << passing;
    std::string staleList;
    for (const std::string& s : stale) staleList += s + "\n";
    EXPECT_TRUE(stale.empty()) << "listed cases that are not table cases:\n" << staleList;
}
