/*
 * Lays out, paints and hit-tests a scrolling list of titled sections without a widget per row.
 * setSections flattens the sections into titles_ and rows_, and relayout gives both their
 * positions in content coordinates. Painting and mouse handling convert between those and the
 * viewport through the scroll bar's value. Painting also drives the thumbnails: rows in view
 * request theirs from the shared store, whose change signal repaints the viewport.
 */
#include "rendering/HistorySectionList.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/SymbolIcon.h"
#include "kit/SlimScrollBars.h"
#include "rendering/HistoryLatexThumbnailStore.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Layout and painting both measure with this font, so a title's reserved height matches what is
// drawn.
QFont titleFont() { return appFont(12, QFont::DemiBold); }
int titleHeight() { return QFontMetrics(titleFont()).height(); }

}  // namespace

HistorySectionList::HistorySectionList(ItemAction onTap, ItemAction onDelete, QWidget* parent)
    : QAbstractScrollArea(parent), actions_(std::make_shared<const HistoryItemActions>(HistoryItemActions{std::move(onTap), std::move(onDelete)}))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, move events arrive only while a button is held, and hovering would not
    // follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    useSlimScrollBars(this);

    auto& store = HistoryLatexThumbnailStore::shared();
    connect(&store, &HistoryLatexThumbnailStore::thumbnailsChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&AppearanceObserver::shared(), &AppearanceObserver::appearanceChanged, viewport(), qOverload<>(&QWidget::update));
}

void HistorySectionList::setSections(const QList<HistorySection>& sections)
{
    titles_.clear();
    rows_.clear();
    // Both are indices into rows_ and would point at unrelated rows after the rebuild.
    hovered_ = pressed_ = -1;
    std::size_t rowCount = 0;
    for (const HistorySection& section : sections)
        rowCount += std::size_t(section.items.size());
    titles_.reserve(std::size_t(sections.size()));
    rows_.reserve(rowCount);
    for (const HistorySection& section : sections) {
        // rows_.size() is read before this section's rows are appended, so it is the index of its
        // first row: sections of 3 and 2 items get 0 and 3.
        titles_.push_back({section.title, rows_.size(), std::size_t(section.items.size()), 0});
        for (const HistoryItem& item : section.items)
            rows_.push_back({HistoryItemView(item, actions_), 0});
    }
    relayout();
    viewport()->update();
}

void HistorySectionList::relayout()
{
    // With title height h and two rows in the first section, the rows start at h + 5 and h + 70,
    // and the next title at h + 140. The y values grow with the index, which the binary searches
    // in rowAt and paintEvent rely on.
    int y = 0;
    for (std::size_t t = 0; t < titles_.size(); ++t) {
        if (t > 0)
            y += sectionSpacing;
        titles_[t].y = y;
        y += titleHeight();
        for (std::size_t r = titles_[t].firstRow; r < titles_[t].firstRow + titles_[t].rowCount; ++r) {
            y += rowSpacing;
            rows_[r].y = y;
            y += HistoryItemView::height;
        }
    }
    contentHeight_ = y + outerInset;
    verticalScrollBar()->setPageStep(viewport()->height());
    // When the content is shorter than the viewport the range is 0 to 0, so nothing scrolls.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
}

QStringList HistorySectionList::titles() const
{
    QStringList out;
    for (const Title& title : titles_)
        out.append(title.text);
    return out;
}

QRect HistorySectionList::rowContentRect(int index) const
{
    return QRect(outerInset, rows_[index].y, viewport()->width() - 2 * outerInset, HistoryItemView::height);
}

QRect HistorySectionList::rowRect(const QString& id) const
{
    for (int i = 0; i < int(rows_.size()); ++i)
        if (rows_[i].view.item().id == id)
            return rowContentRect(i).translated(0, -verticalScrollBar()->value());
    return {};
}

int HistorySectionList::rowAt(const QPoint& viewportPos) const
{
    const int y = viewportPos.y() + verticalScrollBar()->value();
    // Rows are sorted by y: find the last row starting at or above the point.
    auto it = std::upper_bound(rows_.begin(), rows_.end(), y, [](int value, const Row& row) { return value < row.y; });
    // The point lies above the first row, or there are no rows.
    if (it == rows_.begin())
        return -1;
    const int index = int(std::distance(rows_.begin(), it)) - 1;
    const QRect rect = rowContentRect(index);
    // The row found may end above the point: one at y 100 covers 100 to 159, so a point at 162
    // falls in the gap and gives -1. The side insets are ruled out here too.
    return rect.contains(viewportPos.x(), y) ? index : -1;
}

void HistorySectionList::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // From here on everything is drawn at its content position.
    painter.translate(0, -top);
    const ColorScheme scheme = colorSchemeFor(palette());
    const QPalette pal = palette();

    painter.setFont(titleFont());
    painter.setPen(pal.color(QPalette::PlaceholderText));
    for (const Title& title : titles_) {
        if (title.y + titleHeight() < top || title.y > bottom)
            continue;
        painter.drawText(QRect(outerInset + titleInset, title.y, viewport()->width(), titleHeight()),
                         Qt::AlignLeft | Qt::AlignVCenter, title.text);
    }
    // Only the rows in view are painted and given thumbnails, in list order, ahead of the
    // rows that were asked for earlier and have scrolled away since.
    auto first = std::lower_bound(rows_.begin(), rows_.end(), top - HistoryItemView::height,
                                  [](const Row& row, int value) { return row.y < value; });
    QStringList inView;
    // The search above starts one row height early to include a row cut by the top edge: with top
    // at 200 it begins at y 140, since a row at 139 ends before 200.
    for (auto it = first; it != rows_.end() && it->y <= bottom; ++it) {
        it->view.requestThumbnail(scheme);
        inView.append(it->view.thumbnailKey(scheme));
        it->view.paint(painter, rowContentRect(int(it - rows_.begin())), scheme, pal);
    }
    // Comes after the loop because only requests already queued can be moved forward.
    HistoryLatexThumbnailStore::shared().preferKeys(inView);
}

void HistorySectionList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// paintEvent reads the scroll value itself, so a repaint is all that scrolling needs.
void HistorySectionList::scrollContentsBy(int, int) { viewport()->update(); }

void HistorySectionList::setHovered(int index)
{
    if (index == hovered_)
        return;
    if (hovered_ >= 0 && hovered_ < int(rows_.size()))
        rows_[hovered_].view.isHovering = false;
    hovered_ = index;
    if (hovered_ >= 0)
        rows_[hovered_].view.isHovering = true;
    viewport()->update();
}

bool HistorySectionList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press with another button, or outside the rows, stores -1, which no release can match.
        pressed_ = mouse->button() == Qt::LeftButton ? rowAt(mouse->position().toPoint()) : -1;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void HistorySectionList::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(rowAt(event->position().toPoint()));
    QAbstractScrollArea::mouseMoveEvent(event);
}

void HistorySectionList::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
    const int pressed = pressed_;
    pressed_ = -1;
    // A tap counts only when press and release hit the same row; dragging to another row cancels
    // it. pressed_ is cleared beforehand, as members may be gone once the action has run.
    if (index >= 0 && index == pressed) {
        // The action may rebuild or delete this list: run it with a copy of the row.
        const HistoryItemView view = rows_[index].view;
        view.tap();
    }
}

void HistorySectionList::leaveEvent(QEvent* event)
{
    setHovered(-1);
    QAbstractScrollArea::leaveEvent(event);
}

void HistorySectionList::contextMenuEvent(QContextMenuEvent* event)
{
    // Forwarded from the viewport, so the position is the viewport's.
    const int index = rowAt(event->pos());
    if (index < 0)
        return;
    // The menu stays open after this function returns, and setSections may replace rows_
    // meanwhile. The copy held by the lambda keeps the item and its actions valid until Delete is
    // chosen.
    const HistoryItemView view = rows_[index].view;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(symbolIcon(QStringLiteral("trash"), palette().color(QPalette::WindowText), 14),
                                      QStringLiteral("Delete"));
    connect(remove, &QAction::triggered, this, [view] { view.remove(); });
    // popup returns at once, so the menu lives on the heap and deletes itself on closing.
    menu->popup(event->globalPos());
}
