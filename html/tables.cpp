#include "html/tables.h"

namespace korvalis {

// Placeholder until the grid lands: tags and text as they come, no spans.
namespace {
void put(TableBuilder& b, std::string_view s) { b.output(b.context, s); }
}

void startTableBuilder(TableBuilder& b, LineHandler output, WarningHandler warning, void* context,
                       const Encoder* encoder)
{
    b.output = output;
    b.warning = warning;
    b.context = context;
    b.encoder = encoder;
}

void beginTable(TableBuilder& b, bool) { put(b, "<table>\n"); }
void endTable(TableBuilder& b) { put(b, "</table>\n"); }
void beginRowGroup(TableBuilder&) {}
void endRowGroup(TableBuilder&) {}
void beginRow(TableBuilder& b) { put(b, "<tr>\n"); }
void endRow(TableBuilder& b) { put(b, "</tr>\n"); }
void beginCell(TableBuilder& b, bool header, const std::string*, const std::string*)
{
    put(b, header ? "<th>\n" : "<td>\n");
}
void endCell(TableBuilder& b) { put(b, "</td>\n"); }
void cellText(TableBuilder& b, int, std::string_view utf8)
{
    put(b, utf8);
    put(b, "\n");
}
void cellBreak(TableBuilder&, int) {}
void finishTables(TableBuilder&) {}

}  // namespace korvalis
