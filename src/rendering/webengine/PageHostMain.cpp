// The page process: home of the web engine and of every page the program shows. The program
// starts it with the first page and ends it once no page is left, so the engine's libraries and
// heap leave the program's memory with the last page. Pages live here as windows of Qt's
// offscreen platform, drawn in software; their frames go to the program, which shows them and
// sends back what the user does over them.
#include "rendering/PageHostProtocol.h"
#include "rendering/webengine/LocalWebEngineView.h"

#include <QApplication>
#include <QClipboard>
#include <QLocalSocket>
#include <QMimeData>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

using namespace PageHostProtocol;

namespace {

// The page's "bridge" object: each call of one of its methods comes here and goes on to the
// program, which makes it on the real object.
class BridgeRelay : public QObject {
    Q_OBJECT
public:
    BridgeRelay(QLocalSocket* socket, quint32 view, QObject* parent) : QObject(parent), socket_(socket), view_(view) {}
    Q_INVOKABLE void call(const QString& method, const QVariantList& arguments)
    {
        send(socket_, FromPages::bridgeCall, view_, method, arguments);
    }

private:
    QLocalSocket* socket_;
    quint32 view_;
};

// A page's window: the view fills it. What the page leaves unhandled reaches the view's parent,
// as in any program; here that goes back to the program, to the parent of its view.
class PageWindow : public QWidget {
public:
    PageWindow(QLocalSocket* socket, quint32 id) : socket_(socket), id_(id)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowFlag(Qt::FramelessWindowHint);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { giveBack(event); }
    void keyPressEvent(QKeyEvent* event) override { giveBack(event); }
    void keyReleaseEvent(QKeyEvent* event) override { giveBack(event); }

private:
    void giveBack(QEvent* event)
    {
        send(socket_, FromPages::unhandledInput, id_, encodeInput(event));
        event->accept();
    }

    QLocalSocket* socket_;
    quint32 id_;
};

class PageProcess : public QObject {
public:
    PageProcess(qintptr socketFd, const QString& resourceRoot)
    {
        rules_.resourceRoot = resourceRoot;
        rules_.log = [this](const QString& line) { send(&socket_, FromPages::log, line); };
        if (!socket_.setSocketDescriptor(socketFd)) {
            std::fprintf(stderr, "orbiquell-pages: no connection to the program\n");
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
            return;
        }
        connect(&socket_, &QLocalSocket::readyRead, this, &PageProcess::readMessages);
        // The program ended or let the pages go.
        connect(&socket_, &QLocalSocket::disconnected, qApp, &QCoreApplication::quit);
        flush_.setSingleShot(true);
        flush_.setInterval(0);
        connect(&flush_, &QTimer::timeout, this, &PageProcess::sendFrames);
        qApp->installEventFilter(this);
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
            // What a page copied goes to the desktop's clipboard through the program.
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            if (data && (data->hasText() || data->hasHtml()))
                send(&socket_, FromPages::clipboard, data->text(), data->html());
        });
        readMessages();
    }

    ~PageProcess() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Paint || grabbing_) && type != QEvent::CursorChange)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        const auto found = byWindow_.find(widget->window());
        if (found == byWindow_.end())
            return false;
        Hosted& hosted = views_.at(found->second);
        if (type == QEvent::Paint) {
            hosted.dirty = true;
            flush_.start();
        } else if (widget->cursor().shape() != hosted.cursor) {
            hosted.cursor = widget->cursor().shape();
            send(&socket_, FromPages::cursor, found->second, static_cast<qint32>(hosted.cursor));
        }
        return false;
    }

private:
    struct Hosted {
        std::unique_ptr<PageWindow> window;
        LocalWebEngineView* view = nullptr;
        bool dirty = false;
        bool frameInFlight = false;
        // Only a part of a tall view is drawn: the page is scrolled so that this line of it
        // stands at the window's top.
        bool partDrawn = false;
        int drawnTop = 0;
        Qt::CursorShape cursor = Qt::ArrowCursor;
    };

    void readMessages()
    {
        receive(&socket_, [this](QDataStream& in, quint8 kind) { handle(in, static_cast<ToPages>(kind)); });
    }

    void handle(QDataStream& in, ToPages kind)
    {
        quint32 id = 0;
        in >> id;
        if (kind == ToPages::create) {
            create(id);
            return;
        }
        const auto found = views_.find(id);
        if (found == views_.end())
            return;  // ended already; the program drops whatever it still gets
        Hosted& hosted = found->second;
        QWidget* window = hosted.window.get();
        LocalWebEngineView* view = hosted.view;
        switch (kind) {
        case ToPages::create:
            break;
        case ToPages::destroy:
            byWindow_.erase(window);
            views_.erase(found);
            break;
        case ToPages::load: {
            QString html;
            QUrl baseUrl;
            in >> html >> baseUrl;
            view->loadHtml(html, baseUrl);
            break;
        }
        case ToPages::run: {
            quint64 request = 0;
            QString script;
            bool wantsAnswer = false;
            in >> request >> script >> wantsAnswer;
            if (!wantsAnswer) {
                view->runJavaScript(script, {});
                break;
            }
            view->runJavaScript(script, [this, request](const QVariant& value) { send(&socket_, FromPages::answer, request, value); });
            break;
        }
        case ToPages::exposeBridge: {
            QStringList methods;
            in >> methods;
            view->localPage()->exposeBridge(new BridgeRelay(&socket_, id, view), methods);
            break;
        }
        case ToPages::resize: {
            qint32 width = 0, height = 0;
            in >> width >> height;
            window->resize(qMax(1, width), qMax(1, height));
            break;
        }
        case ToPages::setVisible: {
            bool visible = false;
            in >> visible;
            window->setVisible(visible);
            if (visible) {
                hosted.dirty = true;
                flush_.start();
            }
            break;
        }
        case ToPages::setFocus: {
            bool focused = false;
            in >> focused;
            if (focused) {
                window->activateWindow();
                view->setFocus(Qt::OtherFocusReason);
            } else {
                view->clearFocus();
            }
            break;
        }
        case ToPages::input: {
            QByteArray bytes;
            in >> bytes;
            deliverInput(hosted.window.get(), bytes);
            break;
        }
        case ToPages::frameTaken:
            hosted.frameInFlight = false;
            if (hosted.dirty)
                flush_.start();
            break;
        case ToPages::drawnTop: {
            qint32 top = 0;
            in >> top;
            hosted.partDrawn = true;
            hosted.drawnTop = qMax(0, top);
            scrollToDrawnTop(hosted);
            break;
        }
        }
    }

    // The page may not reach that far yet (it grows as it renders): it is scrolled again as it
    // grows.
    static void scrollToDrawnTop(Hosted& hosted)
    {
        if (!hosted.partDrawn || qRound(hosted.view->page()->scrollPosition().y()) == hosted.drawnTop)
            return;
        hosted.view->page()->runJavaScript(
            QStringLiteral("if (window.scrollY !== %1) window.scrollTo(0, %1);").arg(hosted.drawnTop));
    }

    // Where the page's window begins in the program's view.
    static int frameTop(const Hosted& hosted)
    {
        return hosted.partDrawn ? qRound(hosted.view->page()->scrollPosition().y()) : 0;
    }

    // A frame of a part drawn waits while the page scrolls to it, unless the page is too short
    // to get there yet.
    static bool scrolledIntoPlace(const Hosted& hosted)
    {
        if (!hosted.partDrawn)
            return true;
        QWebEnginePage* page = hosted.view->page();
        const int furthest = qMax(0, qRound(page->contentsSize().height()) - hosted.window->height());
        return qRound(page->scrollPosition().y()) == qMin(hosted.drawnTop, furthest);
    }

    void create(quint32 id)
    {
        if (views_.count(id))
            return;
        Hosted hosted;
        hosted.window = std::make_unique<PageWindow>(&socket_, id);
        auto* layout = new QVBoxLayout(hosted.window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        hosted.view = new LocalWebEngineView(rules_);
        LocalWebEngineView* view = hosted.view;
        layout->addWidget(view);
        view->onLoadFinished = [this, id, view](bool ok) {
            send(&socket_, FromPages::renderProcess, id, view->page()->renderProcessPid());
            send(&socket_, FromPages::loadFinished, id, ok);
        };
        view->onRenderProcessLost = [this, id] { send(&socket_, FromPages::renderProcessLost, id); };
        connect(view->page(), &QWebEnginePage::renderProcessPidChanged, this,
                [this, id](qint64 pid) { send(&socket_, FromPages::renderProcess, id, pid); });
        // A page drawn in part keeps its place as it grows, and its frames wait for the scroll.
        connect(view->page(), &QWebEnginePage::contentsSizeChanged, this, [this, id] {
            if (const auto found = views_.find(id); found != views_.end())
                scrollToDrawnTop(found->second);
        });
        connect(view->page(), &QWebEnginePage::scrollPositionChanged, this, [this, id] {
            if (const auto found = views_.find(id); found != views_.end() && found->second.partDrawn) {
                found->second.dirty = true;
                flush_.start();
            }
        });
        byWindow_[hosted.window.get()] = id;
        views_.emplace(id, std::move(hosted));
    }

    // Replays a user's input over the program's view on this page's window, which hands it to
    // the widget under the pointer or with the focus as it would a desktop's event.
    void deliverInput(QWidget* window, const QByteArray& bytes)
    {
        QWindow* handle = window->windowHandle();
        const std::unique_ptr<QEvent> event = decodeInput(bytes, window->mapToGlobal(QPointF(0, 0)));
        if (!handle || !event)
            return;
        if (event->type() == QEvent::KeyPress) {
            // As with the desktop's events, the focused widget may claim a key before shortcuts
            // see it (the engine takes its editing keys this way).
            const auto* key = static_cast<const QKeyEvent*>(event.get());
            QKeyEvent override(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->nativeScanCode(),
                               key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat());
            if (QObject* focus = handle->focusObject())
                QCoreApplication::sendEvent(focus, &override);
        }
        QCoreApplication::sendEvent(handle, event.get());
    }

    // One frame of every page that drew since its last one, unless the program is still
    // painting that one.
    void sendFrames()
    {
        for (auto& [id, hosted] : views_) {
            if (!hosted.dirty || hosted.frameInFlight || !hosted.window->isVisible() || !scrolledIntoPlace(hosted))
                continue;
            grabbing_ = true;
            const QPixmap shot = hosted.window->grab();
            grabbing_ = false;
            const QImage image = shot.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Written from the image's own rows.
            const QByteArray pixels = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
            send(&socket_, FromPages::frame, id, static_cast<qint32>(image.width()), static_cast<qint32>(image.height()),
                 static_cast<qint32>(image.bytesPerLine()), shot.devicePixelRatio(), static_cast<qint32>(frameTop(hosted)), pixels);
            hosted.dirty = false;
            hosted.frameInFlight = true;
        }
    }

    QLocalSocket socket_;
    PageRules rules_;
    std::map<quint32, Hosted> views_;
    std::map<const QWidget*, quint32> byWindow_;
    QTimer flush_;
    bool grabbing_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    qintptr socketFd = -1;
    QString resourceRoot;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], socketOption) == 0)
            socketFd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], resourcesOption) == 0)
            resourceRoot = QString::fromLocal8Bit(argv[++i]);
    }
    if (socketFd < 0 || resourceRoot.isEmpty()) {
        std::fprintf(stderr, "orbiquell-pages is started by Orbiquell; it serves its pages.\n");
        return 2;
    }
    // No display: pages are drawn in memory, and in software (no graphics driver loaded).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    PageProcess pages(socketFd, resourceRoot);
    return app.exec();
}

#include "PageHostMain.moc"
