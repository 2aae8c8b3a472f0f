#include "chat/MarkdownTextView.h"

#include "kit/AppFont.h"
#include "chat/BubbleShape.h"
#include "chat/MarkdownHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kPaddingX = 8;
constexpr int kPaddingY = 6;

// A document that loads nothing: images and other resources named by a message stay unloaded.
class NoResourceDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString styleSheet()
{
    static const QString sheet = QStringLiteral(
    "p, ul, ol, pre, blockquote, table { margin-top: 0px; margin-bottom: 6px; }"
    "h1 { font-size: 16px; } h2 { font-size: 14px; } h3, h4, h5, h6 { font-size: 12px; }"
    "h1, h2, h3, h4, h5, h6 { margin-top: 4px; margin-bottom: 4px; }"
    "code, pre { font-family: '%1'; }"
    "pre { background-color: rgba(128, 128, 128, 0.12); }"
    "th, td { border: 1px solid rgba(128, 128, 128, 0.35); padding: 3px; }"
    "a { color: #0A84FF; text-decoration: none; }")
        .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return sheet;
}

// Fills `document` with the message and pads it; the text's outer margins are the padding alone.
void fill(QTextDocument* document, const QString& markdown, const QFont& font)
{
    document->setDefaultFont(font);
    document->setDefaultStyleSheet(styleSheet());
    document->setDocumentMargin(0);
    QString html = markdownToHtml(markdown);
    // Only the converter writes tags, so these find its tables and code blocks and nothing from the
    // message: tables get their lines, code blocks lose the empty line after their last line.
    html.replace(QStringLiteral("\n</code></pre>"), QStringLiteral("</code></pre>"));
    html.replace(QStringLiteral("<table>"),
                 QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse: collapse;\">"));
    document->setHtml(html);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(kPaddingX);
    frame.setRightMargin(kPaddingX);
    frame.setTopMargin(kPaddingY);
    frame.setBottomMargin(kPaddingY);
    document->rootFrame()->setFrameFormat(frame);
    // No space after the last block: the padding alone closes the text.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat last = cursor.blockFormat();
    last.setBottomMargin(0);
    cursor.setBlockFormat(last);
}

}  // namespace

MarkdownTextView::MarkdownTextView(const QString& markdown, bool hasBubble, QWidget* parent)
    : QTextEdit(parent), markdown_(markdown), hasBubble_(hasBubble), measure_(std::make_unique<NoResourceDocument>())
{
    setDocument(new NoResourceDocument(this));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(appFont(12));
    applyColours();
    rebuild();
}

void MarkdownTextView::setMarkdownText(const QString& markdown)
{
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    rebuild();
}

void MarkdownTextView::applyColours()
{
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, colours.color(QPalette::WindowText));
    setPalette(colours);
}

void MarkdownTextView::rebuild()
{
    fill(document(), markdown_, font());
    fill(measure_.get(), markdown_, font());
    measure_->setTextWidth(-1);
    naturalWidth_ = int(std::ceil(measure_->size().width()));
    measuredWidth_ = -1;
    updateGeometry();
    viewport()->update();
}

int MarkdownTextView::heightForWidth(int width) const
{
    if (width != measuredWidth_) {
        measure_->setTextWidth(width);
        measuredHeight_ = int(std::ceil(measure_->size().height()));
        measuredWidth_ = width;
    }
    return measuredHeight_;
}

QSize MarkdownTextView::sizeHint() const
{
    const int width = std::min(naturalWidth_, maximumWidth());
    return {width, heightForWidth(width)};
}

QSize MarkdownTextView::minimumSizeHint() const
{
    return {std::min(naturalWidth_, 2 * kPaddingX + 24), heightForWidth(std::min(naturalWidth_, maximumWidth()))};
}

void MarkdownTextView::paintEvent(QPaintEvent* event)
{
    if (hasBubble_) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path = BubbleShape{true}.path(QRectF(viewport()->rect()));
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, bubbleFillColor());
    }
    QTextEdit::paintEvent(event);
}

void MarkdownTextView::wheelEvent(QWheelEvent* event)
{
    event->ignore();  // the list scrolls; a message neither scrolls nor zooms
}

void MarkdownTextView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // The height follows the width the layout gave: ask again when it changed.
    if (heightForWidth(width()) != height())
        updateGeometry();
}

void MarkdownTextView::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Text in the window's text colour on no background, also after an appearance switch.
        if (palette().color(QPalette::Text) != palette().color(QPalette::WindowText)
            || palette().color(QPalette::Base) != Qt::transparent)
            applyColours();
    } else if (event->type() == QEvent::FontChange) {
        rebuild();
    }
}
