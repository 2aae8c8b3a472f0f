/*
 * Keeps the current text and colour scheme in the widget and pushes them into a web page by
 * script. A new text or scheme goes through applyUpdate, which recolours the page at once but
 * renders the text only after a load has succeeded. In the other direction the page reports its
 * height through the bridge, and that height feeds sizeHint and contentHeightChanged.
 */
#include "rendering/LatexRendererView.h"

#include "rendering/LocalWebPage.h"
#include "rendering/LocalWebView.h"
#include "rendering/TextOrMathRule.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>

LatexRendererView::LatexRendererView(const QString& latex, bool isScrollable, QWidget* parent)
    : QWidget(parent), latex_(latex), isScrollable_(isScrollable), colorScheme_(colorSchemeFor(palette()))
{
    setAttribute(Qt::WA_TranslucentBackground);
    web_ = LocalWebView::createFilling(this);
    // Without a web view the widget stays empty but usable: the text is still stored, and sizeHint
    // and applyUpdate test for null.
    if (!web_)
        return;
    web_->exposeBridge(new LatexRendererBridge(this));
    web_->onLoadFinished = [this](bool ok) {
        // A failed load leaves the view empty; later updates then only recolour. A page loaded
        // again after a loss shows the current text.
        if (!ok)
            return;
        webViewLoaded_ = true;
        applyUpdate();
    };
    // With the flag down, setLatex only stores the text; the next successful load renders whatever
    // is stored by then.
    web_->onRenderProcessLost = [this] { webViewLoaded_ = false; };
    web_->loadLocalHtml(resultPageHTML(colorScheme_, isScrollable_));
}

void LatexRendererView::setLatex(const QString& latex)
{
    latex_ = latex;
    applyUpdate();
}

QString LatexRendererView::contentHTML() const { return makeHistoryPreviewHTML(latex_); }

QString LatexRendererView::javaScriptStringLiteral(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    const QString array = QString::fromUtf8(json);
    // The shortest valid array, for an empty text, is [""] with 4 characters. For the text a, the
    // array ["a"] has 5, and taking 3 from index 1 leaves "a" with its quotes.
    if (array.size() < 4 || !array.startsWith(QLatin1String("[\"")) || !array.endsWith(QLatin1String("\"]")))
        return QStringLiteral("\"\"");
    return array.mid(1, array.size() - 2);
}

QString LatexRendererView::resultPageHTML(ColorScheme scheme, bool isScrollable)
{
    QString page = LocalWebPage::readTemplate(QStringLiteral("result.html"));
    page.replace(QStringLiteral("{{color}}"), pageTextColor(scheme));
    page.replace(QStringLiteral("{{overflow}}"), isScrollable ? QStringLiteral("auto") : QStringLiteral("hidden"));
    return page;
}

QSize LatexRendererView::sizeHint() const
{
    QSize hint = web_ ? web_->widget()->sizeHint() : QWidget::sizeHint();
    if (contentHeight_ > 0)
        hint.setHeight(contentHeight_);
    return hint;
}

void LatexRendererView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (colorSchemeChanged(event, palette(), colorScheme_))
        applyUpdate();
}

void LatexRendererView::applyUpdate()
{
    if (!web_)
        return;
    web_->runJavaScript(QStringLiteral("document.body.style.color = '") + pageTextColor(colorScheme_)
                         + QStringLiteral("';"));
    if (webViewLoaded_)
        render();
}

void LatexRendererView::render()
{
    // The content is replaced before typesetting, so a page without MathJax still shows the text.
    web_->runJavaScript(QStringLiteral("document.getElementById('latex').innerHTML = ")
                         + javaScriptStringLiteral(contentHTML())
                         + QStringLiteral(";\nMathJax.typesetPromise();"));
}

void LatexRendererView::applyContentHeight(int height)
{
    // A repeated height stops here, so reports of 120 and 120 emit one signal and lay out once. A
    // first report of 0 equals the initial value and emits none.
    if (height < 0 || height == contentHeight_)
        return;
    contentHeight_ = height;
    updateGeometry();
    emit contentHeightChanged(height);
}

void LatexRendererBridge::reportHeight(int height)
{
    if (view_)
        view_->applyContentHeight(height);
}
