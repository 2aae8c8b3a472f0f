#pragma once

#include "rendering/LocalWebView.h"
#include "rendering/PageHostProtocol.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>

class QProcess;
class PageProcessView;

// The program's side of the page process ("orbiquell-pages"), where the web engine runs and
// every page lives. It is started with the first page and told to end a few seconds after the
// last page went, so that between pages the program holds neither the engine's libraries nor
// its heap. The two talk over a socket pair made for the purpose (see PageHostProtocol). A
// page process that ends unexpectedly ends every page's render process as far as the views
// know; the next load starts a new one. Main thread only.
class PageProcessConnection : public QObject {
    Q_OBJECT
public:
    // How long the page process outlives its last page: a page made again at once (a view
    // replaced by another) finds it running.
    static constexpr int idleEndDelayMs = 5000;

    // The connection, made on first use; null before the application object or without the
    // page process's program.
    static PageProcessConnection* shared();
    // The page process's id, 0 when none runs.
    static qint64 processId();
    // The page process's program, empty when there is none to start.
    static QString programPath();

    ~PageProcessConnection() override;

    // A new view's id.
    quint32 attach(PageProcessView* view);
    void detach(quint32 id);
    // Whether the page process runs, starting it if need be; false when it cannot start.
    bool ensureRunning();
    bool isRunning() const { return socket_ != nullptr; }
    // Sends one message of `kind` to the page process, when it runs.
    template <typename... Fields>
    void post(quint8 kind, const Fields&... fields);
    // A request id whose answer goes to `result`, while the view lives.
    quint64 expectAnswer(quint32 view, LocalWebView::ScriptResult result);

private:
    explicit PageProcessConnection(const QString& program, QObject* parent);
    void readMessages();
    void processEnded();
    void endProcess();

    QString program_;
    QProcess* process_ = nullptr;
    QLocalSocket* socket_ = nullptr;
    std::map<quint32, PageProcessView*> views_;
    struct Pending {
        quint32 view;
        LocalWebView::ScriptResult result;
    };
    std::map<quint64, Pending> answers_;
    quint32 nextView_ = 1;
    quint64 nextRequest_ = 1;
    // Page processes in a row that ended on their own before a page loaded: after a few the
    // program stops starting them.
    int failedStarts_ = 0;
    bool loadedSinceStart_ = false;
    QTimer idleEnd_;
};

template <typename... Fields>
void PageProcessConnection::post(quint8 kind, const Fields&... fields)
{
    if (socket_)
        PageHostProtocol::send(socket_, kind, fields...);
}
