#include "MarkdownBlockCases.h"
#include "chat/MarkdownBlocks.h"

#include <gtest/gtest.h>

TEST(MarkdownBlocks, CutsAtBlankLinesOutsideCodeMathListsAndQuotes)
{
    for (const MarkdownBlockCase& c : kMarkdownBlockCases)
        EXPECT_EQ(markdownBlocks(c.blocks.join(QString())), c.blocks) << c.name;
}

// While a reply streams in, what was cut before stays cut alike: every prefix's chunks, but the
// last two, are chunks of the whole reply; so only the end of a view is ever rendered again.
TEST(MarkdownBlocks, ChunksOfAGrowingReplyChangeOnlyAtItsEnd)
{
    QString reply;
    for (int i = 0; i < 40; ++i)
        reply += QStringLiteral("Paragraph %1 with some words.\n\n- item\n- item\n\n```\ncode %1\n\nmore\n```\n\n$$\nx_%1\n$$\n\n").arg(i);
    const QStringList whole = markdownChunks(reply, 300);
    ASSERT_GT(whole.size(), 10);
    EXPECT_EQ(whole.join(QString()), reply);
    for (qsizetype length = 0; length <= reply.size(); length += 7) {
        const QStringList part = markdownChunks(reply.left(length), 300);
        EXPECT_EQ(part.join(QString()), reply.left(length));
        for (qsizetype i = 0; i + 2 < part.size(); ++i)
            ASSERT_EQ(part[i], whole[i]) << "prefix " << length << ", chunk " << i;
    }
}
