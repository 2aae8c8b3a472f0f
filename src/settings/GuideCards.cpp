#include "settings/GuideCards.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"
#include "kit/SlimScrollBars.h"
#include "platform/Clipboard.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

QFont guideMonospaceFont()
{
    QFont font(QStringLiteral("Menlo"));
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setPixelSize(12);
    return font;
}

QLabel* guideLink(const QString& text, const QUrl& destination, const QColor& colour)
{
    auto* link = new QLabel;
    // The link's colour is written into its text: the palette's, when none is given, taken again
    // after every palette change.
    followPalette(link, [link, text, destination, colour] {
        const QColor ink = colour.isValid() ? colour : QGuiApplication::palette().color(QPalette::Link);
        link->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none\">%3</a>")
                          .arg(destination.toString(QUrl::FullyEncoded).toHtmlEscaped(), ink.name(), text.toHtmlEscaped()));
    });
    link->setObjectName(QStringLiteral("guideLink"));
    link->setFont(guideMonospaceFont());
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    link->setFocusPolicy(Qt::NoFocus);
    return link;
}

QLabel* guideText(const QString& text, const QFont& font, bool secondary)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

InfoSection::InfoSection(const std::optional<QString>& title, const QString& content,
                         const std::optional<QString>& linkText, const std::optional<QUrl>& linkDestination,
                         QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    if (title) {
        title_ = guideText(*title, appFont(14, QFont::Bold), false);
        stack->addWidget(title_);
    }
    content_ = guideText(content, appFont(14), true);
    stack->addWidget(content_);
    if (linkText && linkDestination) {
        link_ = guideLink(*linkText, *linkDestination, QColor(0, 122, 255));
        stack->addWidget(link_, 0, Qt::AlignLeft);
    }
}

CommandCopyButton::CommandCopyButton(QWidget* parent) : ScalingButton(100, parent)
{
    setObjectName(QStringLiteral("copyCommand"));
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

void CommandCopyButton::setCopied(bool copied)
{
    isCopied_ = copied;
    animateToTarget(200);
}

void CommandCopyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale(), scale());
    constexpr int side = 14;
    const QString symbol = isCopied_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc");
    const QColor colour = isCopied_ ? Color::systemGreen() : Color::secondaryIcon();
    painter.drawPixmap(QPointF(-side / 2.0, -side / 2.0), symbolPixmap(symbol, colour, side, devicePixelRatioF()));
}

namespace {

// The rounded box behind a command, in the text areas' colour read at paint time.
class CommandBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        fillRoundedRect(painter, QRectF(rect()), 6, Color::textAreaBackground());
    }
};

// A text that acts as a button, in the text colour of the palette read at paint time.
class TextButton : public QAbstractButton {
public:
    explicit TextButton(const QString& text) { setText(text); }
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

CommandSection::CommandSection(const std::optional<QString>& title, const QString& command, QWidget* parent)
    : QWidget(parent), command_(command)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 0, 0, 0);
    stack->setSpacing(8);
    if (title)
        stack->addWidget(guideText(*title, appFont(14), true));

    auto* box = new CommandBox;
    box->setObjectName(QStringLiteral("commandBox"));
    box->setMinimumHeight(36);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    commandLabel_ = guideText(command_, guideMonospaceFont(), false);
    commandLabel_->setContentsMargins(8, 8, 8 + 40, 8);
    commandLabel_->setMinimumHeight(36);
    copy_ = new CommandCopyButton;
    grid->addWidget(commandLabel_, 0, 0);
    grid->addWidget(copy_, 0, 0, Qt::AlignTop | Qt::AlignRight);
    stack->addWidget(box);
    connect(copy_, &QAbstractButton::clicked, this, &CommandSection::copyCommand);
}

void CommandSection::copyCommand()
{
    copyToClipboard(command_);
    copy_->setCopied(true);
    // Every click schedules its own return; the first one still ends the check 1.2 s after it.
    QPointer<CommandCopyButton> button(copy_);
    QTimer::singleShot(CommandCopyButton::feedbackMs, copy_, [button] {
        if (button)
            button->setCopied(false);
    });
}

namespace {

// Dims the popover's content behind a sheet and takes the clicks meant for it.
class SheetScrim : public QWidget {
public:
    explicit SheetScrim(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("sheetScrim")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, currentAppearance() == Appearance::dark ? 130 : 90));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

GuideSheet::GuideSheet(const QString& title, QSize size, int spacing, QWidget* parent) : QDialog(parent), wanted_(size)
{
    setWindowTitle(title);
    setFixedSize(size);
    bindBackground(this, &Color::appBackground);
    auto* sheet = new QVBoxLayout(this);
    // Inside the edge, with room under the scrolling column, so what scrolls past its end is
    // seen to go under it rather than being cut by the sheet's edge.
    sheet->setContentsMargins(1, 1, 1, 12);
    sheet->setSpacing(20);

    auto* header = new QWidget;
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(16, 16, 16, 0);
    auto* done = new TextButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("guideDone"));
    done->setFont(appFont(14));
    done->setFocusPolicy(Qt::NoFocus);
    done->setCursor(Qt::PointingHandCursor);
    done_ = done;
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    auto* titleLabel = new QLabel(title);
    titleLabel->setFont(appFont(14, QFont::Bold));
    grid->addWidget(titleLabel, 0, 0, Qt::AlignCenter);
    grid->addWidget(done, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    sheet->addWidget(header);

    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBars(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(spacing);
    scroll->setWidget(content);
    sheet->addWidget(scroll, 1);
}

GuideSheet::~GuideSheet() { delete scrim_; }

void GuideSheet::scrollIntoView(QWidget* widget)
{
    // A widget just shown has its place only after the column's layout has run.
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, this, [this, target] {
        if (target && target->isVisible())
            scroll_->ensureWidgetVisible(target, 0, 0);
    });
}

void GuideSheet::placeOverParent()
{
    QWidget* anchor = parentWidget();
    QWidget* owner = anchor ? anchor->window() : nullptr;
    if (!owner || owner == this)
        return;
    // A child of the popover's window, not a window of its own: it can never stand beside or
    // past the popover, and the popover's content shows through dimmed around it.
    setParent(owner, Qt::Widget);
    scrim_ = new SheetScrim(owner);
    owner->installEventFilter(this);
    fitIntoOwner();
    // The section that opened the sheet may go (another screen is shown): the sheet goes too.
    QPointer<GuideSheet> self(this);
    connect(anchor, &QObject::destroyed, owner, [self] {
        if (self) {
            self->hide();
            self->deleteLater();
        }
    });
}

void GuideSheet::fitIntoOwner()
{
    QWidget* owner = parentWidget();
    if (!owner || isWindow())
        return;
    const QSize room = owner->size() - QSize(2 * popoverMargin, 2 * popoverMargin);
    setFixedSize(wanted_.boundedTo(room));
    move((owner->width() - width()) / 2, (owner->height() - height()) / 2);
    if (scrim_)
        scrim_->setGeometry(owner->rect());
    raise();
}

bool GuideSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitIntoOwner();
    return QDialog::eventFilter(watched, event);
}

void GuideSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (scrim_) {
        scrim_->show();
        scrim_->stackUnder(this);
    }
    raise();
}

void GuideSheet::hideEvent(QHideEvent* event)
{
    if (scrim_)
        scrim_->hide();
    QDialog::hideEvent(event);
}

void GuideSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // The sheet's edge, so it reads as a dialog over the dimmed popover.
    QPainter painter(this);
    painter.setPen(QPen(Color::controlTint(), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
