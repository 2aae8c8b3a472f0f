#include "chat/KeyboardResponsiveTextEditor.h"

#include "kit/AppFont.h"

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
    // Clear background: the screen draws the box behind the editor.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, &KeyboardResponsiveTextEditor::textDidChange);
}

void KeyboardResponsiveTextEditor::setText(const QString& text)
{
    if (toPlainText() == text) {
        text_ = text;
        return;
    }
    const QTextCursor old = textCursor();
    const int anchor = old.anchor();
    const int position = old.position();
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
    isPlaceholderVisible_ = now.isEmpty();
    emit textEdited(now);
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
