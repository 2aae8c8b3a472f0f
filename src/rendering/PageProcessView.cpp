#include "rendering/PageProcessView.h"

#include "platform/DebugLog.h"
#include "rendering/PageProcessConnection.h"

#include <QKeySequence>
#include <QMetaMethod>
#include <QPainter>
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <array>

using namespace PageHostProtocol;

PageProcessView::PageProcessView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    reload_.setSingleShot(true);
    connect(&reload_, &QTimer::timeout, this, [this] { showPage(PageProcessConnection::Start::whenDue); });
    if (PageProcessConnection* connection = PageProcessConnection::shared())
        id_ = connection->attach(this);
}

PageProcessView::~PageProcessView()
{
    // Answers still on their way are dropped with the id.
    if (id_)
        if (PageProcessConnection* connection = PageProcessConnection::shared())
            connection->detach(id_);
}

template <typename... Fields>
void PageProcessView::post(ToPages kind, const Fields&... fields)
{
    if (!hasPage_)
        return;
    if (PageProcessConnection* connection = PageProcessConnection::shared())
        connection->post(static_cast<quint8>(kind), id_, fields...);
}

bool PageProcessView::ensurePage(PageProcessConnection::Start start)
{
    PageProcessConnection* connection = PageProcessConnection::shared();
    if (!id_ || !connection)
        return false;
    if (hasPage_ && connection->isRunning())
        return true;
    if (!connection->ensureRunning(start))
        return false;
    hasPage_ = true;
    // The page process knows nothing of this view yet: it gets the view's state.
    post(ToPages::create);
    sendDrawnPart(true);
    if (!bridgeMethods_.isEmpty())
        post(ToPages::exposeBridge, bridgeMethods_);
    if (isVisible())
        post(ToPages::setVisible, true);
    if (hasFocus())
        post(ToPages::setFocus, true);
    return true;
}

void PageProcessView::loadHtml(const QString& html, const QUrl& baseUrl)
{
    html_ = html;
    baseUrl_ = baseUrl;
    showPage(PageProcessConnection::Start::asked);
}

void PageProcessView::showPage(PageProcessConnection::Start start)
{
    reload_.stop();
    pageWanted_ = true;
    if (!ensurePage(start))
        return;  // loaded once the page process runs (see restorePage)
    pageWanted_ = false;
    post(ToPages::load, html_, baseUrl_);
}

void PageProcessView::restorePage()
{
    if (pageWanted_ && !reload_.isActive())
        showPage(PageProcessConnection::Start::whenDue);
}

void PageProcessView::runJavaScript(const QString& script, ScriptResult result)
{
    // Content for a page that was lost: the user is waiting for this page.
    if (pageWanted_ && !reload_.isActive())
        showPage(PageProcessConnection::Start::asked);
    PageProcessConnection* connection = PageProcessConnection::shared();
    if (!hasPage_ || !connection || !connection->isRunning()) {
        // No page: the answer is an empty one, as for a script the engine could not run.
        if (result)
            QMetaObject::invokeMethod(
                this, [result = std::move(result)] { result(QVariant()); }, Qt::QueuedConnection);
        return;
    }
    const quint64 request = result ? connection->expectAnswer(id_, std::move(result)) : 0;
    post(ToPages::run, request, script, request != 0);
}

void PageProcessView::exposeBridge(QObject* bridge)
{
    // The page gets an object with the bridge's own invokable methods.
    bridge_ = bridge;
    bridgeMethods_.clear();
    const QMetaObject* meta = bridge->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.access() == QMetaMethod::Public && method.methodType() != QMetaMethod::Signal
            && !bridgeMethods_.contains(QString::fromLatin1(method.name())))
            bridgeMethods_.append(QString::fromLatin1(method.name()));
    }
    post(ToPages::exposeBridge, bridgeMethods_);
}

void PageProcessView::takeBridgeCall(const QString& method, const QVariantList& arguments)
{
    if (!bridge_ || !bridgeMethods_.contains(method) || arguments.size() > 10)
        return;
    const QMetaObject* meta = bridge_->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (candidate.access() != QMetaMethod::Public || candidate.methodType() == QMetaMethod::Signal
            || QString::fromLatin1(candidate.name()) != method || candidate.parameterCount() != arguments.size())
            continue;
        // Each argument as the method's parameter type, as the web channel converts them.
        QVariantList converted = arguments;
        std::array<QGenericArgument, 10> pass{};
        bool convertible = true;
        for (int p = 0; p < candidate.parameterCount(); ++p) {
            const QMetaType type = candidate.parameterMetaType(p);
            if (type.id() != QMetaType::QVariant && !converted[p].convert(type)) {
                convertible = false;
                break;
            }
            pass[p] = QGenericArgument(type.name(), type.id() == QMetaType::QVariant ? &converted[p] : converted[p].constData());
        }
        if (!convertible)
            continue;
        candidate.invoke(bridge_, Qt::DirectConnection, pass[0], pass[1], pass[2], pass[3], pass[4], pass[5], pass[6], pass[7],
                         pass[8], pass[9]);
        return;
    }
    debugLog(QStringLiteral("LocalWebView: the page called a bridge method it cannot call: ") + method);
}

void PageProcessView::setDrawsVisiblePartOnly(bool visiblePartOnly)
{
    visiblePartOnly_ = visiblePartOnly;
    sendDrawnPart();
}

QRect PageProcessView::partToDraw() const
{
    if (!visiblePartOnly_)
        return rect();
    // The page's window grows in steps, not with every line of a growing reply: each resize
    // lays out and draws the page anew.
    constexpr int step = 256;
    const QRect whole(0, 0, width(), std::max(1, (height() + step - 1) / step * step));
    const QRect visible = visibleRegion().boundingRect() & whole;
    const int screenful = std::max(window()->height(), 1);
    if (visible.isEmpty()) {
        // Nothing of it on screen: what was drawn stays, or the top when nothing was.
        if (drawn_.isValid() && drawn_.bottom() <= whole.bottom())
            return QRect(0, drawn_.top(), width(), drawn_.height());
        return QRect(0, 0, width(), std::min(whole.height(), screenful));
    }
    // The part drawn moves once what is seen comes within half a screenful of its edge.
    const bool roomAbove = drawn_.top() == 0 || visible.top() - drawn_.top() >= screenful / 2;
    const bool roomBelow = drawn_.bottom() >= whole.bottom() || drawn_.bottom() - visible.bottom() >= screenful / 2;
    if (drawn_.isValid() && drawn_.width() == width() && drawn_.contains(visible) && roomAbove && roomBelow
        && drawn_.bottom() <= whole.bottom())
        return drawn_;
    return QRect(0, visible.top() - screenful, width(), visible.height() + 2 * screenful) & whole;
}

void PageProcessView::sendDrawnPart(bool always)
{
    const QRect part = partToDraw();
    if (part == drawn_ && !always)
        return;
    drawn_ = part;
    post(ToPages::resize, static_cast<qint32>(part.width()), static_cast<qint32>(part.height()));
    if (visiblePartOnly_)
        post(ToPages::drawnTop, static_cast<qint32>(part.top()));
}

void PageProcessView::takeFrame(QDataStream& in)
{
    qint32 frameWidth = 0, frameHeight = 0, bytesPerLine = 0, top = 0;
    qreal ratio = 1;
    QByteArray pixels;
    in >> frameWidth >> frameHeight >> bytesPerLine >> ratio >> top >> pixels;
    if (frameWidth <= 0 || frameHeight <= 0 || bytesPerLine < frameWidth * 4
        || pixels.size() < qsizetype(bytesPerLine) * frameHeight)
        return;
    framePixels_ = pixels;
    frame_ = QImage(reinterpret_cast<const uchar*>(framePixels_.constData()), frameWidth, frameHeight, bytesPerLine,
                    QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(ratio > 0 ? ratio : 1);
    frameTop_ = top;
    update();
}

void PageProcessView::takeLoadFinished(bool ok)
{
    everLoaded_ = true;
    if (onLoadFinished)
        onLoadFinished(ok);
}

void PageProcessView::takeRenderProcessLost()
{
    pageLost();
    if (!pageWanted_)
        return;
    // The page process still holds the page: loading it again starts a render process for it.
    // A page whose content keeps ending its render process is loaded again after a growing pause.
    if (!sinceLoss_.isValid() || sinceLoss_.elapsed() > PageProcessConnection::longestRetryDelayMs)
        lossesInARow_ = 0;
    sinceLoss_.start();
    ++lossesInARow_;
    reload_.start(PageProcessConnection::retryDelayMs(lossesInARow_ + PageProcessConnection::quickStarts - 2));
}

void PageProcessView::pageProcessLost()
{
    hasPage_ = false;
    pageLost();
}

void PageProcessView::pageLost()
{
    renderProcessPid_ = 0;
    pageWanted_ = !html_.isNull();
    // The owner forgets what it showed; the page tells it when it is back (onLoadFinished).
    if (onRenderProcessLost)
        onRenderProcessLost();
}

void PageProcessView::takeUnhandledInput(QDataStream& in)
{
    QByteArray bytes;
    in >> bytes;
    std::unique_ptr<QEvent> event = decodeInput(bytes, mapToGlobal(QPointF(0, frameTop_)));
    if (!event || (event->type() != QEvent::Wheel && event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return;
    passToParents(this, event.get());
}

QSize PageProcessView::sizeHint() const { return everLoaded_ ? size() : QSize(0, 0); }

bool PageProcessView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        post(ToPages::setVisible, event->type() == QEvent::Show);
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        post(ToPages::setFocus, event->type() == QEvent::FocusIn);
        break;
    default:
        break;
    }
    // Editing keys go to the page before the program's shortcuts, as a page in this process
    // claims them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        for (QKeySequence::StandardKey editing : {QKeySequence::Copy, QKeySequence::SelectAll}) {
            if (key->matches(editing)) {
                event->accept();
                return true;
            }
        }
    }
    return QWidget::event(event);
}

void PageProcessView::paintEvent(QPaintEvent*)
{
    // A paint is where a scroll shows: the part drawn follows what is seen.
    if (visiblePartOnly_)
        sendDrawnPart();
    if (frame_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, frameTop_), frame_);
}

void PageProcessView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sendDrawnPart();
}

void PageProcessView::sendMouse(QMouseEvent* event)
{
    if (frameTop_ == 0) {
        post(ToPages::input, encodeInput(event));
    } else {
        // At its place in the page's window, which begins at the frame's top.
        const QPointF at = event->position() - QPointF(0, frameTop_);
        const QMouseEvent moved(event->type(), at, at, event->globalPosition(), event->button(), event->buttons(),
                                event->modifiers());
        post(ToPages::input, encodeInput(&moved));
    }
    event->accept();
}

void PageProcessView::mousePressEvent(QMouseEvent* event) { sendMouse(event); }
void PageProcessView::mouseReleaseEvent(QMouseEvent* event) { sendMouse(event); }
void PageProcessView::mouseDoubleClickEvent(QMouseEvent* event) { sendMouse(event); }
void PageProcessView::mouseMoveEvent(QMouseEvent* event) { sendMouse(event); }

void PageProcessView::wheelEvent(QWheelEvent* event)
{
    // Accepted here; what the page does not scroll comes back (takeUnhandledInput).
    if (!hasPage_) {
        event->ignore();
        return;
    }
    if (frameTop_ == 0) {
        post(ToPages::input, encodeInput(event));
    } else {
        const QWheelEvent moved(event->position() - QPointF(0, frameTop_), event->globalPosition(), event->pixelDelta(),
                                event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted());
        post(ToPages::input, encodeInput(&moved));
    }
    event->accept();
}

void PageProcessView::sendKey(QKeyEvent* event)
{
    // The pages have no use for Escape (no fields, no full screen): it stays with the program,
    // where it closes the popover.
    if (!hasPage_ || event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    post(ToPages::input, encodeInput(event));
    event->accept();
}

void PageProcessView::keyPressEvent(QKeyEvent* event) { sendKey(event); }
void PageProcessView::keyReleaseEvent(QKeyEvent* event) { sendKey(event); }

void PageProcessView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    post(ToPages::input, encodeInput(event));
}
