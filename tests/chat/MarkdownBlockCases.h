#pragma once

#include <QStringList>

// Replies and the blocks they are cut into, shared by the native view's cutter and the page's.
struct MarkdownBlockCase {
    const char* name;
    QStringList blocks;  // joined, they are the reply
};

inline const MarkdownBlockCase kMarkdownBlockCases[] = {
    {"empty", {""}},
    {"oneParagraph", {"One line\nand its next line."}},
    {"paragraphs", {"First.\n\n", "Second.\n\n\n", "Third."}},
    {"headingAfterText", {"Intro\n\n", "## Heading\nText"}},
    {"looseListStaysWhole", {"- one\n\n- two\n\n  more of two\n\n", "After."}},
    {"orderedListStaysWhole", {"1. one\n\n2) two\n\n", "Done"}},
    {"quoteGoesOn", {"> a\n\n> b\n\n", "c"}},
    {"indentedCodeStays", {"text\n\n    code\n\n", "end"}},
    {"fenceHoldsBlankLines", {"```\ncode\n\nmore code\n```\n\n", "after"}},
    {"tildeFenceClosedOnlyByTildes", {"~~~\n```\n\nx\n~~~\n\n", "y"}},
    {"displayMathHoldsBlankLines", {"$$\na\n\nb\n$$\n\n", "then \\[\nc\n\nd\n\\]\n\n", "end"}},
    {"inlineDollarPairsDoNotOpen", {"costs $5 and $$x$$ here\n\n", "next"}},
    {"endsWithBlankLines", {"a\n\n"}},
};
