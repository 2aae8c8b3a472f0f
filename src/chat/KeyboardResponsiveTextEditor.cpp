#include "chat/KeyboardResponsiveTextEditor.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/SlimScrollBars.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>

KeyboardResponsiveTextEditor::KeyboardResponsiveTextEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setFont(appFont(12));
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBars(this);
    // Clear background: the screen draws the box behind the editor.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    bindColor(this, QPalette::Base, [] { return QColor(Qt::transparent); });
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, &KeyboardResponsiveTextEditor::textDidChange);
}

void KeyboardResponsiveTextEditor::setText(const QString& text)
{
    if (toPlainText() == text) {
        text_ = text;
        return;
    }
    const QString before = toPlainText();
    const QTextCursor old = textCursor();
    // The text outside the part that changed stays put, and so does a caret in it: an emoji the
    // filter takes out in the middle leaves the caret where it was typed. A position inside the
    // changed part is cut back to its new end.
    const qsizetype limit = qMin(before.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < limit && before[prefix] == text[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && before[before.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    const auto moved = [&](int at) -> int {
        if (at <= prefix)
            return at;
        if (at >= before.size() - suffix)
            return int(at - before.size() + text.size());
        return int(qMin<qsizetype>(at, text.size() - suffix));
    };
    const int anchor = moved(old.anchor());
    const int position = moved(old.position());
    text_ = text;
    setPlainText(text);
    // The document ends one past the last character.
    const int length = document()->characterCount() - 1;
    QTextCursor cursor(document());
    cursor.setPosition(qMin(anchor, length));
    cursor.setPosition(qMin(position, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void KeyboardResponsiveTextEditor::textDidChange()
{
    const QString now = toPlainText();
    if (now == text_)
        return;
    text_ = now;
    emit textEdited(now);
    // The owner may have answered with other text (its input filter): the flag follows what is
    // shown now.
    isPlaceholderVisible_ = text_.isEmpty();
    emit isPlaceholderVisibleEdited(isPlaceholderVisible_);
}

void KeyboardResponsiveTextEditor::insertLineBreak()
{
    // Reported like typing: textChanged brings the bound text and the placeholder flag along.
    textCursor().insertText(QStringLiteral("\n"));
    ensureCursorVisible();
}

void KeyboardResponsiveTextEditor::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && (event->modifiers() & Qt::ShiftModifier)) {
        if (!isReadOnly())
            insertLineBreak();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void KeyboardResponsiveTextEditor::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    emit focusChanged(true);
}

void KeyboardResponsiveTextEditor::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}
