#pragma once

#include <QPlainTextEdit>
#include <QString>

// The chat's message editor: a plain-text editor that scrolls vertically and wraps at its width,
// in the app font at 12 pixels on a clear background. Its text and placeholder flag are owned by
// the chat screen: the user's edits come out through `textEdited` and
// `isPlaceholderVisibleEdited`, the screen's changes go in through `setText` and
// `setIsPlaceholderVisible`. Shift+Return inserts a line break; a plain Return is left to the
// editor itself (the chat's key handling takes it first whenever a message can be sent).
class KeyboardResponsiveTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit KeyboardResponsiveTextEditor(QWidget* parent = nullptr);

    // The bound text: the last value the screen set or the user typed.
    QString text() const { return text_; }
    // Brings the editor in line with `text`, keeping the selection (cut back to the new length).
    // Setting the text it already holds changes nothing.
    void setText(const QString& text);

    bool isPlaceholderVisible() const { return isPlaceholderVisible_; }
    void setIsPlaceholderVisible(bool visible) { isPlaceholderVisible_ = visible; }

    // When true the text is shown but cannot be edited.
    bool isDisabled() const { return isReadOnly(); }
    void setIsDisabled(bool disabled) { setReadOnly(disabled); }

    // Puts a line feed in place of the selection, as if typed, and scrolls the caret into view.
    void insertLineBreak();

signals:
    void textEdited(const QString& text);
    void isPlaceholderVisibleEdited(bool visible);
    // Keyboard focus came or went.
    void focusChanged(bool hasFocus);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void textDidChange();

    QString text_;
    bool isPlaceholderVisible_ = true;
};
