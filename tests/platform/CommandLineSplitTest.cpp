#include "platform/CommandLineSplit.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* text;
    QStringList expected;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.text;
}

class CommandLineSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitTest, SplitsAsAWindowsProgramWould)
{
    EXPECT_EQ(SplitCommandLine(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// Raw strings hold the parameter text exactly as an installer's list entry would carry it.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplitTest,
    testing::Values(
        SplitCase{R"()", {}},
        SplitCase{R"(   	 )", {}},
        SplitCase{R"(/S)", {"/S"}},
        SplitCase{R"(  /S   /D=C:\Apps  )", {"/S", R"(/D=C:\Apps)"}},
        SplitCase{"a\tb", {"a", "b"}},
        // The classic table of the C start-up code.
        SplitCase{R"("a b c" d e)", {"a b c", "d", "e"}},
        SplitCase{R"("ab\"c" "\\" d)", {R"(ab"c)", R"(\)", "d"}},
        SplitCase{R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        SplitCase{R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        SplitCase{R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        SplitCase{R"(a"b"" c d)", {R"(ab" c d)"}},
        // Backslashes only matter before a quote; paths keep theirs, trailing ones included.
        SplitCase{R"(C:\Program Files\X\ "D:\dir\\")", {R"(C:\Program)", R"(Files\X\)", R"(D:\dir\)"}},
        SplitCase{R"(/DIR="C:\Program Files\App")", {R"(/DIR=C:\Program Files\App)"}},
        // Empty quoted arguments survive; an unterminated quote runs to the end.
        SplitCase{R"("" x "")", {"", "x", ""}},
        SplitCase{R"(x "open ended)", {"x", "open ended"}},
        SplitCase{R"(x ")", {"x", ""}},
        // Shell syntax means nothing here.
        SplitCase{R"($HOME;rm -rf *|`id` 'a b')", {"$HOME;rm", "-rf", "*|`id`", "'a", "b'"}},
        SplitCase{"\xc3\xa9t\xc3\xa9 \"\xe6\x97\xa5 \xe6\x9c\xac\"", {QString::fromUtf8("\xc3\xa9t\xc3\xa9"), QString::fromUtf8("\xe6\x97\xa5 \xe6\x9c\xac")}}));

} // namespace
