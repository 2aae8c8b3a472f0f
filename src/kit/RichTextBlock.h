#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QTextDocument>
#include <QWidget>

// Rich text that wraps at the width it gets and is exactly as tall as its text there; inline
// images (such as symbols) are named in the HTML and given with `addImage`.
class RichTextBlock : public QWidget {
public:
    RichTextBlock(const QString& html, const QFont& font, QWidget* parent = nullptr);

    // An image the HTML names as <img src="`name`">.
    void addImage(const QString& name, const QPixmap& pixmap);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString html_;
    mutable QTextDocument document_;
};
