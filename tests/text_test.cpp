#include "textio/text.h"
#include <gtest/gtest.h>
TEST(Text, Placeholder) { EXPECT_EQ(korvalis::find("", "&nbsp;"), 0u); }
