#pragma once

#include "rendering/LocalWebView.h"
#include "rendering/PageHostProtocol.h"

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QElapsedTimer>
#include <QTimer>

#include <map>

class QProcess;
class PageProcessView;

// The program's side of the page process ("orbiquell-pages"), where the web engine runs and
// every page lives. It is started with the first page and told to end a few seconds after the
// last page went, so that between pages the program holds neither the engine's libraries nor
// its heap. The two talk over a socket pair made for the purpose (see PageHostProtocol). A
// page process that ends unexpectedly ends every page's render process as far as the views
// know; they load their pages again in a new one. A page process that keeps ending before its
// first page loaded is started again after a growing pause, or at once when a page is asked for.
// Main thread only.
class PageProcessConnection : public QObject {
    Q_OBJECT
public:
    // How long the page process outlives its last page: a page made again at once (a view
    // replaced by another) finds it running.
    static constexpr int idleEndDelayMs = 5000;
    // Page processes in a row that may end before their first page loaded and are started again
    // at once; after that the pause before the next start doubles from a second up to a minute.
    static constexpr int quickStarts = 3;
    static constexpr int longestRetryDelayMs = 60000;
    // A page asked for during that pause starts one at once, but no more often than this.
    static constexpr int askedStartIntervalMs = 1000;

    // How a page process is started: `whenDue` keeps the pause after failed starts, `asked` (a
    // page a user asks for) does not.
    enum class Start { whenDue, asked };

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
    // Whether the page process runs, starting it if need be; false when it cannot start now (the
    // views waiting for their pages get them once it runs).
    bool ensureRunning(Start start = Start::asked);
    // The pause before the next start, after `failedStarts` failed starts in a row.
    static int retryDelayMs(int failedStarts);
    bool isRunning() const { return socket_ != nullptr; }
    // Page processes in a row that ended before their first page loaded.
    int failedStarts() const { return failedStarts_; }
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
    void startFailed();
    void restoreLostPages();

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
    // Page processes in a row that ended on their own before a page loaded.
    int failedStarts_ = 0;
    bool loadedSinceStart_ = false;
    QElapsedTimer lastStart_;
    QTimer idleEnd_;
    QTimer retry_;
};

template <typename... Fields>
void PageProcessConnection::post(quint8 kind, const Fields&... fields)
{
    if (socket_)
        PageHostProtocol::send(socket_, kind, fields...);
}
