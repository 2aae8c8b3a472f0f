/*
 * These tests drive the chat's text editor with real key events, pastes and text set from code,
 * and check what it holds, reports and scrolls to. Most build a BoundEditor, which shows the
 * widget and records its signals, so a test can compare the editor's own text with what a listener
 * was told. User edits must be reported, while text set through setText must not be. The last test
 * needs no widget and checks how EditorHeight turns text and width into a height.
 */
#include "chat/EditorHeight.h"
#include "chat/KeyboardResponsiveTextEditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An editor as the chat screen holds it: the screen's copy of the text and the placeholder flag
// follow the editor's reports.
struct BoundEditor {
    KeyboardResponsiveTextEditor editor;
    QString text;
    // Starts true to match an empty editor, and changes only when the editor reports it.
    bool placeholder = true;

    BoundEditor()
    {
        // Both connections capture this, so the object has to stay where it was built. The text
        // copy is filled by this signal alone, which makes it proof that an edit was reported.
        QObject::connect(&editor, &KeyboardResponsiveTextEditor::textEdited, [this](const QString& t) { text = t; });
        QObject::connect(&editor, &KeyboardResponsiveTextEditor::isPlaceholderVisibleEdited, [this](bool v) { placeholder = v; });
        editor.resize(300, 60);
        editor.show();
        editor.setFocus();
        // Waits until the window is on screen before a test sends keys. EXPECT is used because the
        // fatal ASSERT macros return from the function and cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }
    // The anchor goes to the first position and the caret to the second, so equal values just
    // place the caret without selecting.
    void select(int from, int to)
    {
        QTextCursor c = editor.textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        editor.setTextCursor(c);
    }
};

}  // namespace

TEST(ChatInputEditor, ShiftReturnInsertsOneLineFeedInPlaceOfTheSelectionAndPlainReturnDoesNotSend)
{
    struct Case {
        // The caret column counts the inserted line feed: replacing "bc" in "abcd" gives "a", a
        // line feed and "d", with the caret at 2, just after the break.
        const char* name;
        int from, to;
        Qt::KeyboardModifiers modifiers;
        QString expected;
        int caret;
    } cases[] = {
        {"shiftAtCaret", 2, 2, Qt::ShiftModifier, "ab\ncd", 3},
        {"shiftReplacesSelection", 1, 3, Qt::ShiftModifier, "a\nd", 2},
        {"shiftWithControlToo", 4, 4, Qt::ShiftModifier | Qt::ControlModifier, "abcd\n", 5},
        // A plain Return that reaches the editor is the editor's own line break.
        {"plainReturn", 4, 4, Qt::NoModifier, "abcd\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each case, so no text, selection or flag carries over.
        BoundEditor bound;
        bound.editor.setText(QStringLiteral("abcd"));
        bound.select(c.from, c.to);
        QTest::keyClick(&bound.editor, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(bound.editor.toPlainText(), c.expected);
        EXPECT_EQ(bound.text, c.expected);
        EXPECT_EQ(bound.editor.text(), c.expected);
        EXPECT_EQ(bound.editor.textCursor().position(), c.caret);
        EXPECT_FALSE(bound.placeholder);
    }
}

TEST(ChatInputEditor, LineBreakAtTheEndOfALongTextScrollsTheCaretIntoView)
{
    BoundEditor bound;
    bound.editor.resize(300, 40);
    QString many;
    for (int i = 0; i < 30; ++i)
        many += QStringLiteral("line %1\n").arg(i);
    bound.editor.setText(many + QStringLiteral("end"));
    bound.editor.moveCursor(QTextCursor::Start);
    bound.editor.verticalScrollBar()->setValue(0);
    bound.editor.moveCursor(QTextCursor::End);
    // Moving the caret to the end has already scrolled down, so the view is put back to the top.
    // That leaves the caret out of sight, and any scrolling found afterwards comes from the key
    // press.
    bound.editor.verticalScrollBar()->setValue(0);
    QTest::keyClick(&bound.editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(bound.editor.text().endsWith(QStringLiteral("end\n")));
    EXPECT_GT(bound.editor.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(bound.editor.viewport()->rect().contains(bound.editor.cursorRect().center()));
}

TEST(ChatInputEditor, PlaceholderFlagFollowsTypingTheFirstAndDeletingTheLastCharacter)
{
    BoundEditor bound;
    QTest::keyClicks(&bound.editor, QStringLiteral("x"));
    EXPECT_FALSE(bound.placeholder);
    EXPECT_EQ(bound.text, QStringLiteral("x"));
    QTest::keyClick(&bound.editor, Qt::Key_Backspace);
    EXPECT_TRUE(bound.placeholder);
    EXPECT_TRUE(bound.text.isEmpty());
}

TEST(ChatInputEditor, TextSetByTheScreenKeepsTheSelectionCutBackToTheNewLength)
{
    BoundEditor bound;
    // Attached before the first setText, so the final count of zero covers each text set from code
    // in this test.
    QSignalSpy edits(&bound.editor, &KeyboardResponsiveTextEditor::textEdited);
    bound.editor.setText(QStringLiteral("hello world"));
    bound.select(2, 7);
    // The same text changes nothing: the selection stays and nothing is reported back.
    bound.editor.setText(QStringLiteral("hello world"));
    EXPECT_EQ(bound.editor.textCursor().anchor(), 2);
    EXPECT_EQ(bound.editor.textCursor().position(), 7);
    // The caret at 7 lies beyond the new length and is cut back to 5, while the anchor at 2 still
    // fits and stays.
    bound.editor.setText(QStringLiteral("hello"));
    EXPECT_EQ(bound.editor.textCursor().anchor(), 2);
    EXPECT_EQ(bound.editor.textCursor().position(), 5);
    // Cleared after sending: the caret lands at the start.
    bound.editor.setText(QString());
    EXPECT_EQ(bound.editor.toPlainText(), QString());
    EXPECT_EQ(bound.editor.textCursor().position(), 0);
    EXPECT_EQ(edits.count(), 0);
}

TEST(ChatInputEditor, DisabledEditorShowsItsTextButTakesNoEdits)
{
    BoundEditor bound;
    bound.editor.setText(QStringLiteral("kept"));
    bound.editor.setIsDisabled(true);
    // The caret can still be moved while editing is off. It stays at the end, so the "!" typed
    // after enabling gives "kept!" and not "!kept".
    bound.editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&bound.editor, QStringLiteral("zz"));
    QTest::keyClick(&bound.editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&bound.editor, Qt::Key_Backspace);
    EXPECT_EQ(bound.editor.toPlainText(), QStringLiteral("kept"));
    bound.editor.setIsDisabled(false);
    QTest::keyClicks(&bound.editor, QStringLiteral("!"));
    EXPECT_EQ(bound.text, QStringLiteral("kept!"));
}

TEST(ChatInputEditor, PastedStyledTextArrivesPlain)
{
    BoundEditor bound;
    // The clipboard takes ownership of this object, so the test must not delete it. It offers HTML
    // as well as plain text, which gives the editor a real choice to paste styled text.
    auto* styled = new QMimeData;
    styled->setHtml(QStringLiteral("<b style=\"font-size:30px\">bold</b> <i>text</i>"));
    styled->setText(QStringLiteral("bold text"));
    QGuiApplication::clipboard()->setMimeData(styled);
    bound.editor.paste();
    EXPECT_EQ(bound.text, QStringLiteral("bold text"));
    // Reads the format of the first piece of text in the first paragraph, where bold would show if
    // the styling had come along.
    const QTextCharFormat format = bound.editor.document()->begin().begin().fragment().charFormat();
    EXPECT_FALSE(format.font().bold());
    EXPECT_FALSE(format.font().italic());
    EXPECT_EQ(bound.editor.font().pixelSize(), 12);
}

TEST(ChatInputEditor, HeightGrowsLineByLineFromItsMinimumToItsMaximum)
{
    constexpr qreal box = 400;
    EXPECT_EQ(EditorHeight::forText(QString(), box), EditorHeight::minimum);
    EXPECT_EQ(EditorHeight::forText(QStringLiteral("one line"), box), EditorHeight::minimum);
    int previous = EditorHeight::minimum;
    QString text = QStringLiteral("line");
    // Without this flag a height that never changed between the limits could go unnoticed: the
    // checks in the loop also accept equal heights.
    bool grew = false;
    for (int lines = 2; lines <= 20; ++lines) {
        text += QStringLiteral("\nline");
        const int height = EditorHeight::forText(text, box);
        EXPECT_GE(height, previous) << lines;
        EXPECT_LE(height, EditorHeight::maximum) << lines;
        grew = grew || height > previous;
        previous = height;
    }
    EXPECT_TRUE(grew);
    EXPECT_EQ(previous, EditorHeight::maximum);
    // A long line wraps in a narrow box; in a wide one it stays one line.
    const QString longLine = QStringLiteral("word ").repeated(40);
    EXPECT_GT(EditorHeight::forText(longLine, 200), EditorHeight::forText(longLine, 2000));
    EXPECT_EQ(EditorHeight::forText(longLine, 2000), EditorHeight::minimum);
}
