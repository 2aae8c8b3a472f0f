/*
 * Feeds byte chunks to the line splitter and single lines to chatContentFromLine, and compares
 * what comes out with tables of expected values. A splitter case appends its chunks in order to
 * one splitter, gathers the finished lines and only then takes the remainder, since bytes without
 * a line feed may still become a line with the next chunk. A content case keeps no state: one line
 * goes in, and a string or no value comes out.
 */
#include "services/NDJSONLineSplitter.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> lines;  // every line handed out while the chunks arrived, in order
    QByteArray remainder;     // what is left for the end of the reply
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class NDJSONSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NDJSONSplitTest, HandsOutWholeLinesAsTheyComplete)
{
    const SplitCase& c = GetParam();
    NDJSONLineSplitter splitter;
    QList<QByteArray> lines;
    for (const QByteArray& chunk : c.chunks)
        lines += splitter.append(chunk);
    EXPECT_EQ(lines, c.lines);
    const std::optional<QByteArray> rest = splitter.takeRemainder();
    EXPECT_EQ(rest.value_or(QByteArray()), c.remainder);
    // An empty expected remainder means no value at all: value_or hides that difference in the
    // check above, so it is tested here.
    EXPECT_EQ(rest.has_value(), !c.remainder.isEmpty());
    EXPECT_TRUE(splitter.buffer().isEmpty());
}

// In crlfKeepsTheCarriageReturn the first chunk completes "a\r" and holds back "b\r", which the
// lone "\n" of the second chunk completes. Only the line feed is removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, NDJSONSplitTest,
    ::testing::Values(
        SplitCase{"oneLineSplitAcrossChunks", {"{\"conte", "nt\":\"a\"}\n"}, {"{\"content\":\"a\"}"}, {}},
        SplitCase{"threeLinesInOneChunk", {"1\n2\n3\n"}, {"1", "2", "3"}, {}},
        SplitCase{"finalLineWithoutLineFeed", {"1\n", "2"}, {"1"}, "2"},
        SplitCase{"crlfKeepsTheCarriageReturn", {"a\r\nb\r", "\n"}, {"a\r", "b\r"}, {}},
        SplitCase{"lineFeedAloneInAChunk", {"abc", "\n", "\n"}, {"abc", ""}, {}},
        SplitCase{"byteAtATime", {"x", "y", "\n", "z"}, {"xy"}, "z"},
        SplitCase{"nothingAtAll", {}, {}, {}},
        SplitCase{"splitInsideAMultiByteCharacter", {"\xc3", "\xa9\n"}, {"\xc3\xa9"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    QByteArray line;
    // No value means the line gives no piece, which is different from a piece that is an empty
    // string.
    std::optional<QString> piece;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ChatContentLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ChatContentLineTest, ReadsOnlyAStringContentOfAnObject)
{
    EXPECT_EQ(chatContentFromLine(GetParam().line), GetParam().piece);
}

// A carriage return left by the splitter is JSON whitespace, so such a line still parses.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatContentLineTest,
    ::testing::Values(
        LineCase{"content", R"({"content":"Hello"})", QStringLiteral("Hello")},
        LineCase{"emptyContentIsAPiece", R"({"content":""})", QString()},
        LineCase{"otherMembersIgnored", R"({"id":1,"content":"x","done":false})", QStringLiteral("x")},
        LineCase{"trailingCarriageReturn", "{\"content\":\"cr\"}\r", QStringLiteral("cr")},
        LineCase{"unicode", "{\"content\":\"\xe2\x88\xab x\"}", QString::fromUtf8("\xe2\x88\xab x")},
        LineCase{"noContent", R"({"delta":"x"})", std::nullopt},
        LineCase{"contentNotAString", R"({"content":3})", std::nullopt},
        LineCase{"contentNull", R"({"content":null})", std::nullopt},
        LineCase{"notAnObject", R"(["content"])", std::nullopt},
        LineCase{"serverSentEventPrefix", R"(data: {"content":"x"})", std::nullopt},
        LineCase{"truncatedJson", R"({"content":"x)", std::nullopt},
        LineCase{"invalidUtf8", "{\"content\":\"\xff\"}", std::nullopt},
        LineCase{"empty", "", std::nullopt},
        LineCase{"blank", "\r", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
