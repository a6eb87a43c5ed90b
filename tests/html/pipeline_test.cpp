#include <gtest/gtest.h>

#include "zeilen/pipeline.h"

using namespace korvalis;

// The meta line comes first, whatever the page holds.
TEST(Pipeline, MetaLineFirst)
{
    std::string out = convertPage("", PipelineOptions{});
    EXPECT_EQ(out.rfind("<meta charset=\"", 0), 0u) << out;
}
