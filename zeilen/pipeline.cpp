/*
 * Carries a page from raw bytes to encoded output through stages linked by callbacks that get the
 * Pipeline as their context. The calls must come in the order startPipeline, feedPipeline as often
 * as needed, finishPipeline. Input collects in head until sniffLength bytes or the end of the
 * page; only then does decideEncoding set up the stages, because they depend on the charsets. A
 * split can be asked for before or after that point and moves the table builder's work to a second
 * thread.
 */
#include "zeilen/pipeline.h"

namespace korvalis {

namespace {

void tableLines(void* context, std::string_view utf8)
{
    auto& p = *static_cast<Pipeline*>(context);
    // UTF-8 goes out as it is, without a copy; other charsets a buffer at a time.
    if (passesThrough(p.encoder)) return p.output(p.context, utf8);
    constexpr std::size_t bufferSize = 64 * 1024;
    // The buffer is allocated on first need and then reused, so a page that passes through never
    // pays for it.
    if (p.encoded.size() < bufferSize) p.encoded.resize(bufferSize);
    while (!utf8.empty()) {
        std::size_t written = 0;
        // encodeSome answers how much input it consumed and sets written to the output size; the
        // two differ, so the loop runs on the input left.
        utf8.remove_prefix(encodeSome(p.encoder, utf8, p.encoded.data(), p.encoded.size(), written));
        p.output(p.context, std::string_view(p.encoded.data(), written));
    }
}

void relayWarning(void* context, std::string_view message)
{
    auto& p = *static_cast<Pipeline*>(context);
    if (p.warning) p.warning(p.context, message);
}

void recordedWarning(void* context, std::string_view message)
{
    handOverWarning(static_cast<Pipeline*>(context)->handover, message);
}

// The tree builder's calls and warnings go to the recorder from here on.
void startSplit(Pipeline& p)
{
    // When the handover does not start, the tree builder keeps calling p.tables directly on this
    // thread.
    if (!startHandover(p.handover, p.recorder, p.tables, p.blockSize)) return;
    p.treeBuilder.tables = &p.recorder;
    p.treeBuilder.warning = recordedWarning;
    p.treeBuilder.context = &p;
}

void decideEncoding(Pipeline& p)
{
    std::size_t bomLength = 0;
    Encoding in = p.options.inputEncoding;
    if (in == noEncoding) {
        in = sniffEncoding(p.head, bomLength);
    } else if (sniffByteOrderMark(p.head, bomLength) != in) {
        // -e wins over a BOM; a BOM of the same encoding is still no text.
        bomLength = 0;
    }
    Encoding out = p.options.outputEncoding;
    // Without -c the output keeps the page's charset, unless holdsAscii refuses it.
    if (out == noEncoding) out = holdsAscii(in) ? in : utf8Encoding();
    startDecoder(p.decoder, in);
    startEncoder(p.encoder, out);
    startTableBuilder(p.tables, tableLines, relayWarning, &p, &p.encoder);
    startTokenizer(p.tokenizer, treeBuilderToken, &p.treeBuilder);
    if (p.options.fragmentContext.empty())
        startTreeBuilder(p.treeBuilder, p.tokenizer, p.tables, relayWarning, &p);
    else
        startTreeBuilderFragment(p.treeBuilder, p.tokenizer, p.tables, relayWarning, &p,
                                 p.options.fragmentContext);
    p.started = true;
    std::string meta = "<meta charset=\"";
    meta += encodingName(out);
    meta += "\">\n";
    // Sent through tableLines so that it is encoded like the rest, and before any page text is
    // decoded so that it comes first.
    tableLines(&p, meta);
    // Comes after the meta line, which this thread writes itself, and before the head is
    // tokenized, so that the head's calls are already recorded.
    if (p.splitWanted) startSplit(p);
    std::string head;
    head.swap(p.head);
    // The head is decoded into p.decoded, where tests look for it; the rest goes without a copy.
    p.decoded.clear();
    decode(p.decoder, std::string_view(head).substr(bomLength), p.decoded);
    feedTokenizer(p.tokenizer, p.decoded);
}

}  // namespace

void startPipeline(Pipeline& p, const PipelineOptions& options, ByteHandler output,
                   WarningHandler warning, void* context)
{
    p.options = options;
    p.output = output;
    p.warning = warning;
    p.context = context;
    p.started = false;
    p.splitWanted = false;
    p.head.clear();
}

void splitPipeline(Pipeline& p)
{
    if (p.splitWanted) return;
    p.splitWanted = true;
    // Before the stages exist only the wish is kept; decideEncoding acts on it later.
    if (p.started) startSplit(p);
}

void warnInOrder(Pipeline& p, std::string_view message)
{
    if (p.handover.running) return handOverWarning(p.handover, message);
    if (p.warning) p.warning(p.context, message);
}

void feedPipeline(Pipeline& p, std::string_view bytes)
{
    if (!p.started) {
        // The chunk that reaches sniffLength is kept whole, and decideEncoding decodes all of
        // head, so nothing of it is fed again here.
        p.head.append(bytes);
        if (p.head.size() >= sniffLength) decideEncoding(p);
        return;
    }
    feedTokenizer(p.tokenizer, decodeChunk(p.decoder, bytes, p.decoded));
}

void finishPipeline(Pipeline& p)
{
    // A page shorter than sniffLength is still undecided here; even an empty one gets its meta
    // line.
    if (!p.started) decideEncoding(p);
    // Text left from an earlier chunk would otherwise be tokenized twice.
    p.decoded.clear();
    finishDecoder(p.decoder, p.decoded);
    if (!p.decoded.empty()) feedTokenizer(p.tokenizer, p.decoded);
    finishTokenizer(p.tokenizer);
    // Must follow finishTokenizer, whose last tokens can still add calls for the second thread.
    finishHandover(p.handover);
    closeDecoder(p.decoder);
}

bool inputReplaced(const Pipeline& p) { return p.decoder.replaced; }

std::string convertPage(std::string_view page, const PipelineOptions& options,
                        std::vector<std::string>* warnings)
{
    struct Sink {
        std::string out;
        std::vector<std::string>* warnings;
    } sink{{}, warnings};
    // Lambdas without captures convert to the plain function pointers of the handlers; their state
    // travels in sink.
    auto bytes = [](void* c, std::string_view b) { static_cast<Sink*>(c)->out.append(b); };
    auto warn = [](void* c, std::string_view m) {
        auto* s = static_cast<Sink*>(c);
        if (s->warnings) s->warnings->emplace_back(m);
    };
    Pipeline p;
    startPipeline(p, options, bytes, warn, &sink);
    feedPipeline(p, page);
    finishPipeline(p);
    return sink.out;
}

}  // namespace korvalis
