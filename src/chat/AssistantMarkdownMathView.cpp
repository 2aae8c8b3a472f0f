#include "chat/AssistantMarkdownMathView.h"

#include "rendering/LatexRendererView.h"
#include "rendering/LocalWebPage.h"
#include "rendering/LocalWebView.h"

#include <QTimer>

#include <cmath>

namespace {
constexpr int kPreferredWidth = 200;
}  // namespace

AssistantMarkdownMathView::AssistantMarkdownMathView(const QString& markdown, int initialHeight, QWidget* parent)
    : QWidget(parent), pendingMarkdown_(markdown), colorScheme_(colorSchemeFor(palette())),
      contentHeight_(initialHeight)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(contentHeight_);
    web_ = LocalWebView::createFilling(this);
    if (!web_)
        return;
    // The wheel events over the page are taken before it sees them.
    web_->widget()->installEventFilter(this);
    web_->exposeBridge(new AssistantPageBridge(this));
    web_->onLoadFinished = [this](bool ok) { pageLoaded(ok); };
    web_->loadLocalHtml(assistantMarkdownPageHTML());
}

QString AssistantMarkdownMathView::assistantMarkdownPageHTML()
{
    return LocalWebPage::readTemplate(QStringLiteral("assistant.html"));
}

QString AssistantMarkdownMathView::colorScript(ColorScheme scheme)
{
    const bool dark = scheme == ColorScheme::dark;
    const auto line = [](const char* property, const char* value) {
        return QStringLiteral("document.documentElement.style.setProperty('%1', '%2');\n")
            .arg(QLatin1String(property), QLatin1String(value));
    };
    return line("--text-color", dark ? "#F5F5F7" : "#111111")
           + line("--code-background", dark ? "rgba(255,255,255,0.08)" : "rgba(0,0,0,0.06)")
           + line("--border-color", dark ? "rgba(255,255,255,0.12)" : "rgba(0,0,0,0.10)")
           + QStringLiteral("window.reportOrbiquellHeight();");
}

QString AssistantMarkdownMathView::fallbackHTML(const QString& text)
{
    QString html = text;
    html.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<p>") + html + QStringLiteral("</p>");
}

void AssistantMarkdownMathView::setMarkdown(const QString& markdown)
{
    pendingMarkdown_ = markdown;
    applyUpdate();
}

QSize AssistantMarkdownMathView::sizeHint() const
{
    // Any width the row offers; the engine's own hint (800) would widen the whole list.
    return {kPreferredWidth, contentHeight_};
}

void AssistantMarkdownMathView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (colorSchemeChanged(event, palette(), colorScheme_))
        applyUpdate();
}

bool AssistantMarkdownMathView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !web_ || watched != web_->widget())
        return QWidget::eventFilter(watched, event);
    // The page never scrolls itself: the wheel goes to the nearest ancestor that takes it.
    LocalWebView::passToParents(web_->widget(), event);
    return true;
}

void AssistantMarkdownMathView::pageLoaded(bool ok)
{
    // A failed load leaves the view empty; the page is loaded once.
    if (!ok || webViewLoaded_)
        return;
    webViewLoaded_ = true;
    applyUpdate();
}

void AssistantMarkdownMathView::applyUpdate()
{
    if (!webViewLoaded_)
        return;  // the page renders the latest text once it has loaded
    web_->runJavaScript(colorScript(colorScheme_));
    renderMarkdown(pendingMarkdown_);
}

void AssistantMarkdownMathView::renderMarkdown(const QString& text)
{
    const QString script = QStringLiteral("(function () { try { window.renderOrbiquellMarkdown(")
                           + LatexRendererView::javaScriptStringLiteral(text)
                           + QStringLiteral("); return true; } catch (e) { return false; } })();");
    QPointer<AssistantMarkdownMathView> self(this);
    web_->runJavaScript(script, [self, text](const QVariant& result) {
        if (self && !result.toBool())
            self->renderFallback(text);
    });
}

void AssistantMarkdownMathView::renderFallback(const QString& text)
{
    const QString html = LatexRendererView::javaScriptStringLiteral(fallbackHTML(text));
    // Without the page's functions the content element is filled directly; the HTML is escaped.
    web_->runJavaScript(QStringLiteral("if (window.renderOrbiquellFallback) window.renderOrbiquellFallback(") + html
                         + QStringLiteral("); else if (document.getElementById('content')) "
                                          "document.getElementById('content').innerHTML = ")
                         + html + QStringLiteral(";"));
}

void AssistantMarkdownMathView::receiveHeight(const QVariant& body)
{
    bool isNumber = false;
    switch (body.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        isNumber = true;
        break;
    default:
        break;
    }
    if (!isNumber)
        return;
    const double value = body.toDouble();
    if (!std::isfinite(value))
        return;
    const int height = value > minimumContentHeight ? static_cast<int>(std::min(std::ceil(value), 1.0e6))
                                                    : minimumContentHeight;
    QPointer<AssistantMarkdownMathView> self(this);
    QTimer::singleShot(0, this, [self, height] {
        if (self)
            self->applyMeasuredHeight(height);
    });
}

void AssistantMarkdownMathView::applyMeasuredHeight(int height)
{
    if (hasMeasuredHeight_ && std::abs(contentHeight_ - height) < 2)
        return;
    hasMeasuredHeight_ = true;
    if (height == contentHeight_)
        return;
    contentHeight_ = height;
    setFixedHeight(height);
    emit contentHeightChanged(height);
}

void AssistantPageBridge::heightDidChange(const QVariant& height)
{
    if (view_)
        view_->receiveHeight(height);
}
