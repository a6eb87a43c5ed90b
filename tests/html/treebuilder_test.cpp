#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zeilen/pipeline.h"

using namespace korvalis;

namespace {

std::string collapse(const std::string& s)
{
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The layout as "T{R(a|^b)R()}" per table, tables in the order they end (a nested table ends
// before the table that holds it, wherever the table builder puts its lines), "^" for th.
// A cell's text lines are joined and its white space collapsed again.
std::string shape(const std::string& layout)
{
    struct Table {
        std::string text;
        std::string cell;
        bool inCell = false;
        int cells = 0;
    };
    std::vector<Table> open;
    std::vector<std::string> done;
    std::size_t pos = 0;
    while (pos < layout.size()) {
        std::size_t end = layout.find('\n', pos);
        if (end == std::string::npos) end = layout.size();
        std::string line = layout.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("<meta", 0) == 0) continue;
        if (line == "<table>") {
            open.emplace_back();
        } else if (open.empty()) {
            done.push_back("?" + line);
        } else if (line == "</table>") {
            done.push_back("T{" + open.back().text + "}");
            open.pop_back();
        } else if (line == "<tr>") {
            open.back().text += "R(";
            open.back().cells = 0;
        } else if (line == "</tr>") {
            open.back().text += ")";
        } else if (line == "<td>" || line == "<th>") {
            Table& t = open.back();
            if (t.cells++ > 0) t.text += "|";
            if (line == "<th>") t.text += "^";
            t.inCell = true;
            t.cell.clear();
        } else if (line == "</td>" || line == "</th>") {
            Table& t = open.back();
            t.text += collapse(t.cell);
            t.inCell = false;
        } else {
            // Text goes to the innermost table with an open cell.
            std::size_t i = open.size();
            while (i > 1 && !open[i - 1].inCell) --i;
            open[i - 1].cell += line;
        }
    }
    std::string out;
    for (const std::string& t : done) out += (out.empty() ? "" : " ") + t;
    if (!open.empty()) out += " (unclosed)";
    return out;
}

std::string tablesOf(const std::string& page, std::string_view fragment = {},
                     std::vector<std::string>* warnings = nullptr)
{
    PipelineOptions options;
    options.fragmentContext = std::string(fragment);
    return shape(convertPage(page, options, warnings));
}

struct Case {
    const char* name;
    const char* page;
    const char* want;
};

void runCases(const std::vector<Case>& cases, std::string_view fragment = {})
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tablesOf(c.page, fragment), c.want) << c.page;
    }
}

}  // namespace

// Which tables, rows and cells exist: the standard's implied tags and closings.
TEST(TreeBuilder, TableStructure)
{
    runCases({
        // td and tr close what is open; tbody and tr are implied
        {"implied ends", "<table><td>a<td>b<tr><td>c</table>", "T{R(a|b)R(c)}"},
        // th is kept apart from td
        {"header cells", "<table><tr><th>h<td>d</table>", "T{R(^h|d)}"},
        // cells outside a table are no cells
        {"cell outside table", "<td>a<td>b<tr>x", ""},
        // </table> closes the open cell, row and group; text after it is outside
        {"end tag closes cells", "<table><tr><td>a<div>b</table>c", "T{R(a b)}"},
        // the end of the file closes everything
        {"unclosed at eof", "<table><tr><td>a<td>b", "T{R(a|b)}"},
        // a second <table> in a table closes the first
        {"table in table", "<table><tr><td>a</td></tr><table><tr><td>b</table>",
         "T{R(a)} T{R(b)}"},
        // thead, tbody and tfoot each group rows, rows still come in document order
        {"row groups", "<table><thead><tr><th>h<tbody><tr><td>b<tfoot><tr><td>f</table>",
         "T{R(^h)R(b)R(f)}"},
        // an empty row and an empty cell stay
        {"empty row and cell", "<table><tr></tr><tr><td></td><td>x</table>", "T{R()R(|x)}"},
        // caption text is no cell text, and a caption closes at a row
        {"caption", "<table><caption>c<tr><td>a</table>", "T{R(a)}"},
        // col and colgroup make no cells
        {"colgroup", "<table><colgroup><col><col></colgroup><tr><td>a</table>", "T{R(a)}"},
        // a table inside a cell is written as a table of its own, ending first
        {"nested", "<table><tr><td>o<table><tr><td>i</table>p</table>", "T{R(i)} T{R(o p)}"},
        // </td> in the inner table does not close the outer cell
        {"nested closings", "<table><tr><td><table><tr><td>i</td></tr></table>o</td><td>2</table>",
         "T{R(i)} T{R(o|2)}"},
        // </tbody> in a cell closes the cell and the row; the text after it is fostered
        {"group end closes cell", "<table><tr><td>a</tbody>b</td><td>c</table>", "T{R(a)R(c)}"},
        // in quirks mode <table> stays inside an open <p>, here a hidden one
        {"quirks p table", "<p hidden><table><tr><td>q</table>", ""},
        // with a DOCTYPE the p is closed first
        {"no-quirks p table", "<!DOCTYPE html><p hidden><table><tr><td>q</table>", "T{R(q)}"},
        // a legacy public identifier means quirks
        {"legacy doctype",
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><p hidden><table><td>q"
         "</table>",
         ""},
        // a table in a template is never shown
        {"template", "<template><table><tr><td>t</table></template><table><td>v</table>",
         "T{R(v)}"},
        // a frameset page after body content keeps its table
        {"frameset ignored", "<table><td>a</table><frameset><frame></frameset>", "T{R(a)}"},
        // the head's noscript counts (scripting off) and then body begins
        {"noscript in head", "<head><noscript><table><td>n</table></noscript>", "T{R(n)}"},
    });
}

// Text foster-parented out of a table belongs to what holds the table.
TEST(TreeBuilder, FosterParenting)
{
    runCases({
        // text directly in a table is dropped when nothing holds the table
        {"dropped", "<table>x<tr>y<td>a</td>z</tr>w</table>", "T{R(a)}"},
        // in a cell of an outer table it joins that cell
        {"outer cell", "<table><tr><td>o<table>x<tr><td>i</table>p</table>",
         "T{R(i)} T{R(ox p)}"},
        // white space alone in a table is no text
        {"white space", "<table><tr><td>o<table> <tr> <td>i</td> </tr> </table></table>",
         "T{R(i)} T{R(o)}"},
        // an element foster-parented out of a row holds its text outside the table
        {"fostered element", "<table><tr><td>o<table><tr><b>x</b><td>i</table></table>",
         "T{R(i)} T{R(ox)}"},
        // a block foster-parented out of a table keeps its bounds
        {"fostered block", "<table><tr><td>o<table><div>x</div><tr><td>i</table>p</table>",
         "T{R(i)} T{R(o x p)}"},
        // text in table text mode split by a comment is still foster-parented as one run
        {"split run", "<table><tr><td>o<table> <!--c--> x <tr><td>i</table></table>",
         "T{R(i)} T{R(o x)}"},
        // a hidden table hides its cells, but what is fostered out of it shows
        {"out of hidden table", "<table><tr><td><table hidden><div>f</div><tr><td>h</table></table>",
         "T{R(f)}"},
        // text in the caption of an inner table is neither table's
        {"inner caption", "<table><tr><td>o<table><caption>c</caption><tr><td>i</table></table>",
         "T{R(i)} T{R(o)}"},
    });
}

// Raw text and what a browser never shows.
TEST(TreeBuilder, TextThatIsNotShown)
{
    runCases({
        // tags inside script, title and style are text, and that text is not shown
        {"raw text", "<table><tr><td><script>x</td>y</script>a</td><td><title></td></title>c"
                     "<td><style>td{}</td></style>d</table>",
         "T{R(a|c|d)}"},
        // a textarea shows its text, tags and all, in a box parted from the text around it
        {"textarea", "<table><tr><td>a<textarea></td><td>x</textarea>b</table>",
         "T{R(a </td><td>x b)}"},
        // svg's title is not drawn
        {"svg title", "<table><tr><td><svg><title>t</title><text>s</text></svg></table>",
         "T{R(s)}"},
        // a comment holds no tags
        {"comment", "<table><tr><td><!-- </td><td> -->a</table>", "T{R(a)}"},
        // iframe, noembed, noframes, datalist and rp content stays out
        {"unseen elements", "<table><tr><td><iframe>i</iframe><noembed>e</noembed>"
                            "<noframes>f</noframes><datalist>d</datalist>a</table>",
         "T{R(a)}"},
        // xmp content is shown, tags and all
        {"xmp", "<table><tr><td><xmp>x<b></td></xmp></table>", "T{R(x<b></td>)}"},
        // noscript in the body counts: scripting is off
        {"noscript", "<table><tr><td><noscript>n</noscript></table>", "T{R(n)}"},
        // U+0000 in body text is dropped
        {"nul", std::string("<table><tr><td>a\0</table>", 21).c_str(), "T{R(a)}"},
        // text inside svg in a cell is the cell's, and svg's td makes no cell
        {"svg td", "<table><tr><td><svg><tr><td>s</td></tr></svg></td><td>y</table>",
         "T{R(s|y)}"},
        // a table start tag breaks out of svg and is an HTML table
        {"table breaks out of svg", "<svg><table><tr><td>x</table>", "T{R(x)}"},
        // inside foreignObject HTML tables are tables again
        {"foreignObject", "<svg><foreignObject><table><tr><td>f</table></foreignObject></svg>",
         "T{R(f)}"},
        // math text integration points hold HTML
        {"mathml", "<table><tr><td><math><mi>m</mi></math></table>", "T{R(m)}"},
        // a template in a cell shows nothing
        {"template in cell", "<table><tr><td><template>t</template>a</table>", "T{R(a)}"},
    });
}

// hidden, display: none inline and from <style>: tables, rows and cells left out whole.
TEST(TreeBuilder, HiddenTablesRowsCells)
{
    runCases({
        // a hidden table writes nothing
        {"hidden table", "<table hidden><tr><td>a</table><table><td>b</table>", "T{R(b)}"},
        // a hidden row takes no row, a hidden cell no slot
        {"hidden row and cell",
         "<table><tr style=\"display:none\"><td>b<tr><td>c</tr><tr><td hidden>d<td>e</table>",
         "T{R(c)R(e)}"},
        // a hidden row group hides its rows
        {"hidden tbody", "<table><tbody hidden><tr><td>a</tbody><tbody><tr><td>b</table>",
         "T{R(b)}"},
        // hidden text inside a cell is left out, the cell stays
        {"hidden span", "<table><tr><td><span style=\"display: none\">x</span>a</table>", "T{R(a)}"},
        // a table inside a hidden element is hidden
        {"inside hidden div", "<div hidden><table><td>a</table></div><table><td>b</table>",
         "T{R(b)}"},
        // a style sheet's rule hides by class, for elements after it
        {"style sheet", "<style>.x{display:none}</style><table><tr class=x><td>a<tr><td>b</table>",
         "T{R(b)}"},
        // a rule after the table does not hide it
        {"rule after", "<table><tr class=x><td>a</table><style>.x{display:none}</style>",
         "T{R(a)}"},
        // a sheet for print or of another type does not count; one for the screen does
        {"media and type", "<style media=print>.p{display:none}</style><style type=text/plain>"
                           ".t{display:none}</style><style media=screen>.s{display:none}</style>"
                           "<table><tr class=p><td>p<tr class=t><td>t<tr class=s><td>s</table>",
         "T{R(p)R(t)}"},
        // the doctype's quirks mode reaches the style sheets: classes match in any case
        {"quirks class case", "<style>.X{display:none}</style><table><tr class=x><td>a<tr><td>b</table>",
         "T{R(b)}"},
        {"no-quirks class case",
         "<!DOCTYPE html><style>.X{display:none}</style><table><tr class=x><td>a<tr><td>b</table>",
         "T{R(a)R(b)}"},
        // a <style> inside a template does not count
        {"style in template",
         "<template><style>td{display:none}</style></template><table><td>a</table>", "T{R(a)}"},
        // a hidden element of a long unknown name ends at its end tag, not later
        {"long name", "<table><tr><td><x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1 "
                      "hidden>h</x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1>"
                      "<x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2 hidden>i"
                      "</x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3>v</table>",
         "T{R()}"},
        {"long name closed", "<table><tr><td><x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1 "
                             "hidden>h</x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1>v"
                             "</table>",
         "T{R(v)}"},
        // the hidden attribute on an svg element means nothing
        {"svg hidden attribute", "<table><tr><td><svg hidden><desc>d</desc></svg></table>",
         "T{R(d)}"},
    });
}

// Formatting elements closed early open again where text follows: a hidden one still hides it.
TEST(TreeBuilder, HiddenFormattingElements)
{
    runCases({
        // </p> closes the b, which opens again for y
        {"reopened", "<table><tr><td><p><b hidden>x</p>y</table>", "T{R()}"},
        // a cell's marker keeps it out of the next cell
        {"marker", "<table><tr><td><b hidden>x</td><td>y</table>", "T{R(|y)}"},
        // </b> with a block inside: the block leaves the b, and text after </b> shows
        {"adoption", "<table><tr><td><b hidden>x<p>y</b>z</table>", "T{R(z)}"},
        // a second <a> closes the first
        {"a in a", "<table><tr><td><a hidden>x<a>y</table>", "T{R(y)}"},
        // a foster-parented b opens again for text foster-parented later, and after the table
        {"fostered clone",
         "<table><tr><td><table><b hidden><tr><td>i</td></tr>x</table>w</td><td>v</table>",
         "T{R(i)} T{R(|v)}"},
        // a visible one changes nothing
        {"visible", "<table><tr><td><p><b>x</p>y</table>", "T{R(x y)}"},
    });
}

// A drop-down shows one option, a list box all of them.
TEST(TreeBuilder, Select)
{
    runCases({
        // the first option without a selected one
        {"first", "<table><tr><td><select><option>a<option>b</select></table>", "T{R(a)}"},
        // the last selected one
        {"selected",
         "<table><tr><td><select><option>a<option selected>b<option selected>c<option>d"
         "</select></table>",
         "T{R(c)}"},
        // multiple: every option, separated by blanks
        {"multiple", "<table><tr><td><select multiple><option>a<option>b</select></table>",
         "T{R(a b)}"},
        // size above 1 is a list box too; size 1 is not
        {"size", "<table><tr><td><select size=3><option>a<option>b</select><td>"
                 "<select size=1><option>c<option>d</select></table>",
         "T{R(a b|c)}"},
        // text around options and a hidden option do not show
        {"not options", "<table><tr><td><select multiple>x<option>a<option hidden>h<option>b"
                        "</select>y</table>",
         "T{R(a b y)}"},
        // an unclosed select inside a cell ends with the cell
        {"closed by cell", "<table><tr><td><select><option>a<td>b</table>", "T{R(a|b)}"},
        // <input> closes an open select
        {"input closes", "<table><tr><td><select><option>a<input>z</table>", "T{R(a z)}"},
        // without a selected option, the first one not disabled, nor in a disabled group
        {"disabled", "<table><tr><td><select><option disabled>a<option>b</select><td><select>"
                     "<optgroup disabled><option>c</optgroup><option>d</select><td><select>"
                     "<option disabled selected>e<option>f</select></table>",
         "T{R(b|d|e)}"},
        // a label that is not empty is drawn in place of the text
        {"label", "<table><tr><td><select><option label=L>t</select><td><select multiple>"
                  "<option label=M>u<option>v</select><td><select><option label=\"\">w</select></table>",
         "T{R(L|M v|w)}"},
        // size is read as a non-negative integer: "2x" and " 3" make list boxes, "1.5" does not
        {"lenient size", "<table><tr><td><select size=2x><option>a<option>b</select><td>"
                         "<select size=\" 3\"><option>c<option>d</select><td><select size=1.5>"
                         "<option>e<option>f</select></table>",
         "T{R(a b|c d|e)}"},
        // option groups hold options
        {"optgroup", "<table><tr><td><select><optgroup label=g><option>a</optgroup></select></table>",
         "T{R(a)}"},
    });
}

// The fragment case: the context element is not written, tables inside it are.
TEST(TreeBuilder, Fragments)
{
    struct FragmentCase {
        const char* name;
        const char* context;
        const char* page;
        const char* want;
    };
    const FragmentCase cases[] = {
        // cells in a tr context belong to no written table
        {"tr context", "tr", "<td>a<td>b", ""},
        // a table inside a td context is written
        {"td context", "td", "x<table><tr><td>i</table>", "T{R(i)}"},
        // in a table context rows need no table start tag, and are not written
        {"table context", "table", "<tr><td>a<td><table><td>n</table>", "T{R(n)}"},
        // tbody context: a td implies its row
        {"tbody context", "tbody", "<td><table><td>n</table></td>", "T{R(n)}"},
        // caption context closes at a row tag without writing anything
        {"caption context", "caption", "c<table><td>n</table>", "T{R(n)}"},
        // a select context holds options, no table
        {"select context", "select", "<option>a", ""},
        // a foreign context: the table breaks out into HTML
        {"svg context", "svg svg", "<table><td>s</table>", "T{R(s)}"},
        // a textarea context reads raw text
        {"textarea context", "textarea", "<table><td>s</table>", ""},
    };
    for (const FragmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tablesOf(c.page, c.context), c.want) << c.page;
    }
}

// Memory stays bounded on deep nesting, with one warning.
TEST(TreeBuilder, DeepNesting)
{
    std::string page;
    for (int i = 0; i < 5000; ++i) page += "<div>";
    page += "<table><tr><td>deep</table>";
    std::vector<std::string> warnings;
    std::string got = tablesOf(page, {}, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1024"), std::string::npos) << warnings[0];
    // The table past the limit is flattened: its tags are left out, its text is not in a table.
    EXPECT_EQ(got, "");

    // Rows at the limit, after a table whose long cell and a script at the limit gave the plain
    // steps room: a row with room for a cell above it gets its cells, the row one deeper none.
    std::string first = "<table><tr><td>" + std::string(100, 'w') + "</table>";
    for (int i = 0; i < 1022; ++i) first += "<div>";
    first += "<script></script>";
    for (int i = 0; i < 1022; ++i) first += "</div>";
    for (int divs = 1018; divs <= 1019; ++divs) {
        SCOPED_TRACE(divs);
        std::string rows = first;
        for (int i = 0; i < divs; ++i) rows += "<div>";
        rows += "<table><tr><td>x<td>y</tr><tr><td>z</table>";
        EXPECT_EQ(tablesOf(rows), "T{R(" + std::string(100, 'w') + ")} " +
                                      (divs == 1018 ? "T{R(x|y)R(z)}" : "T{R()R()}"));
    }

    // Tables nested past the limit are flattened, and every table written is closed.
    page.clear();
    for (int i = 0; i < 300; ++i) page += "<table><tr><td>";
    warnings.clear();
    std::string layout = convertPage(page, PipelineOptions{}, &warnings);
    std::size_t opened = 0, closed = 0;
    for (std::size_t at = 0; (at = layout.find("<table>\n", at)) != std::string::npos; ++at) ++opened;
    for (std::size_t at = 0; (at = layout.find("</table>\n", at)) != std::string::npos; ++at) ++closed;
    EXPECT_EQ(opened, closed);
    EXPECT_GT(opened, 0u);
    EXPECT_LE(opened, 300u);
    bool flattened = false;
    for (const std::string& w : warnings) flattened |= w.find("1024") != std::string::npos;
    EXPECT_TRUE(flattened);
}

// <br> and block bounds are white space in a cell; inline elements join their text.
TEST(TreeBuilder, BreaksAndInlineText)
{
    runCases({
        // br, div, p and h1 part the text, span and b do not
        {"breaks", "<table><tr><td>a<br>b<div>c</div>d<p>e<span>f</span><b>g</b><h1>h</h1>i</table>",
         "T{R(a b c d efg h i)}"},
        // </br> and </p> alone act as <br> and an empty p
        {"lone end tags", "<table><tr><td>a</br>b</p>c</table>", "T{R(a b c)}"},
        // a hidden block is no bound
        {"hidden block", "<table><tr><td>a<div hidden>x</div>b</table>", "T{R(ab)}"},
        // a stray end tag does not part the text
        {"stray end tag", "<table><tr><td>a</th>b</table>", "T{R(ab)}"},
        // a drop-down is parted from the text around it
        {"select bounds", "<table><tr><td>x<select><option>a</select>y</table>", "T{R(x a y)}"},
        // a table's own bound in the outer cell
        {"inner table bound", "<table><tr><td>a<table><td>i</table>b</table>", "T{R(i)} T{R(a b)}"},
    });
}

// Style sheets past the rule cap and a <style> past its byte cap each warn once; rules read
// before the cap still hide.
TEST(TreeBuilder, StyleCaps)
{
    std::string page = "<style>.h{display:none}";
    for (std::size_t i = 0; i <= styleRuleCap; ++i) page += ".c" + std::to_string(i) + "{display:none}";
    page += "</style><style>.late{display:none}</style>";
    page += "<table><tr class=h><td>a<tr class=late><td>b<tr><td>c</table>";
    std::vector<std::string> warnings;
    EXPECT_EQ(tablesOf(page, {}, &warnings), "T{R(b)R(c)}");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("display"), std::string::npos) << warnings[0];

    std::string big = "<style>.h{display:none}" + std::string(std::size_t(1) << 20, ' ') +
                      ".x{display:none}</style><table><tr class=h><td>a<tr class=x><td>b</table>";
    warnings.clear();
    EXPECT_EQ(tablesOf(big, {}, &warnings), "T{R(b)}");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1 MiB"), std::string::npos) << warnings[0];
}

// The common tokens of a table take shorter steps than the general algorithm; each row is a case
// where those steps must either give the same result or leave the token to the general way.
TEST(TreeBuilder, CellsAndRowsInTurn)
{
    runCases({
        // spans of a cell that follows a cell and of one that begins a row, after other attributes
        {"spans", "<table><tr><td>a<td class=x colspan=2>b<td>c<tr><td rowspan=2>d<td>e<tr><td>f</table>",
         "T{R(a|b|b|c)R(d|e)R(d|f)}"},
        // end tags on lines of their own, as most pages write them
        {"end tags", "<table>\n<tr>\n  <td>\n    a\n  </td>\n  <td>b <i>c</i> d</td>\n</tr>\n"
                     "<tr><th>e</th></tr>\n</table>f",
         "T{R(a|b c d)R(^e)}"},
        // a hidden cell after a shown one, and a shown one after a hidden one
        {"hidden next cell", "<table><tr><td>a<td hidden>b<td>c</table>", "T{R(a|c)}"},
        {"after hidden cell", "<table><tr><td hidden>a<td>b</table>", "T{R(b)}"},
        // a row hidden by its attribute or by a rule, after a shown row
        {"hidden next row", "<table><tr><td>a<tr hidden><td>b<tr><td>c</table>", "T{R(a)R(c)}"},
        {"row hidden by rule",
         "<style>tr.x{display:none}</style><table><tr><td>a<tr class=x><td>b<tr><td>c</table>",
         "T{R(a)R(c)}"},
        // a th after a td and back: the cell below the span still counts as open for </td>
        {"header after data", "<table><tr><th>a<td><span>b</td>c<th>d</table>", "T{R(^a|b|^d)}"},
        // an end tag of the other kind of cell is ignored
        {"other cell end", "<table><tr><td>a</th>b<td>c</table>", "T{R(ab|c)}"},
        // </b> while an i inside it is open: the i opens again for the text after it
        {"formatting end not current", "<table><tr><td><b hidden>x<i>y</b>z</table>", "T{R(z)}"},
        // a formatting element whose entry is not the list's last: the general adoption agency
        {"formatting end before marker", "<table><tr><td><b>x<table><tr><td></b>y</table>z</table>",
         "T{R(y)} T{R(x z)}"},
        // </b> while the entry of an i that </div> closed comes after the b's: the i opens again
        {"formatting end, later entry closed",
         "<table><tr><td><b><div><i hidden>y</div></b>z</table>", "T{R()}"},
        // a b closed by </p> opens again before an i, and hides the i's text
        {"reconstruct before tag", "<table><tr><td><p><b hidden>x</p><i>y</i></table>", "T{R()}"},
        // cells in a template in a cell show nothing
        {"template cells", "<table><tr><td><template><td>t<td>u</template>v</table>", "T{R(v)}"},
        // the cells of a table in a hidden cell are not written
        {"table in hidden cell", "<table><tr><td hidden><table><tr><td>a<td>b</table><td>c</table>",
         "T{R(c)}"},
    });
    // Cells and rows after a row long enough for the table builder's plain lane to take them, in
    // the tree builder's plain steps, which must leave what they do not cover to the general ones.
    const std::string first(100, 'w');
    struct Plain {
        const char* name;
        const char* rows;
        const char* want;
    };
    for (const Plain& c : std::vector<Plain>{
             // a next cell's inline style hides it only when it says so
             {"styled next cell", "<tr><td>a<td style=\"display:none\">b<td style=\"\">c<td>d", "R(a|c|d)"},
             {"hidden next cell", "<tr><td>a<td hidden>b<td>c", "R(a|c)"},
             {"cell hidden by rule", "<tr><td>a</td><style>td.x{display:none}</style><td>b<td class=x>c<td>d",
              "R(a|b|d)"},
             // spans of a next cell and of a row's first cell
             {"rowspan next cell", "<tr><td>a<td rowspan=2>b<tr><td>c", "R(a|b)R(c|b)"},
             {"colspan first cell", "<tr><td colspan=2>a<td>b</tr><tr><td>c", "R(a|a|b)R(c)"},
             // after a formatting element closed in a cell, the next cell and row take their places
             {"cell after formatting", "<tr><td><b>x</b><td>y<tr><td>z", "R(x|y)R(z)"},
             // formatting elements in a cell: hidden by an attribute, closed out of turn, one after another
             {"hidden formatting", "<tr><td>a<b hidden>x</b>c<td>d", "R(ac|d)"},
             {"formatting closed out of turn", "<tr><td><b hidden>x<i>y</b>z<td>w", "R(z|w)"},
             {"formatting in turn", "<tr><td><i>x</i><I>y</I><s>a<u>b</u>c</s>d<td>e", "R(xyabcd|e)"},
             // </b> while the entry of an i that </p> closed follows the b's: the i opens again for y
             {"formatting end, later entry", "<tr><td><b hidden><p><i>x</p></b>y<td>z", "R(y|z)"},
             // names in capitals; a th that begins a row; a td ended by </th>
             {"capital names", "<tr><td>a<TD>b</TD><Td>c<TR><th>d<td>e</th>f</tr><td>g", "R(a|b|c)R(^d|ef)R(g)"},
             // rows of another row group, with an attribute, hidden
             {"rows of a new group",
              "<tbody><tr><td>b<tr class=x><td>c<tr hidden><td>d</tr><tr hidden><td>e</tr><tr><td>f",
              "R(b)R(c)R(f)"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tablesOf("<table><tr><td>" + first + c.rows + "</table>"),
                  "T{R(" + first + ")" + c.want + "}");
    }
    // U+0000 in a cell's text is dropped, the text around it kept
    const char nul[] = "<table><tr><td>a\0b\0</table>";
    EXPECT_EQ(tablesOf(std::string(nul, sizeof nul - 1)), "T{R(ab)}");
}
