#pragma once

#include "kit/ScalingButton.h"

#include <QString>
#include <QWidget>

class QLabel;

// The copy button of the result row: "doc.on.doc", or a green "checkmark.circle.fill" while the
// copied state lasts; it grows a little on hover and a little more while copied.
class CopyButton : public ScalingButton {
    Q_OBJECT
public:
    explicit CopyButton(QWidget* parent = nullptr);

    bool isCopied() const { return isCopied_; }
    qreal targetScale() const override { return isCopied_ ? 1.1 : isHovering() ? 1.07 : 1.0; }
    QString symbolName() const;

    void setCopied(bool copied);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isCopied_ = false;
};

// One result below the rendered card: a one-line preview of the raw text and a copy button that
// puts the whole text, line breaks included, on the clipboard. Each time the row appears it
// shows the copied state for a while, since the snip road has already copied the result.
class LatexViewComponent : public QWidget {
    Q_OBJECT
public:
    LatexViewComponent(const QString& truncatedLatex, const QString& latex, QWidget* parent = nullptr);

    // The preview of a result: line feeds, then carriage returns, become spaces; more than 70
    // user-perceived characters are cut to 70 followed by "...".
    static QString truncatedText(const QString& latex);

    QString truncatedLatex() const { return truncatedLatex_; }
    QString latex() const { return latex_; }
    QLabel* previewLabel() const { return preview_; }
    CopyButton* copyButton() const { return button_; }

    static constexpr int copiedAfterClickMs = 1200;
    static constexpr int copiedOnAppearMs = 3000;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void copy();
    void showCopiedFor(int ms);

    QString truncatedLatex_;
    QString latex_;
    QLabel* preview_;
    CopyButton* button_;
};
