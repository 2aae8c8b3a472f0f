#include "chat/AssistantMarkdownMathView.h"

#include "rendering/LatexRendererView.h"
#include "rendering/LocalWebPage.h"
#include "rendering/LocalWebView.h"
#include "rendering/PageRelease.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kPreferredWidth = 200;
}  // namespace

AssistantMarkdownMathView::AssistantMarkdownMathView(const QString& markdown, int initialHeight, QWidget* parent)
    : AssistantMarkdownMathView(markdown, initialHeight, parent, false)
{
}

AssistantMarkdownMathView::AssistantMarkdownMathView(const QString& markdown, int initialHeight, QWidget* parent,
                                                     bool isSpare)
    : QWidget(parent), pendingMarkdown_(markdown), colorScheme_(colorSchemeFor(palette())),
      contentHeight_(initialHeight), isSpare_(isSpare)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(contentHeight_);
    release_.setSingleShot(true);
    release_.setInterval(PageRelease::idleDelayMs);
    connect(&release_, &QTimer::timeout, this, &AssistantMarkdownMathView::releasePage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    makePage();
}

namespace {

// Pages loaded ahead of need, and the host they wait in with the number it asked for.
QList<QPointer<AssistantMarkdownMathView>> sparePages;
QPointer<QWidget> spareHost;
int spareHostCount = 0;
// Pages waiting for their turn to load, and those loading.
QList<QPointer<AssistantMarkdownMathView>> waitingToLoad;
QList<QPointer<AssistantMarkdownMathView>> loading;
// A load that has not ended by then no longer holds up the others.
constexpr int kLongestLoadTurnMs = 5000;
// What a page loaded ahead of need typesets while it waits: the first text a page typesets pays
// for the formula fonts and the typesetter's first run, and a reply should not.
const char* const kWarmUpMarkdown = R"(Warm $x^2 \le \frac{1}{2}$, `code`

$$\sum_{i=1}^{n} \frac{a_i}{\sqrt{b}} = \int_0^1 f(x)\,dx \quad (1)$$

- a list

```
code
```)";

void dropGone(QList<QPointer<AssistantMarkdownMathView>>& views) { views.removeAll(nullptr); }

bool isOnScreen(const QWidget* view) { return view->isVisible() && !view->visibleRegion().isEmpty(); }

// One pixel in the host's corner, under everything: shown, so that the engine loads the page at
// full speed, yet nothing of its transparent page can be seen.
void placeSpare(AssistantMarkdownMathView* spare, QWidget* host)
{
    if (spare->parentWidget() != host)
        spare->setParent(host);
    spare->setGeometry(0, 0, 1, 1);
    spare->lower();
    spare->show();
}

}  // namespace

AssistantMarkdownMathView::~AssistantMarkdownMathView()
{
    // The turn of a page that goes while it loads passes on.
    if (loading.contains(this) || waitingToLoad.contains(this)) {
        loading.removeAll(this);
        waitingToLoad.removeAll(this);
        QTimer::singleShot(0, qApp, &AssistantMarkdownMathView::startWaitingLoads);
    }
}

void AssistantMarkdownMathView::prepareSparePages(QWidget* host, int count)
{
    if (!host)
        return;
    spareHost = host;
    spareHostCount = count;
    dropGone(sparePages);
    for (AssistantMarkdownMathView* spare : std::as_const(sparePages))
        placeSpare(spare, host);
    // The newest go first: they are the least likely to be loaded.
    while (sparePages.size() > count)
        delete sparePages.takeLast().data();
    while (sparePages.size() < count) {
        auto* spare = new AssistantMarkdownMathView(QString::fromLatin1(kWarmUpMarkdown), minimumContentHeight, host, true);
        spare->setAttribute(Qt::WA_TransparentForMouseEvents);
        placeSpare(spare, host);
        sparePages.append(spare);
    }
}

int AssistantMarkdownMathView::sparePageCount()
{
    dropGone(sparePages);
    return int(sparePages.size());
}

bool AssistantMarkdownMathView::isWaitingToLoad() const { return waitingToLoad.contains(this); }

void AssistantMarkdownMathView::makePage()
{
    if (!isSpare_ && adoptSparePage())
        return;
    if (!waitingToLoad.contains(this))
        waitingToLoad.append(this);
    startWaitingLoads();
}

void AssistantMarkdownMathView::startWaitingLoads()
{
    dropGone(waitingToLoad);
    dropGone(loading);
    // Replies on screen first, then other replies in their order, pages ahead of need last.
    const auto rank = [](const AssistantMarkdownMathView* view) { return view->isSpare_ ? 2 : isOnScreen(view) ? 0 : 1; };
    while (!waitingToLoad.isEmpty()) {
        qsizetype next = 0;
        for (qsizetype i = 1; i < waitingToLoad.size(); ++i)
            if (rank(waitingToLoad[i]) < rank(waitingToLoad[next]))
                next = i;
        if (loading.size() >= (rank(waitingToLoad[next]) == 0 ? loadsAtOnce : 1))
            break;
        AssistantMarkdownMathView* view = waitingToLoad.takeAt(next);
        loading.append(view);
        view->startPage();
    }
}

void AssistantMarkdownMathView::endLoadTurn()
{
    if (loading.removeAll(this) > 0)
        QTimer::singleShot(0, qApp, &AssistantMarkdownMathView::startWaitingLoads);
}

void AssistantMarkdownMathView::startPage()
{
    web_ = LocalWebView::create(this);
    if (!web_) {
        endLoadTurn();
        return;
    }
    // A long reply is far taller than the list it scrolls in.
    web_->setDrawsVisiblePartOnly(true);
    QWidget* view = web_->widget();
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_TranslucentBackground);
    bridge_ = new AssistantPageBridge(this);
    bridge_->setParent(view);  // goes with the page
    web_->exposeBridge(bridge_);
    holdWebView();
    web_->loadLocalHtml(assistantMarkdownPageHTML());
    QTimer::singleShot(kLongestLoadTurnMs, this, [this] { endLoadTurn(); });
}

void AssistantMarkdownMathView::holdWebView()
{
    QWidget* view = web_->widget();
    setFocusProxy(view);
    layout()->addWidget(view);
    // The wheel events over the page are taken before it sees them.
    view->installEventFilter(this);
    web_->onLoadFinished = [this](bool ok) { pageLoaded(ok); };
    web_->onRenderProcessLost = [this] { pageLost(); };
}

bool AssistantMarkdownMathView::adoptSparePage()
{
    dropGone(sparePages);
    // A loaded one if there is one, else the one furthest along.
    AssistantMarkdownMathView* spare = nullptr;
    for (AssistantMarkdownMathView* candidate : std::as_const(sparePages)) {
        if (!candidate->web_)
            continue;
        if (!spare || (candidate->webViewLoaded_ && !spare->webViewLoaded_))
            spare = candidate;
    }
    if (!spare)
        return false;
    sparePages.removeAll(spare);
    web_ = spare->web_;
    bridge_ = spare->bridge_;
    spare->web_ = nullptr;
    spare->bridge_ = nullptr;
    // Its load's turn goes with it.
    if (loading.removeAll(spare) > 0) {
        loading.append(this);
        QTimer::singleShot(kLongestLoadTurnMs, this, [this] { endLoadTurn(); });
    }
    web_->widget()->removeEventFilter(spare);
    spare->setFocusProxy(nullptr);
    holdWebView();
    web_->widget()->show();
    bridge_->setView(this);
    const bool loaded = spare->webViewLoaded_;
    spare->deleteLater();
    // The reply's height is reported even when it matches that of the text typeset while waiting.
    if (loaded)
        web_->runJavaScript(QStringLiteral("window.orbiquellLastHeight = 0;"));
    // The next reply finds a page waiting too, while the screen that asked for them shows.
    QTimer::singleShot(0, qApp, [] {
        if (spareHost && spareHost->isVisible())
            prepareSparePages(spareHost, spareHostCount);
    });
    if (loaded)
        pageLoaded(true);
    return true;
}

void AssistantMarkdownMathView::releasePage()
{
    if (isVisible())
        return;
    // A page nothing shows does not load either; it is asked for again when shown.
    waitingToLoad.removeAll(this);
    if (!web_)
        return;
    endLoadTurn();
    delete web_->widget();
    web_ = nullptr;
    bridge_ = nullptr;
    webViewLoaded_ = false;
    sentMarkdown_.clear();
    PageRelease::returnFreedHeapSoon();
}

void AssistantMarkdownMathView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    release_.stop();
    if (!web_)
        makePage();
}

void AssistantMarkdownMathView::paintEvent(QPaintEvent*)
{
    // Drawn, so on screen: a page waiting behind pages off screen takes the next free turn.
    if (isWaitingToLoad())
        QTimer::singleShot(0, qApp, &AssistantMarkdownMathView::startWaitingLoads);
}

void AssistantMarkdownMathView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    release_.start();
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
           + line("--scrollbar-thumb", dark ? "rgba(255,255,255,0.3)" : "rgba(0,0,0,0.3)")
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
    if (webViewLoaded_)
        renderMarkdown(pendingMarkdown_);  // the colours were sent when the page loaded or they changed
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
    // A failed load leaves the view empty; a page loaded again after a loss shows the latest text.
    endLoadTurn();
    if (!ok)
        return;
    webViewLoaded_ = true;
    sentMarkdown_.clear();
    applyUpdate();
}

void AssistantMarkdownMathView::pageLost()
{
    webViewLoaded_ = false;
    endLoadTurn();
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
    // A streamed reply only grows: the page is sent its new end, not the whole text again.
    const bool grows = !sentMarkdown_.isEmpty() && text.size() > sentMarkdown_.size() && text.startsWith(sentMarkdown_);
    const QString argument =
        grows ? QStringLiteral("window.pendingOrbiquellMarkdown + ")
                    + LatexRendererView::javaScriptStringLiteral(text.mid(sentMarkdown_.size()))
              : LatexRendererView::javaScriptStringLiteral(text);
    sentMarkdown_ = text;
    const QString script = QStringLiteral("(function () { try { window.renderOrbiquellMarkdown(") + argument
                           + QStringLiteral("); return true; } catch (e) { return false; } })();");
    QPointer<AssistantMarkdownMathView> self(this);
    web_->runJavaScript(script, [self, text](const QVariant& result) {
        if (self && !result.toBool()) {
            self->sentMarkdown_.clear();
            self->renderFallback(text);
        }
    });
}

void AssistantMarkdownMathView::renderFallback(const QString& text)
{
    if (!web_)
        return;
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
    if (isSpare_)
        return;  // a page waiting stays out of sight, whatever it typeset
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
