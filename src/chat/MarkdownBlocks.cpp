/*
 * Cuts Markdown text into blocks at blank lines in a single pass over its lines, then groups those
 * blocks into larger chunks. The pass carries the open fence, the dollar and bracket state and
 * whether the last line was blank, and a cut needs all of them clear. Pieces are plain slices of
 * the input, so joining them restores it.
 */
#include "chat/MarkdownBlocks.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& fencePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^ {0,3}(`{3,}|~{3,})"));
    return pattern;
}

const QRegularExpression& continuationPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(\\s|[*+-]\\s|\\d{1,9}[.)]\\s|>)"));
    return pattern;
}

qsizetype countApart(const QString& text, QLatin1String part)
{
    qsizetype count = 0;
    // Matches don't overlap: "$$$" counts once, "$$$$" twice.
    for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size()))
        ++count;
    return count;
}

bool isBlank(QStringView line)
{
    for (QChar c : line) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

}  // namespace

QStringList markdownBlocks(const QString& markdown)
{
    QStringList blocks;
    qsizetype start = 0;
    qsizetype offset = 0;
    QString fence;
    bool inDollars = false;
    qsizetype brackets = 0;
    bool sawBlank = false;
    while (offset <= markdown.size()) {
        qsizetype end = markdown.indexOf(QLatin1Char('\n'), offset);
        if (end < 0)
            end = markdown.size();
        const QString line = markdown.mid(offset, end - offset);
        const bool blank = isBlank(line);
        // Tested before this line updates the state, so a line that opens a fence can itself start
        // a block. Blank lines stay with the block above: "a\n\nb" gives "a\n\n" and "b".
        if (sawBlank && !blank && fence.isEmpty() && !inDollars && brackets == 0
            && !continuationPattern().match(line).hasMatch() && offset > start) {
            blocks.append(markdown.mid(start, offset - start));
            start = offset;
        }
        const QRegularExpressionMatch fenceMatch = fencePattern().match(line);
        // A fence closes only on a run of its own character at least as long as the opening one;
        // until then dollars and brackets are not counted.
        if (!fence.isEmpty()) {
            if (fenceMatch.hasMatch() && fenceMatch.captured(1).at(0) == fence.at(0)
                && fenceMatch.captured(1).size() >= fence.size())
                fence.clear();
        } else if (fenceMatch.hasMatch()) {
            fence = fenceMatch.captured(1);
        } else {
            if (countApart(line, QLatin1String("$$")) % 2 == 1)
                inDollars = !inDollars;
            // Held at zero, so a stray \] can't cancel a later \[.
            brackets = std::max<qsizetype>(0, brackets + countApart(line, QLatin1String("\\["))
                                                     - countApart(line, QLatin1String("\\]")));
        }
        sawBlank = blank;
        offset = end + 1;
    }
    // Empty text still gives one empty block.
    if (start < markdown.size() || blocks.isEmpty())
        blocks.append(markdown.mid(start));
    return blocks;
}

QStringList markdownChunks(const QString& markdown, qsizetype chunkCharacters)
{
    QStringList chunks;
    QString current;
    for (const QString& block : markdownBlocks(markdown)) {
        // Checked before adding: with a limit of 10, blocks of 6, 6 and 3 characters give chunks
        // of 12 and 3.
        if (!current.isEmpty() && current.size() >= chunkCharacters) {
            chunks.append(current);
            current.clear();
        }
        current += block;
    }
    chunks.append(current);
    return chunks;
}
