#pragma once
// The pipeline of korvalis-zeilen: bytes, decoder, tokenizer, tree builder, table builder, encoder.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "html/charset.h"
#include "html/handover.h"
#include "html/tables.h"
#include "html/tokenizer.h"
#include "html/treebuilder.h"

namespace korvalis {

struct PipelineOptions {
    Encoding inputEncoding = noEncoding;    // -e; noEncoding sniffs
    Encoding outputEncoding = noEncoding;   // -c; noEncoding follows the page
    std::string fragmentContext;            // tests: parse as a fragment in this element
};

/// Receives encoded output bytes.
using ByteHandler = void (*)(void* context, std::string_view bytes);

/// The whole pipeline's state; feed it bytes in any chunking.
struct Pipeline {
    PipelineOptions options;
    ByteHandler output = nullptr;
    WarningHandler warning = nullptr;
    void* context = nullptr;
    bool started = false;                   // the encoding is decided and the meta line written
    std::string head;                       // bytes held until the encoding is decided
    std::string decoded;
    std::string encoded;
    Decoder decoder;
    Encoder encoder;
    Tokenizer tokenizer;
    TreeBuilder treeBuilder;
    TableBuilder tables;
    // Split: thread 1 records the table builder's calls, which a second thread carries out on `tables`.
    bool splitWanted = false;
    TableBuilder recorder;
    TableHandover handover;
    std::size_t blockSize = handoverBlockSize;   // tests lower it to cross many block bounds
};

void startPipeline(Pipeline& p, const PipelineOptions& options, ByteHandler output,
                   WarningHandler warning, void* context);
void feedPipeline(Pipeline& p, std::string_view bytes);
void finishPipeline(Pipeline& p);
/// From here on the table builder, the encoder and the output run on a second thread (until finishPipeline).
void splitPipeline(Pipeline& p);
/// Tells a warning after the lines made before it, on whichever thread writes them.
void warnInOrder(Pipeline& p, std::string_view message);
/// True when some input was invalid in its charset and became U+FFFD (ask after finishPipeline).
bool inputReplaced(const Pipeline& p);

/// The whole conversion of a page held in memory (tests, fuzzing); warnings are appended.
std::string convertPage(std::string_view page, const PipelineOptions& options,
                        std::vector<std::string>* warnings = nullptr);

}  // namespace korvalis
