/*
 * Runs the page process that the views share and carries messages between them. A view registers
 * with attach, calls ensureRunning before it posts, and leaves with detach. ensureRunning makes a
 * socket pair, starts the program with one end and reads the other through readMessages, which
 * routes frames, answers and events by id to views and script callbacks. An end that was not asked
 * for goes through processEnded, which tells the views and sets up the next start, while
 * endProcess lets the process go without telling them. Messages for a view that has gone find no
 * id and are dropped.
 */
#include "rendering/PageProcessConnection.h"

#include "platform/AppInfo.h"
#include "platform/DebugLog.h"
#include "rendering/PageProcessView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PageHostProtocol;

namespace {

// QPointer clears this when the application object deletes the connection, so no dangling pointer
// is left here.
QPointer<PageProcessConnection> sharedConnection;

}  // namespace

// Beside the program in the build, in <prefix>/lib/orbiquell when installed, else where this
// build put it (programs run from elsewhere in the build tree: the tests).
QString PageProcessConnection::programPath()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates{appDir + QStringLiteral("/" ORBIQUELL_PAGES_PROGRAM),
                           appDir + QStringLiteral("/../lib/orbiquell/" ORBIQUELL_PAGES_PROGRAM)};
    if (AppInfo::runsFromBuildTree())
        candidates.append(QStringLiteral(ORBIQUELL_PAGES_BUILD_PATH));
    for (const QString& candidate : candidates) {
        // With the program in /usr/bin the second candidate cleans up to a path in
        // /usr/lib/orbiquell. A directory of that name or a file without execute permission is
        // passed over.
        const QFileInfo info(QDir::cleanPath(candidate));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

PageProcessConnection* PageProcessConnection::shared()
{
    if (!sharedConnection) {
        // While the program is missing no connection is kept, so each call looks for it again;
        // only the log line is limited to one.
        static bool missingLogged = false;
        if (!QCoreApplication::instance())
            return nullptr;
        const QString program = programPath();
        if (program.isEmpty()) {
            if (!missingLogged)
                debugLog(QStringLiteral("LocalWebView: no page process program, so pages stay empty"));
            missingLogged = true;
            return nullptr;
        }
        // Ends with the application object, before the views it may outlive are gone.
        sharedConnection = new PageProcessConnection(program, QCoreApplication::instance());
    }
    return sharedConnection;
}

qint64 PageProcessConnection::processId()
{
    // Reads the pointer itself, since shared() could make a connection just to answer 0.
    return sharedConnection && sharedConnection->process_ ? sharedConnection->process_->processId() : 0;
}

PageProcessConnection::PageProcessConnection(const QString& program, QObject* parent) : QObject(parent), program_(program)
{
    idleEnd_.setSingleShot(true);
    idleEnd_.setInterval(idleEndDelayMs);
    connect(&idleEnd_, &QTimer::timeout, this, [this] {
        if (views_.empty())
            endProcess();
    });
    // The retry starts no process itself: it asks the views, and one that still wants its page
    // gets the process started through ensureRunning. The delay is given at each start of the
    // timer.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PageProcessConnection::restoreLostPages);
}

int PageProcessConnection::retryDelayMs(int failedStarts)
{
    if (failedStarts < quickStarts)
        return 0;
    // With quickStarts at 3, two failures give 0, three give 1000 ms, five give 4000 and eight
    // give 32000; nine would give 64000 and are cut to 60000. The limit of 6 keeps the shift from
    // overflowing in a long run of failures.
    const int doublings = std::min(failedStarts - quickStarts, 6);
    return std::min(1000 << doublings, longestRetryDelayMs);
}

PageProcessConnection::~PageProcessConnection()
{
    // A view with id 0 skips detach in its destructor and makes no page, so views that outlive the
    // connection do not call back into it.
    for (auto& [id, view] : views_)
        view->id_ = 0;
    views_.clear();
    endProcess();
}

quint32 PageProcessConnection::attach(PageProcessView* view)
{
    idleEnd_.stop();
    const quint32 id = nextView_++;
    views_[id] = view;
    return id;
}

void PageProcessConnection::detach(quint32 id)
{
    views_.erase(id);
    // Callbacks of a view that goes are dropped without being called, as they may refer to things
    // that went with it.
    for (auto it = answers_.begin(); it != answers_.end();)
        it = it->second.view == id ? answers_.erase(it) : std::next(it);
    post(static_cast<quint8>(ToPages::destroy), id);
    if (views_.empty() && socket_)
        idleEnd_.start();
}

quint64 PageProcessConnection::expectAnswer(quint32 view, LocalWebView::ScriptResult result)
{
    // Requests count from 1, because runJavaScript sends 0 for a script whose result nobody wants.
    const quint64 request = nextRequest_++;
    answers_[request] = Pending{view, std::move(result)};
    return request;
}

// True means our end of the socket is set up, not that the program has come up: messages posted
// before that wait in the socket.
bool PageProcessConnection::ensureRunning(Start start)
{
    idleEnd_.stop();
    if (socket_)
        return true;
    if (failedStarts_ >= quickStarts) {
        if (start == Start::whenDue && retry_.isActive())
            return false;
        // Asked for 300 ms after the last start, the page waits 700 ms more. A retry due later
        // than that is brought forward, an earlier one is left alone.
        if (start == Start::asked && lastStart_.isValid() && lastStart_.elapsed() < askedStartIntervalMs) {
            const int wait = askedStartIntervalMs - int(lastStart_.elapsed());
            if (!retry_.isActive() || retry_.remainingTime() > wait)
                retry_.start(wait);
            return false;
        }
    }
    retry_.stop();
    lastStart_.start();
    int fds[2];
    // Close-on-exec matters for our end: a copy of it in the page process would keep the stream
    // open there after endProcess closes ours, and the process would not notice.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        debugLog(QStringLiteral("LocalWebView: no socket pair for the page process"));
        startFailed();
        return false;
    }
    const int ours = fds[0];
    const int theirs = fds[1];
    process_ = new QProcess(this);
    // The page process's end stays open across exec; every other descriptor of ours is closed
    // on exec as before.
    process_->setChildProcessModifier([theirs] { ::fcntl(theirs, F_SETFD, 0); });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // It draws in memory: no display connection, and the program's scale.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"})
        environment.remove(QString::fromLatin1(name));
    // Read once per start, so a running page process keeps its scale when the program's changes.
    const qreal scale = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->setProgram(program_);
    // The bare descriptor number works as an argument because the child inherits the descriptor
    // under the same number.
    process_->setArguments({QString::fromLatin1(socketOption), QString::number(theirs), QString::fromLatin1(resourcesOption),
                            QDir(AppInfo::resourceDir()).absolutePath()});
    QProcess* process = process_;
    // After endProcess this process is no longer process_, and a newer one may be; then only the
    // object is deleted and the views hear nothing.
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == process_)
            processEnded();
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && process == process_) {
            // If this comes from within start(), socket_ is still null, so processEnded returns
            // early and startFailed below does the counting. If it comes later, processEnded
            // counts. Either way a first failure goes from 2 to 3 and brings a pause of 1000 ms.
            debugLog(QStringLiteral("LocalWebView: the page process did not start: ") + process->errorString());
            // A program that cannot be run at all is not tried again at once.
            failedStarts_ = std::max(failedStarts_, quickStarts - 1);
            processEnded();
            process->deleteLater();
        }
    });
    // Our copy of the child's end is closed only after the start, since the child needs it open
    // when it is forked.
    process_->start();
    ::close(theirs);
    if (process_ != process) {
        // It could not be run at all (reported above).
        ::close(ours);
        startFailed();
        return false;
    }
    socket_ = new QLocalSocket(this);
    if (!socket_->setSocketDescriptor(ours)) {
        ::close(ours);
        debugLog(QStringLiteral("LocalWebView: no connection to the page process"));
        // Clears process_ first, so the later finished signal does not count this failure a second
        // time.
        endProcess();
        startFailed();
        return false;
    }
    connect(socket_, &QLocalSocket::readyRead, this, &PageProcessConnection::readMessages);
    loadedSinceStart_ = false;
    // Pages lost with an earlier page process come back in this one.
    QTimer::singleShot(0, this, &PageProcessConnection::restoreLostPages);
    return true;
}

void PageProcessConnection::startFailed()
{
    ++failedStarts_;
    // The first two failures have no delay of their own, so the minimum makes them wait 1000 ms; a
    // fourth waits 2000.
    retry_.start(std::max(retryDelayMs(failedStarts_), askedStartIntervalMs));
}

void PageProcessConnection::restoreLostPages()
{
    // A copy, because restoring a page can add or remove views; the count check skips those that
    // went meanwhile.
    const std::map<quint32, PageProcessView*> views = views_;
    for (const auto& [id, view] : views)
        if (views_.count(id))
            view->restorePage();
}

void PageProcessConnection::endProcess()
{
    idleEnd_.stop();
    QProcess* process = process_;
    process_ = nullptr;
    if (socket_) {
        // The page process ends when its end of the socket closes.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // The finished handler stays connected and deletes the object. The timer is bound to the
    // process, so the kill lapses if it ends sooner.
    if (!QCoreApplication::closingDown() && parent()) {
        // Given a moment to end its render processes; then it is ended.
        QTimer::singleShot(5000, process, [process] { process->kill(); });
        return;
    }
    // The program is ending.
    process->disconnect(this);
    // Blocks for up to three seconds, then kills and waits one more. The handler was disconnected
    // because the object is deleted directly below.
    if (!process->waitForFinished(3000))
        process->kill();
    process->waitForFinished(1000);
    delete process;
}

void PageProcessConnection::processEnded()
{
    const bool wasRunning = socket_ != nullptr;
    if (socket_) {
        socket_->disconnect(this);
        socket_->deleteLater();
        socket_ = nullptr;
    }
    process_ = nullptr;
    if (!wasRunning)
        return;
    debugLog(QStringLiteral("LocalWebView: the page process ended"));
    if (!loadedSinceStart_)
        ++failedStarts_;
    // Scripts still running get no answer but an empty one, as the engine gives when a page ends.
    std::map<quint64, Pending> answers;
    // Taken out before any callback runs, since a callback may ask for new scripts or delete a
    // view, and both change answers_.
    answers.swap(answers_);
    for (auto& [request, pending] : answers)
        if (views_.count(pending.view) && pending.result)
            pending.result(QVariant());
    const std::map<quint32, PageProcessView*> views = views_;
    for (const auto& [id, view] : views)
        if (views_.count(id))
            view->pageProcessLost();
    // The pages come back in a new page process: at once after a page process that worked, after
    // a pause once starts keep failing.
    if (failedStarts_ >= quickStarts)
        retry_.start(retryDelayMs(failedStarts_));
    else
        QTimer::singleShot(0, this, &PageProcessConnection::restoreLostPages);
}

void PageProcessConnection::readMessages()
{
    // A handler may end the connection (a view deleted in a callback is fine: it is looked up
    // for every message).
    QPointer<QLocalSocket> socket = socket_;
    receive(socket_, [this, socket](QDataStream& in, quint8 kind) {
        if (!socket || socket != socket_)
            return;
        const auto message = static_cast<FromPages>(kind);
        if (message == FromPages::log) {
            QString line;
            in >> line;
            debugLog(line);
            return;
        }
        if (message == FromPages::answer) {
            quint64 request = 0;
            QVariant value;
            in >> request >> value;
            const auto found = answers_.find(request);
            if (found == answers_.end())
                return;
            LocalWebView::ScriptResult result = std::move(found->second.result);
            // Erased before the call, so a callback that changes answers_ cannot invalidate the
            // entry in use.
            answers_.erase(found);
            if (result)
                result(value);
            return;
        }
        if (message == FromPages::clipboard) {
            QString text, html;
            in >> text >> html;
            // The page process has no display connection, so what a page copies is put on the
            // clipboard here. The clipboard takes ownership of the data.
            auto* data = new QMimeData;
            data->setText(text);
            if (!html.isEmpty())
                data->setHtml(html);
            QGuiApplication::clipboard()->setMimeData(data);
            return;
        }
        // The kinds below begin with a view id; the three above do not and must be handled before
        // this read.
        quint32 id = 0;
        in >> id;
        const auto found = views_.find(id);
        if (found == views_.end())
            return;
        PageProcessView* view = found->second;
        switch (message) {
        case FromPages::frame:
            view->takeFrame(in);
            // Sent even when takeFrame turns the frame down for its sizes.
            post(static_cast<quint8>(ToPages::frameTaken), id);
            break;
        case FromPages::loadFinished: {
            bool ok = false;
            in >> ok;
            // A failed load counts too: what matters is that the process lived long enough to
            // report one.
            loadedSinceStart_ = true;
            failedStarts_ = 0;
            view->takeLoadFinished(ok);
            break;
        }
        case FromPages::renderProcess: {
            qint64 pid = 0;
            in >> pid;
            view->takeRenderProcess(pid);
            break;
        }
        case FromPages::renderProcessLost:
            // Only the render process went: the connection stays up and the view times its own
            // reload.
            view->takeRenderProcessLost();
            break;
        case FromPages::bridgeCall: {
            QString method;
            QVariantList arguments;
            in >> method >> arguments;
            view->takeBridgeCall(method, arguments);
            break;
        }
        case FromPages::cursor: {
            qint32 shape = 0;
            in >> shape;
            view->setCursor(static_cast<Qt::CursorShape>(shape));
            break;
        }
        case FromPages::unhandledInput:
            view->takeUnhandledInput(in);
            break;
        default:
            break;
        }
    });
}
