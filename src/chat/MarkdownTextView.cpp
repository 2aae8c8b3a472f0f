#include "chat/MarkdownTextView.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "chat/BubbleShape.h"
#include "chat/MarkdownHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QResizeEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kPaddingX = 8;

// A document that loads nothing: images and other resources named by a message stay unloaded.
class NoResourceDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// The reply page's look in the text system's terms: 12 px text with room of 0.65 em under each
// block, lists indented 1.35 em, inline code and code blocks on the code background of the
// appearance, headings and links as on the page. Replies with and without math read alike.
QString styleSheet(Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    return QStringLiteral(
               "p, ul, ol, pre, blockquote, table { margin-top: 0px; margin-bottom: 8px; }"
               "p.continued { margin-bottom: 0px; }"
               "li { margin-top: 0px; margin-bottom: 2px; }"
               "p, li, blockquote, td, th { line-height: 17px; -qt-line-height-type: minimum; }"
               "h1 { font-size: 16px; } h2 { font-size: 14px; } h3, h4, h5, h6 { font-size: 12px; }"
               "h1, h2, h3, h4, h5, h6 { margin-top: 4px; margin-bottom: 4px; }"
               "code, pre { font-family: '%1'; font-size: 11px; }"
               "code { background-color: %2; }"
               "pre { background-color: %2; }"
               "pre code { background-color: transparent; }"
               "th, td { border: 1px solid %3; padding: 4px; }"
               "a { color: #0A84FF; text-decoration: none; }")
        .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
             dark ? QStringLiteral("rgba(255, 255, 255, 20)") : QStringLiteral("rgba(0, 0, 0, 15)"),
             dark ? QStringLiteral("rgba(255, 255, 255, 31)") : QStringLiteral("rgba(0, 0, 0, 26)"));
}

// The room around the text: 8 px on each side, `top` above and `bottom` below.
void pad(QTextDocument* document, int top, int bottom)
{
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(kPaddingX);
    frame.setRightMargin(kPaddingX);
    frame.setTopMargin(top);
    frame.setBottomMargin(bottom);
    document->rootFrame()->setFrameFormat(frame);
}

// Fills `document` with the message and pads it; the text's outer margins are the padding alone.
void fill(QTextDocument* document, const QString& rendered, const QFont& font, Appearance appearance, int paddingTop,
          int paddingBottom)
{
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    document->setDefaultStyleSheet(styleSheet(appearance));
    // One indent step as wide as the page's list indent (1.35 em).
    document->setIndentWidth(16);
    document->setDocumentMargin(0);
    QString html = rendered;
    // Only the converter writes tags, so these find its tables and code blocks and nothing from the
    // message: tables get their lines, code blocks lose the empty line after their last line.
    html.replace(QStringLiteral("\n</code></pre>"), QStringLiteral("</code></pre>"));
    html.replace(QStringLiteral("<table>"),
                 QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse: collapse;\">"));
    document->setHtml(html);
    pad(document, paddingTop, paddingBottom);
    // No space after the last block: the padding alone closes the text.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat last = cursor.blockFormat();
    last.setBottomMargin(0);
    cursor.setBlockFormat(last);
}

}  // namespace

MarkdownTextView::MarkdownTextView(const QString& markdown, bool hasBubble, QWidget* parent)
    : QTextEdit(parent), markdown_(markdown), html_(markdownToHtml(markdown)), hasBubble_(hasBubble),
      measure_(std::make_unique<NoResourceDocument>())
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(appFont(12));
    applyColours();
    rebuild();
}

MarkdownTextView* MarkdownTextView::fromRenderedHtml(const QString& html, QWidget* parent)
{
    auto* view = new MarkdownTextView(QString(), false, parent);
    view->setRenderedHtml(html);
    return view;
}

void MarkdownTextView::setMarkdownText(const QString& markdown)
{
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    html_ = markdownToHtml(markdown);
    rebuild();
}

void MarkdownTextView::setRenderedHtml(const QString& html)
{
    setRenderedHtml(html, paddingTop_, paddingBottom_);
}

void MarkdownTextView::setRenderedHtml(const QString& html, int paddingTop, int paddingBottom)
{
    if (html == html_ && paddingTop == paddingTop_ && paddingBottom == paddingBottom_)
        return;
    markdown_.clear();
    html_ = html;
    paddingTop_ = paddingTop;
    paddingBottom_ = paddingBottom;
    rebuild();
}

void MarkdownTextView::setVerticalPadding(int top, int bottom)
{
    if (top == paddingTop_ && bottom == paddingBottom_)
        return;
    paddingTop_ = top;
    paddingBottom_ = bottom;
    // The text stays; only its frame changes.
    pad(document(), top, bottom);
    textChanged();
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
    appearance_ = appearanceOf(palette());
    // A new document is filled before it is shown, so that it is laid out once, at the view's
    // width: the one on show would be laid out again for its text and for each format set after.
    // The editor deletes a document of its own as it takes another; those of this view go here.
    const QPointer<QTextDocument> before = document();
    auto* shown = new NoResourceDocument(this);
    fill(shown, html_, font(), appearance_, paddingTop_, paddingBottom_);
    setDocument(shown);
    if (before && before->parent() == this)
        delete before;
    textChanged();
}

void MarkdownTextView::textChanged()
{
    // The measuring copy is filled when a size at another width is first asked for: a streamed
    // reply's last chunk changes with every piece, often more than once between two layouts.
    measured_ = false;
    naturalWidth_ = -1;
    heights_.clear();
    updateGeometry();
    viewport()->update();
}

// A layout pass asks for more than one width (the natural one and the one it gives), so the
// heights are kept per width: laying the text out again for each question would lay out every
// message on every change of the list.
void MarkdownTextView::measure() const
{
    if (measured_)
        return;
    fill(measure_.get(), html_, font(), appearance_, paddingTop_, paddingBottom_);
    measured_ = true;
}

int MarkdownTextView::naturalWidth() const
{
    if (naturalWidth_ < 0) {
        measure();
        measure_->setTextWidth(-1);
        naturalWidth_ = int(std::ceil(measure_->size().width()));
    }
    return naturalWidth_;
}

int MarkdownTextView::heightForWidth(int width) const
{
    for (const auto& [known, height] : heights_) {
        if (known == width)
            return height;
    }
    int height = 0;
    if (document()->textWidth() == width) {
        // The text on show is laid out at that width already.
        height = int(std::ceil(document()->size().height()));
    } else {
        measure();
        measure_->setTextWidth(width);
        height = int(std::ceil(measure_->size().height()));
    }
    if (heights_.size() >= kKeptHeights)
        heights_.removeFirst();
    heights_.append({width, height});
    return height;
}

QSize MarkdownTextView::sizeHint() const
{
    const int width = std::min(naturalWidth(), maximumWidth());
    return {width, heightForWidth(width)};
}

QSize MarkdownTextView::minimumSizeHint() const
{
    return {std::min(naturalWidth(), 2 * kPaddingX + 24), heightForWidth(std::min(naturalWidth(), maximumWidth()))};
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
    // The height follows the width the layout gave: ask again when the width changed. A height
    // the layout squeezed by a point or two is left as it is; asking again would lay the list
    // out anew for every view in it.
    if (event->oldSize().width() != event->size().width() && heightForWidth(width()) != height())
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
        if (appearanceOf(palette()) != appearance_)
            rebuild();  // the code background follows the appearance
    } else if (event->type() == QEvent::FontChange) {
        rebuild();
    }
}
