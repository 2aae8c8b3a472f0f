#pragma once

#include "kit/ElidedLabel.h"
#include "kit/Palette.h"

#include <QAbstractButton>
#include <QLabel>
#include <QString>

#include <functional>

class QHBoxLayout;

// One line of text shortened in the middle to fit its width, so the start and the end (a file
// name's extension) stay visible; it gives up all its width when the row needs it.
class FileToTextElidedLabel : public ElidedLabel {
    Q_OBJECT
public:
    explicit FileToTextElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
};

// The compact button of the file-to-text screen: its label row padded by the given amounts on a
// small grey rounded background (radius 6) that darkens while the pointer is over it. It does not
// change its look when pressed or disabled.
class FileToTextCompactButton : public QAbstractButton {
    Q_OBJECT
public:
    FileToTextCompactButton(int horizontalPadding, int verticalPadding, QWidget* parent = nullptr);

    // Where the label's pieces go (centred vertically).
    QHBoxLayout* labelRow() const { return row_; }
    bool isHovered() const { return isHovered_; }
    static QColor backgroundColor(Appearance appearance, bool hovered);

    // A label of this button's kind: Avenir at `pixelSize`, medium weight, in the text colour.
    QLabel* addText(const QString& text, int pixelSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QHBoxLayout* row_;
    bool isHovered_ = false;
};

// An icon button (header style) that runs its action, then shows a green checkmark for 1.2 s;
// each tap schedules its own return to the copy symbol.
class FileToTextCopyIconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FileToTextCopyIconButton(std::function<void()> action, QWidget* parent = nullptr);

    bool isCopied() const { return isCopied_; }
    void performCopy();
    QSize sizeHint() const override;
    static constexpr int checkmarkMs = 1200;

protected:
    void paintEvent(QPaintEvent*) override {}
    void changeEvent(QEvent* event) override;

private:
    void setCopied(bool copied);

    std::function<void()> action_;
    bool isCopied_ = false;
};

// The compact ".txt" button with a download symbol.
class FileToTextDownloadButton : public FileToTextCompactButton {
    Q_OBJECT
public:
    explicit FileToTextDownloadButton(std::function<void()> action, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshSymbol();
    QLabel* symbol_;
};
