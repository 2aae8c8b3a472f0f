#pragma once

#include "app/ChatHistoryItem.h"

#include <QWidget>

#include <functional>

class QMenu;
class QVariantAnimation;

// One row of the chat history: the chat's first reply on one line, its last save date and up to
// two chips of attached file names ("+N" for the rest) on a rounded card that grows slightly and
// casts a shadow under the pointer. A click opens the chat; the context menu deletes it.
class ChatHistoryItemView : public QWidget {
    Q_OBJECT
public:
    ChatHistoryItemView(ChatHistoryItem item, std::function<void()> onTap, std::function<void()> onDelete,
                        QWidget* parent = nullptr);

    static constexpr qreal cornerRadius = 16;
    static constexpr qreal hoverScale = 1.007;
    static constexpr int horizontalInset = 16;
    static constexpr int verticalInset = 6;

    const ChatHistoryItem& item() const { return item_; }
    bool isHovering() const { return isHovering_; }

    // What the row shows, as drawn: the one-line reply, the date text, the chips and the "+N".
    QString responseLine() const;
    QString dateText() const;
    QStringList chipNames() const;
    QString moreFilesText() const;  // empty when there are two names or fewer

    // The context menu (made on first use); its one entry is "Delete".
    QMenu* contextMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovering(bool hovering);

    ChatHistoryItem item_;
    // What the row draws, taken from the record once: a reply may be megabytes long, and the row
    // never measures more of it than one line can show.
    QString preview_;
    QStringList chipNames_;
    qsizetype fileCount_ = 0;
    std::function<void()> onTap_;
    std::function<void()> onDelete_;
    bool isHovering_ = false;
    bool pressed_ = false;
    qreal shadowLevel_ = 0;  // 0..1, eased over 0.15 s
    qreal scale_ = 1.0;      // 1..hoverScale, eased over 0.1 s
    QVariantAnimation* shadowAnimation_;
    QVariantAnimation* scaleAnimation_;
    QMenu* menu_ = nullptr;
};
