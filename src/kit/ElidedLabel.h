#pragma once

#include <QLabel>
#include <QString>

// One line of outside text (a file or model name, a command) that never asks for more width
// than it gets: shortened with "…" where `mode` says, the whole text in its tooltip. Both are
// plain text, never markup.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // Room for the ellipsis and a character on each side, whatever the text.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void shorten();
    Qt::TextElideMode mode_;
    QString full_;
};
