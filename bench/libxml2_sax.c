/* Benchmark peer only, never linked into the tools: libxml2's HTML SAX push parser over a page
 * in 256 KiB blocks, writing each table's rows and cells in the line layout of korvalis-zeilen
 * (cell texts with white space folded), so that both do the same work.
 * usage: libxml2_sax PAGE > OUT */
#include <stdio.h>
#include <string.h>

#include <libxml/HTMLparser.h>

/* Turns the parser's callbacks into one tag or cell text a line. startElement empties this buffer
   and sets inCell, characters fills it, and endElement trims and prints it and clears inCell, so
   the buffer serves one cell at a time and text outside cells is dropped. The callbacks run inside
   htmlParseChunk, which main calls block by block. */
static char text[1 << 20];
static size_t textLength;
static int inCell;

/* libxml2's HTML parser hands over element names in lower case, so an exact comparison finds TD as
   well as td. */
static int is(const xmlChar* name, const char* want) { return strcmp((const char*)name, want) == 0; }

static void startElement(void* ctx, const xmlChar* name, const xmlChar** atts)
{
    (void)ctx;
    (void)atts;
    if (is(name, "table")) fputs("<table>\n", stdout);
    else if (is(name, "tr")) fputs("<tr>\n", stdout);
    else if (is(name, "td") || is(name, "th")) {
        fputs(is(name, "td") ? "<td>\n" : "<th>\n", stdout);
        inCell = 1;
        textLength = 0;
    } else if (inCell && is(name, "br") && textLength < sizeof text) text[textLength++] = ' ';
}

static void endElement(void* ctx, const xmlChar* name)
{
    (void)ctx;
    if (is(name, "table")) fputs("</table>\n", stdout);
    else if (is(name, "tr")) fputs("</tr>\n", stdout);
    else if (is(name, "td") || is(name, "th")) {
        while (textLength > 0 && text[textLength - 1] == ' ') --textLength;
        if (textLength > 0) {
            fwrite(text, 1, textLength, stdout);
            fputc('\n', stdout);
        }
        fputs(is(name, "td") ? "</td>\n" : "</th>\n", stdout);
        inCell = 0;
    }
}

/* One text may arrive in several calls, so blanks are folded against the last byte kept, not
   within ch: "a " and then " b" give "a b". Text of a cell past 1 MiB is cut. */
static void characters(void* ctx, const xmlChar* ch, int len)
{
    (void)ctx;
    if (!inCell) return;
    for (int i = 0; i < len && textLength < sizeof text; ++i) {
        char c = (char)ch[i];
        int blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (blank && (textLength == 0 || text[textLength - 1] == ' ')) continue;
        text[textLength++] = blank ? ' ' : c;
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: libxml2_sax PAGE\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    static char block[256 * 1024];
    static char outBuffer[64 * 1024];
    setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    htmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.startElement = startElement;
    sax.endElement = endElement;
    sax.characters = characters;
    htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, NULL, NULL, 0, argv[1], XML_CHAR_ENCODING_NONE);
    htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) htmlParseChunk(ctxt, block, (int)got, 0);
    /* The terminating call ends the elements still open, and their endElement calls may print a
       last cell, so it must come before the context is freed. */
    htmlParseChunk(ctxt, block, 0, 1);
    htmlFreeParserCtxt(ctxt);
    fclose(in);
    return fclose(stdout) == 0 ? 0 : 1;
}
