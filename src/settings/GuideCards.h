#pragma once

#include "kit/ScalingButton.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

// The monospaced font of the guides' commands and links (Menlo when installed).
QFont guideMonospaceFont();
// A wrapping plain-text paragraph of the guides whose text can be selected; `secondary` greys it.
QLabel* guideText(const QString& text, const QFont& font, bool secondary);
// A link in the guides' monospaced font that opens `destination` in the browser; its text can
// be selected.
QLabel* guideLink(const QString& text, const QUrl& destination, const QColor& colour = {});

// A titled paragraph with an optional link; shown verbatim.
class InfoSection : public QWidget {
    Q_OBJECT
public:
    InfoSection(const std::optional<QString>& title, const QString& content,
                const std::optional<QString>& linkText = std::nullopt,
                const std::optional<QUrl>& linkDestination = std::nullopt, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }     // null without a title
    QLabel* contentLabel() const { return content_; }
    QLabel* linkLabel() const { return link_; }       // null without a link

private:
    QLabel* title_ = nullptr;
    QLabel* content_ = nullptr;
    QLabel* link_ = nullptr;
};

// The copy button of a command card: "doc.on.doc", then a green check for 1.2 s after a click.
class CommandCopyButton : public ScalingButton {
    Q_OBJECT
public:
    static constexpr int feedbackMs = 1200;
    explicit CommandCopyButton(QWidget* parent = nullptr);

    bool isCopied() const { return isCopied_; }
    void setCopied(bool copied);
    qreal targetScale() const override { return isCopied_ ? 1.1 : (isHovering() ? 1.07 : 1.0); }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isCopied_ = false;
};

// A terminal command in a monospaced box with a copy button.
class CommandSection : public QWidget {
    Q_OBJECT
public:
    CommandSection(const std::optional<QString>& title, const QString& command, QWidget* parent = nullptr);

    QString command() const { return command_; }
    CommandCopyButton* copyButton() const { return copy_; }
    QLabel* commandLabel() const { return commandLabel_; }
    // Puts the command alone on the clipboard and shows the check for 1.2 s.
    void copyCommand();

private:
    QString command_;
    QLabel* commandLabel_;
    CommandCopyButton* copy_;
};

// The frame both guides share: a sheet of a fixed size on the app background with "Done" at the
// leading edge and the title centred, over a scrolling column whose texts can be selected.
class QScrollArea;

class GuideSheet : public QDialog {
    Q_OBJECT
public:
    // The least room kept between the sheet and the edges of the popover.
    static constexpr int popoverMargin = 12;

    GuideSheet(const QString& title, QSize size, int spacing, QWidget* parent);
    ~GuideSheet() override;

    QVBoxLayout* column() const { return column_; }
    QAbstractButton* doneButton() const { return done_; }
    // Scrolls the column, once its layout has settled, so that all of `widget` is in view.
    void scrollIntoView(QWidget* widget);
    // Makes the sheet part of its parent's window (the popover), centred in it with an edge of its
    // own and the content behind dimmed; smaller than it asks when the popover is, so nothing is
    // cut. It goes with the widget that opened it.
    void placeOverParent();
    // The dimming layer over the popover's content while the sheet shows; none before placing.
    QWidget* scrim() const { return scrim_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitIntoOwner();

    QVBoxLayout* column_;
    QScrollArea* scroll_;
    QAbstractButton* done_;
    QSize wanted_;
    QPointer<QWidget> scrim_;
};
