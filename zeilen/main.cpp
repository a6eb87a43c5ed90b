// korvalis-zeilen: any HTML page in the line layout that korvalis reads.
#include <string_view>
#include <vector>

#include "zeilen/run.h"

using namespace korvalis;

int main(int argc, char** argv)
{
    CommandLine commandLine = parseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    answerCommandLine(commandLine);
    int page = openPage(commandLine);
    convertStream(page, commandLine);
    finishOutput();
    return 0;
}
