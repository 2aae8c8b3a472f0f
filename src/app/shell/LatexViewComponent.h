#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

// The copy button of the result row: "doc.on.doc", or a green "checkmark.circle.fill" while the
// copied state lasts; it grows a little on hover and a little more while copied.
class CopyButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    explicit CopyButton(QWidget* parent = nullptr);

    bool isCopied() const { return isCopied_; }
    bool isHovering() const { return isHovering_; }
    qreal scale() const { return scale_; }
    void setScale(qreal scale);
    qreal targetScale() const { return isCopied_ ? 1.1 : isHovering_ ? 1.07 : 1.0; }
    QString symbolName() const;

    void setCopied(bool copied);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateTo(int durationMs);

    bool isCopied_ = false;
    bool isHovering_ = false;
    qreal scale_ = 1.0;
    QPropertyAnimation* animation_;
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
