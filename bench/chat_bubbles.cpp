// The chat's replies as the app shows them: the real chat screen (650 x 450) on a private home, its
// web pages in the page process, replies streamed by a loopback web API. Run on an X server
// (xvfb-run) with QTWEBENGINE_DISABLE_SANDBOX=1 and QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu.
//
// BM_StoredChatOpened: a stored chat of six replies with math, opened from the chat history after
// it showed for a second, as its click does: time until every reply on screen is typeset, the
// processes and memory of the whole chat, and the same after the screen went away (polled up to a
// minute). The anonymous share of the PSS does not depend on what else runs on the machine (the
// libraries' share does). Anchor, in the same run: the six replies in one page, as a browser shows
// a whole transcript in one render process.
//
// BM_LongReplyStreamed: a 100 KB reply with math and code streamed at 50 pieces a second into a
// chat screen open for a second: the longest main-thread stall; how far the shown text falls
// behind the received text (for each piece, from its arrival until a frame of the page showed
// that much, the part in the page's window typeset: median and worst); the first piece until the
// page showed it and until the program painted that frame; after the reply ended, the time until
// all of it was shown and until all of it was typeset. Anchor, in the same run: the whole reply
// rendered at once in a fresh page (shown, and all typeset).
//
// BM_PlainReplyStreamedFast: a reply without math, short lines in pieces of about 1 KB, sent by
// the loopback web API as fast as the app reads, until the app cuts it at its bound of 4 Mi
// characters: the longest main-thread stall while the reply was under 256 Ki, 1 Mi and 4 Mi
// characters; how long a call queued to the main thread (as a quit request is) waited when the
// reply passed 1 Mi and 3 Mi; the time from sending until the error card showed (capped at a
// minute, with the length reached by then).
//
// BM_PagePieceCost/<KB>/<stray>: a math reply of that many KB in a page, then pieces of 200
// characters one at a time, each waited for: the time from a piece until the page showed it
// typeset (median and worst of 20). With stray = 1 the reply holds one `\[` in inline code
// near its start.
//
// BM_NativePieceCost/<KB>: a reply without math of that many KB in the native view, then pieces
// of 200 characters at 50 a second: the longest main-thread stall, and from the last piece until
// the view showed it.
#include "FakeAuthClient.h"
#include "FakeHttpServer.h"
#include "PrivateHome.h"
#include "ProcessMemory.h"
#include "app/AppViewModel.h"
#include "app/ChatHistoryItem.h"
#include "chat/AssistantMarkdownMathView.h"
#include "chat/ChatBubble.h"
#include "chat/ChatController.h"
#include "chat/ChatHistoryView.h"
#include "chat/ChatView.h"
#include "chat/MarkdownReplyView.h"
#include "chat/MarkdownTextView.h"
#include "chat/MessageRow.h"
#include "platform/Paths.h"
#include "rendering/LatexRendererView.h"
#include "rendering/LocalWebView.h"
#include "services/ModelConfigService.h"
#include "services/ModelService.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kMathReplies = 6;
constexpr int kPieceCharacters = 200;
constexpr int kPiecesPerSecond = 50;
// How long the chat history shows before the click: the time to find the chat's row in it.
constexpr int kHistoryShownMs = 1000;

const char* const kTypesetScript =
    "window.orbiquellMathJaxReady === true && !orbiquellLoopRunning && !orbiquellTextIsNew && "
    "document.querySelectorAll('#content mjx-container').length > 0";

QString mathReply(int i)
{
    const QString replies[] = {
        QStringLiteral("The area of a circle is $A = \\pi r^2$, and its circumference $C = 2\\pi r$.\n\n"
                       "$$\\int_0^{2\\pi}\\int_0^r \\rho\\,d\\rho\\,d\\theta = \\pi r^2$$\n\nSo the area grows with the square."),
        QStringLiteral("| $n$ | $n^2$ | $2^n$ |\n|---|---|---|\n| 1 | 1 | 2 |\n| 2 | 4 | 4 |\n| 3 | 9 | 8 |\n\n"
                       "The table grows as \\[\\lim_{n\\to\\infty} \\frac{n^2}{2^n} = 0.\\]"),
        QStringLiteral("Solve the system\n\n\\begin{align} x + y &= 3 \\\\ x - y &= 1 \\end{align}\n\n"
                       "so $x = 2$ and $y = 1$. The matrix form is "
                       "$$\\begin{pmatrix}1 & 1\\\\ 1 & -1\\end{pmatrix}\\begin{pmatrix}x\\\\y\\end{pmatrix} = "
                       "\\begin{pmatrix}3\\\\1\\end{pmatrix}$$"),
    };
    return replies[i % 3] + QStringLiteral("\n\n- point one with $a_%1$\n- point two with `code`").arg(i);
}

// The reply a long answer streams: sections of prose with inline and display math, lists and code.
QString longReply(qsizetype characters = 100 * 1024)
{
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("### Step %1\n\nWe now bound the term $a_{%1} = \\frac{%1}{n^2 + %1}$ from above, "
                               "using that the sum is monotone:\n\n$$\\sum_{k=1}^{n} \\frac{k}{n^2+k} \\le "
                               "\\frac{n(n+1)}{2n^2} \\quad (%1)$$\n\n- the first case holds for $n > %1$\n"
                               "- the second needs `n % 2 == 0`\n\n```python\ndef bound_%1(n):\n    return sum(k / (n * n + k) "
                               "for k in range(1, n + 1))\n```\n\n")
                    .arg(i);
    return text;
}

ChatMessage message(const QString& content, bool isUser)
{
    ChatMessage m;
    m.content = content;
    m.isUser = isUser;
    return m;
}

ProcessTreeMemory processTreeMemory() { return ProcessTree::memory(::getpid()); }

void report(benchmark::State& state, const std::string& phase, const ProcessTreeMemory& memory)
{
    state.counters[phase + "_rss_MB"] = memory.rssMb();
    state.counters[phase + "_pss_MB"] = memory.pssMb();
    state.counters[phase + "_pss_anon_MB"] = memory.pssAnonMb();
    state.counters[phase + "_processes"] = memory.processes;
}

// Spins the event loop until `done` holds or `timeoutMs` passed; whether it held.
bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// The loopback web API's model catalogue: one cloud model.
void routeCatalogue(FakeHttpServer& web)
{
    qputenv("ORBIQUELL_WEB_API_BASE", web.baseUrl().toUtf8());
    const QJsonObject model{{"id", "m1"}, {"apiName", "m1-api"}, {"provider", "Provider"}, {"inputPrice", 0.5},
                            {"outputPrice", 1.5}, {"maxTokens", 4096}, {"icon", "sparkles"}, {"iconLabel", "S"},
                            {"displayName", "Model m1"}, {"shortDisplayName", "m1"}, {"description", "A model"},
                            {"relativeCost", "$"}, {"mathCapability", 4}, {"codingCapability", 3}, {"minimumCredits", 1}};
    web.route("GET", "/api/available-models",
              FakeResponse::json(QJsonDocument(QJsonObject{{"models", QJsonArray{model}}, {"count", 1}}).toJson(QJsonDocument::Compact)));
}

// A new chat screen, open for a second, with the catalogue's model chosen; null when the
// catalogue gave no model.
// A chat screen on a new chat, once the loopback catalogue gave it a cloud model; none (and the
// benchmark skipped) otherwise.
std::unique_ptr<ChatView> openChat(AppViewModel& viewModel, benchmark::State& state)
{
    viewModel.newChat();
    auto chat = std::make_unique<ChatView>(&viewModel, [] {});
    chat->show();
    spinUntil([] { return false; }, 1000);
    bool fetched = false;
    ModelConfigService::shared().fetchModels(true, [&fetched](bool) { fetched = true; });
    spinUntil([&] { return fetched; }, 15000);
    ModelService::shared().loadModels();
    if (!ModelService::shared().selectedModel()) {
        state.SkipWithError("no cloud model from the loopback catalogue");
        return nullptr;
    }
    return chat;
}

// One line of the web API's streamed reply: a piece of its text.
QByteArray replyLine(const QString& piece)
{
    return QJsonDocument(QJsonObject{{"content", piece}}).toJson(QJsonDocument::Compact) + "\n";
}

// The loopback web API's answer to a chat message, streamed as lines of JSON.
void routeReply(FakeHttpServer& web, FakeResponse reply)
{
    reply.headers = {{"Content-Type", "application/x-ndjson"}};
    web.route("POST", "/api/chat", reply);
    ModelService::shared().loadModels();
}

// A signed-in user and the loopback web API: its catalogue of one cloud model, and `reply` as its
// answer to every chat message.
struct LoopbackChatPeer {
    explicit LoopbackChatPeer(const FakeResponse& reply)
    {
        routeCatalogue(web);
        routeReply(web, reply);
    }
    FakeHttpServer web;
    std::shared_ptr<FakeAuthClient> auth = FakeAuthClient::install();
};

// The math pages of the rows that lie (partly) in the list's visible area.
QList<QPointer<AssistantMarkdownMathView>> pagesOnScreen(ChatView& chat)
{
    QList<QPointer<AssistantMarkdownMathView>> pages;
    QWidget* viewport = chat.messageList()->viewport();
    for (MessageRow* row : chat.rows()) {
        auto* page = qobject_cast<AssistantMarkdownMathView*>(row->bubble()->contentView());
        if (!page)
            continue;
        const QRect inViewport(page->mapTo(viewport, QPoint(0, 0)), page->size());
        if (inViewport.intersects(viewport->rect()))
            pages.append(page);
    }
    return pages;
}

// Memory polled each second for up to a minute; done once it held within 1 MB for ten seconds.
ProcessTreeMemory settledMemory(double* settledSeconds)
{
    QElapsedTimer since;
    since.start();
    ProcessTreeMemory now = processTreeMemory();
    ProcessTreeMemory steadyFrom = now;
    qint64 steadySinceMs = 0;
    while (since.elapsed() < 60000) {
        spinUntil([] { return false; }, 1000);
        now = processTreeMemory();
        if (now.processes != steadyFrom.processes || std::abs(now.rssKb - steadyFrom.rssKb) > 1024) {
            steadyFrom = now;
            steadySinceMs = since.elapsed();
        } else if (since.elapsed() - steadySinceMs >= 10000) {
            break;
        }
    }
    *settledSeconds = double(steadySinceMs) / 1000;
    return now;
}

// Which pages have typeset their text, each asked again on every poll until it has. Answers may
// come after the watch went: they write to state they share with it.
class TypesetWatch {
public:
    bool isTypeset(AssistantMarkdownMathView* page)
    {
        if (!page || done_->value(page))
            return page != nullptr;
        if (page->isPageLoaded() && page->webView())
            page->webView()->runJavaScript(QString::fromLatin1(kTypesetScript), [done = done_, page](const QVariant& value) {
                if (value.toBool())
                    (*done)[page] = true;
            });
        return false;
    }
    // Whether every page on the chat's screen now has typeset its text (at least one shows). The
    // rows grow as their pages typeset, which moves the others.
    bool onScreenTypeset(ChatView& chat, int* onScreen)
    {
        const QList<QPointer<AssistantMarkdownMathView>> pages = pagesOnScreen(chat);
        *onScreen = int(pages.size());
        bool all = !pages.isEmpty();
        for (const QPointer<AssistantMarkdownMathView>& page : pages)
            all = isTypeset(page) && all;
        return all;
    }

private:
    std::shared_ptr<QHash<const QObject*, bool>> done_ = std::make_shared<QHash<const QObject*, bool>>();
};

void BM_StoredChatOpened(benchmark::State& state)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < kMathReplies; ++i) {
        messages.append(message(QStringLiteral("Question %1: how does this work?").arg(i), true));
        messages.append(message(mathReply(i), false));
    }
    const ChatHistoryItem stored =
        ChatHistoryItem::fromConversation(QUuid::createUuid(), messages, QDateTime::currentDateTimeUtc());
    if (!stored.write(Paths::chatHistoryDir())) {
        state.SkipWithError("the stored chat could not be written");
        return;
    }
    for (auto _ : state) {
        spinUntil([] { return false; }, 2000);
        const ProcessTreeMemory idle = processTreeMemory();
        AppViewModel viewModel(nullptr);

        // The chat history on screen, as the user finds the chat in it.
        auto* history = new ChatHistoryView(&viewModel);
        history->show();
        if (!spinUntil([&] { return !history->rows().isEmpty(); }, 10000)) {
            state.SkipWithError("the stored chat is not listed");
            return;
        }
        spinUntil([] { return false; }, kHistoryShownMs);

        // The click: the record opened, the chat screen built as the root view builds it, in
        // place of the history.
        const QList<AssistantMarkdownMathView*> waiting = history->findChildren<AssistantMarkdownMathView*>();
        const auto warmPages = std::count_if(waiting.begin(), waiting.end(), [](auto* page) { return page->isPageLoaded(); });
        QElapsedTimer clock;
        clock.start();
        viewModel.loadChat(stored);
        auto chat = std::make_unique<ChatView>(&viewModel, [] {});
        history->hide();
        history->deleteLater();
        chat->show();
        TypesetWatch typeset;
        int onScreen = 0;
        if (!spinUntil([&] { return typeset.onScreenTypeset(*chat, &onScreen); }, 120000)) {
            state.SkipWithError("replies on screen not typeset within two minutes");
            return;
        }
        const double readableMs = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(readableMs / 1000);
        // Every reply typeset (scrolled through), then the whole chat's processes and memory.
        for (int value = 0; value <= chat->messageList()->verticalScrollBar()->maximum(); value += 200) {
            chat->messageList()->verticalScrollBar()->setValue(value);
            int seen = 0;
            spinUntil([&] { return typeset.onScreenTypeset(*chat, &seen); }, 60000);
        }
        spinUntil([] { return false; }, 1000);
        const ProcessTreeMemory shown = processTreeMemory();

        // The popover closed: the screen hidden, then gone as the root view drops it later.
        chat->hide();
        double settledSeconds = 0;
        const ProcessTreeMemory closed = settledMemory(&settledSeconds);
        chat.reset();

        // Anchor: the same replies in one page.
        QString transcript;
        for (const ChatMessage& m : messages)
            transcript += (m.isUser ? QStringLiteral("**You:** ") : QString()) + m.content + QStringLiteral("\n\n");
        clock.restart();
        QScrollArea holder;
        auto* one = new AssistantMarkdownMathView(transcript);
        holder.setWidget(one);
        holder.setWidgetResizable(true);
        holder.resize(650, 450);
        holder.show();
        TypesetWatch anchorTypeset;
        spinUntil([&] { return anchorTypeset.isTypeset(one); }, 120000);
        const double anchorMs = double(clock.nsecsElapsed()) / 1e6;
        spinUntil([] { return false; }, 1000);
        const ProcessTreeMemory anchor = processTreeMemory();

        state.counters["replies_on_screen"] = double(onScreen);
        state.counters["history_shown_ms"] = kHistoryShownMs;
        state.counters["loaded_pages_at_click"] = double(warmPages);
        state.counters["readable_ms"] = readableMs;
        state.counters["closed_settled_s"] = settledSeconds;
        state.counters["anchor_one_page_typeset_ms"] = anchorMs;
        report(state, "idle", idle);
        report(state, "shown", shown);
        report(state, "closed", closed);
        report(state, "anchor_one_page", anchor);
    }
}

// The main thread's longest stall: a 5 ms timer notes how late it runs.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double gap = double(since_.nsecsElapsed()) / 1e6;
            worstMs_ = std::max(worstMs_, gap - 5);
            since_.restart();
        });
    }
    void start()
    {
        worstMs_ = 0;
        since_.start();
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return worstMs_;
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    double worstMs_ = 0;
};

// Records, in the page, each frame in which the typeset text on show grew: when, and how long it
// was (the page's own count of what it shows).
const char* const kRenderLogScript =
    "window.benchShownLog = [];"
    "(function tick() {"
    "  var n = window.orbiquellShownLength || 0, log = window.benchShownLog;"
    "  if (!log.length || log[log.length - 1][1] !== n) log.push([Date.now(), n]);"
    "  requestAnimationFrame(tick);"
    "})();"
    "true";

// When the program painted a widget: each paint event's time since the epoch.
class PaintLog : public QObject {
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    const QList<qint64>& paints() const { return paints_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            paints_.append(QDateTime::currentMSecsSinceEpoch());
        return false;
    }

private:
    QList<qint64> paints_;
};

// The page's log of its shown length, fetched once the reply ended.
QList<QPair<qint64, qsizetype>> fetchShownLog(AssistantMarkdownMathView& page)
{
    QList<QPair<qint64, qsizetype>> log;
    bool have = false;
    page.webView()->runJavaScript(QStringLiteral("window.benchShownLog || []"), [&](const QVariant& value) {
        for (const QVariant& entry : value.toList())
            log.append({entry.toList().value(0).toLongLong(), entry.toList().value(1).toLongLong()});
        have = true;
    });
    spinUntil([&] { return have; }, 10000);
    return log;
}

// Waits until `page` shows `length` characters, the part in its window typeset, and with
// `allTypeset` until it has typeset all of them; how long that took, or -1.
double waitUntilShown(AssistantMarkdownMathView& page, qsizetype length, bool allTypeset, int timeoutMs)
{
    const QString script = QStringLiteral("(window.orbiquellShownLength || 0) >= %1").arg(length)
                           + (allTypeset ? QStringLiteral(" && !orbiquellLoopRunning && !orbiquellTextIsNew") : QString());
    QElapsedTimer clock;
    clock.start();
    auto shown = std::make_shared<bool>(false);
    while (!*shown && clock.elapsed() < timeoutMs) {
        if (page.isPageLoaded() && page.webView()) {
            auto answered = std::make_shared<bool>(false);
            page.webView()->runJavaScript(script, [shown, answered](const QVariant& value) {
                *shown = *shown || value.toBool();
                *answered = true;
            });
            spinUntil([&] { return *answered; }, 10000);
        }
        if (!*shown)
            spinUntil([] { return false; }, 10);
    }
    return *shown ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

void BM_LongReplyStreamed(benchmark::State& state)
{
    const QString reply = longReply();
    FakeResponse stream;
    for (qsizetype at = 0; at < reply.size(); at += kPieceCharacters)
        stream.chunks.append(replyLine(reply.mid(at, kPieceCharacters)));
    stream.chunkDelayMs = 1000 / kPiecesPerSecond;
    const LoopbackChatPeer peer(stream);

    for (auto _ : state) {
        AppViewModel viewModel(nullptr);
        auto chat = openChat(viewModel, state);
        if (!chat)
            return;

        // Host side: when each length of the reply arrived, and when the reply's page was painted.
        // The page starts its log as the first piece reaches it (the rows are synced by then).
        QList<QPair<qint64, qsizetype>> arrived;
        QPointer<AssistantMarkdownMathView> page;
        PaintLog paints;
        QObject::connect(&viewModel, &AppViewModel::chatMessageChanged, chat.get(), [&](qsizetype index) {
            const ChatMessage& m = viewModel.chatMessages().at(index);
            if (!m.isUser)
                arrived.append({QDateTime::currentMSecsSinceEpoch(), m.content.size()});
        });
        bool logging = false;
        auto startLog = [&] {
            if (!page) {
                for (MessageRow* row : chat->rows())
                    if (auto* found = qobject_cast<AssistantMarkdownMathView*>(row->bubble()->contentView()))
                        page = found;
            }
            if (page && !logging && page->isPageLoaded() && page->webView()) {
                logging = true;
                page->webView()->runJavaScript(QString::fromLatin1(kRenderLogScript));
                paints.watch(page->webView()->widget());
            }
        };
        QObject::connect(&viewModel, &AppViewModel::chatMessagesChanged, chat.get(), startLog);
        StallWatch stalls;
        stalls.start();
        chat->controller().setMessageText(QStringLiteral("Bound the sum, step by step."));
        if (!chat->controller().sendMessage()) {
            state.SkipWithError("the message was not sent");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        while (chat->controller().isReceivingMessage() && clock.elapsed() < 180000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            startLog();
        }
        const double worstStallMs = stalls.stop();
        const double streamedMs = double(clock.nsecsElapsed()) / 1e6;
        if (!page || !logging || chat->controller().chatError()) {
            state.SkipWithError(chat->controller().chatError() ? "the reply failed" : "the reply did not stream into a page");
            return;
        }
        const double restShownMs = waitUntilShown(*page, reply.size(), false, 120000);
        const double allTypesetMs = waitUntilShown(*page, reply.size(), true, 120000);
        const QList<QPair<qint64, qsizetype>> shown = fetchShownLog(*page);

        // How far behind the shown text was: for each arrival, until the page showed that much;
        // and the first piece until the program painted the page's frame of it.
        double worstLagMs = -1;
        QList<double> lags;
        for (const auto& [at, length] : arrived) {
            const auto reached = std::find_if(shown.begin(), shown.end(), [&](const auto& entry) { return entry.second >= length; });
            if (reached == shown.end())
                continue;
            lags.append(double(std::max<qint64>(0, reached->first - at)));
            worstLagMs = std::max(worstLagMs, lags.last());
        }
        std::sort(lags.begin(), lags.end());
        double firstShownMs = -1, firstDrawnMs = -1;
        if (!arrived.isEmpty()) {
            const auto firstShown = std::find_if(shown.begin(), shown.end(), [&](const auto& e) { return e.second >= arrived.first().second; });
            if (firstShown != shown.end()) {
                firstShownMs = double(firstShown->first - arrived.first().first);
                const auto drawn = std::find_if(paints.paints().begin(), paints.paints().end(), [&](qint64 t) { return t >= firstShown->first; });
                if (drawn != paints.paints().end())
                    firstDrawnMs = double(*drawn - arrived.first().first);
            }
        }

        // Anchor: the whole reply rendered at once in a fresh page.
        clock.restart();
        QScrollArea holder;
        auto* whole = new AssistantMarkdownMathView(reply);
        holder.setWidget(whole);
        holder.setWidgetResizable(true);
        holder.resize(650, 450);
        holder.show();
        const double anchorShownMs = waitUntilShown(*whole, reply.size(), false, 120000) >= 0 ? double(clock.nsecsElapsed()) / 1e6 : -1;
        const double anchorTypesetMs = waitUntilShown(*whole, reply.size(), true, 120000) >= 0 ? double(clock.nsecsElapsed()) / 1e6 : -1;
        state.SetIterationTime(streamedMs / 1000);

        state.counters["reply_kB"] = double(reply.size()) / 1024;
        state.counters["pieces"] = double(arrived.size());
        state.counters["streamed_ms"] = streamedMs;
        state.counters["worst_stall_ms"] = worstStallMs;
        state.counters["worst_lag_ms"] = worstLagMs;
        state.counters["median_lag_ms"] = lags.isEmpty() ? -1 : lags.at(lags.size() / 2);
        state.counters["pieces_measured"] = double(lags.size());
        state.counters["rest_shown_after_end_ms"] = restShownMs;
        state.counters["all_typeset_after_end_ms"] = allTypesetMs;
        state.counters["first_piece_shown_ms"] = firstShownMs;
        state.counters["first_piece_drawn_ms"] = firstDrawnMs;
        state.counters["anchor_whole_reply_shown_ms"] = anchorShownMs;
        state.counters["anchor_whole_reply_typeset_ms"] = anchorTypesetMs;
        chat.reset();
    }
}
// A reply without math: short lines, a list and code now and then.
QString plainReply(qsizetype characters)
{
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("Line %1 of the answer, in plain words.\n").arg(i)
                + (i % 10 == 9 ? QStringLiteral("\n- a point\n- another point\n\n```\ncode %1\n```\n\n").arg(i) : QString());
    return text;
}

// The main thread's longest stalls, each counted for the reply length it ended at.
class BandedStallWatch : public QObject {
public:
    explicit BandedStallWatch(std::function<qsizetype()> length) : length_(std::move(length))
    {
        timer_.setInterval(5);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double gap = double(since_.nsecsElapsed()) / 1e6 - 5;
            since_.restart();
            const qsizetype at = length_();
            for (int band = 0; band < int(std::size(kBands)); ++band)
                if (at <= kBands[band])
                    worstMs_[band] = std::max(worstMs_[band], gap);
        });
        since_.start();
        timer_.start();
    }
    static constexpr qsizetype kBands[] = {256 * 1024, 1024 * 1024, 4 * 1024 * 1024 + 4096};
    double worstMs(int band) const { return worstMs_[band]; }

private:
    std::function<qsizetype()> length_;
    QTimer timer_;
    QElapsedTimer since_;
    double worstMs_[3] = {0, 0, 0};
};

void BM_PlainReplyStreamedFast(benchmark::State& state)
{
    QString lines;
    for (int i = 0; lines.size() < 1000; ++i)
        lines += QStringLiteral("Short line %1 of a long plain answer.\n").arg(i);
    FakeResponse endless;
    endless.endlessChunk = replyLine(lines);
    const LoopbackChatPeer peer(endless);

    for (auto _ : state) {
        AppViewModel viewModel(nullptr);
        auto chat = openChat(viewModel, state);
        if (!chat)
            return;
        qsizetype length = 0;
        QObject::connect(&viewModel, &AppViewModel::chatMessageChanged, chat.get(), [&](qsizetype index) {
            const ChatMessage& m = viewModel.chatMessages().at(index);
            if (!m.isUser)
                length = m.content.size();
        });
        // A call queued to the main thread as the reply passes these lengths: how long it waited.
        const qsizetype queuedAt[] = {1024 * 1024, 3 * 1024 * 1024};
        double queuedWaitMs[] = {-1, -1};
        bool queued[] = {false, false};
        QElapsedTimer queuedClock[2];
        BandedStallWatch stalls([&] { return length; });
        chat->controller().setMessageText(QStringLiteral("Write a very long answer."));
        if (!chat->controller().sendMessage()) {
            state.SkipWithError("the message was not sent");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        double cardMs = -1;
        while (clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (int i = 0; i < 2; ++i) {
                if (!queued[i] && length >= queuedAt[i]) {
                    queued[i] = true;
                    queuedClock[i].start();
                    QTimer::singleShot(0, chat.get(), [&, i] { queuedWaitMs[i] = double(queuedClock[i].nsecsElapsed()) / 1e6; });
                }
            }
            if (chat->errorLayer() && chat->errorLayer()->isVisible() && !chat->controller().isReceivingMessage()) {
                cardMs = double(clock.nsecsElapsed()) / 1e6;
                break;
            }
        }
        spinUntil([&] { return queuedWaitMs[1] >= 0 || !queued[1]; }, 10000);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["error_card_shown_s"] = cardMs < 0 ? -1 : cardMs / 1000;
        state.counters["reached_kchars"] = double(length) / 1024;
        state.counters["worst_stall_to_256k_ms"] = stalls.worstMs(0);
        state.counters["worst_stall_to_1M_ms"] = stalls.worstMs(1);
        state.counters["worst_stall_to_4M_ms"] = stalls.worstMs(2);
        state.counters["queued_call_wait_at_1M_ms"] = queuedWaitMs[0];
        state.counters["queued_call_wait_at_3M_ms"] = queuedWaitMs[1];
        chat.reset();
    }
}

// When the page showed each length, typeset: its own log, as kRenderLogScript keeps it.
double shownAtMs(const QList<QPair<qint64, qsizetype>>& log, qsizetype length, qint64 since)
{
    for (const auto& [at, shown] : log)
        if (shown >= length)
            return double(std::max<qint64>(0, at - since));
    return -1;
}

void BM_PagePieceCost(benchmark::State& state)
{
    const qsizetype start = qsizetype(state.range(0)) * 1024;
    const bool stray = state.range(1) != 0;
    constexpr int kPieces = 20;
    QString reply = longReply(start + kPieces * 200 + 1024);
    if (stray)
        reply.insert(reply.indexOf(QLatin1String("\n\n")) + 2, QStringLiteral("Display math opens with `\\[` in TeX.\n\n"));
    for (auto _ : state) {
        QScrollArea holder;
        auto* page = new AssistantMarkdownMathView(reply.left(start));
        holder.setWidget(page);
        holder.setWidgetResizable(true);
        holder.resize(650, 450);
        holder.show();
        if (waitUntilShown(*page, start, true, 120000) < 0) {
            state.SkipWithError("the first part was not shown");
            return;
        }
        page->webView()->runJavaScript(QString::fromLatin1(kRenderLogScript));
        QList<QPair<qint64, qsizetype>> sent;
        for (int i = 1; i <= kPieces; ++i) {
            const qsizetype length = start + i * 200;
            sent.append({QDateTime::currentMSecsSinceEpoch(), length});
            page->setMarkdown(reply.left(length));
            if (waitUntilShown(*page, length, true, 60000) < 0) {
                state.SkipWithError("a piece was not shown");
                return;
            }
        }
        const QList<QPair<qint64, qsizetype>> log = fetchShownLog(*page);
        QList<double> costs;
        for (const auto& [at, length] : sent)
            costs.append(shownAtMs(log, length, at));
        std::sort(costs.begin(), costs.end());
        state.SetIterationTime(costs.last() / 1000);
        state.counters["median_piece_ms"] = costs.at(costs.size() / 2);
        state.counters["worst_piece_ms"] = costs.last();
    }
}

void BM_NativePieceCost(benchmark::State& state)
{
    const qsizetype start = qsizetype(state.range(0)) * 1024;
    constexpr int kPieces = 50;
    const QString reply = plainReply(start + kPieces * 200 + 1024);
    for (auto _ : state) {
        QScrollArea holder;
        auto* view = new MarkdownReplyView(reply.left(start));
        holder.setWidget(view);
        holder.setWidgetResizable(true);
        holder.resize(650, 450);
        holder.show();
        spinUntil([] { return false; }, 500);
        StallWatch stalls;
        stalls.start();
        QElapsedTimer clock;
        QElapsedTimer total;
        total.start();
        qsizetype length = start;
        int sentPieces = 0;
        // A view that takes far too long gets fewer pieces.
        for (int i = 1; i <= kPieces && total.elapsed() < 30000; ++i, ++sentPieces) {
            length = start + i * 200;
            clock.start();
            view->setMarkdownText(reply.left(length));
            spinUntil([] { return false; }, 1000 / kPiecesPerSecond);
        }
        // The last piece's last line, as the view's last chunk shows it.
        const QString lastLine = reply.left(length).section(QLatin1Char('\n'), -1).trimmed();
        const auto shown = [&] {
            const QList<MarkdownTextView*> chunks = view->chunkViews();
            return !chunks.isEmpty() && chunks.last()->document()->toPlainText().trimmed().endsWith(lastLine);
        };
        const bool ok = spinUntil(shown, 60000);
        const double lastShownMs = double(clock.nsecsElapsed()) / 1e6;
        const double worstStallMs = stalls.stop();
        state.SetIterationTime(worstStallMs / 1000);
        state.counters["worst_stall_ms"] = worstStallMs;
        state.counters["last_piece_shown_ms"] = ok ? lastShownMs : -1;
        state.counters["pieces"] = sentPieces;
    }
}
}  // namespace

BENCHMARK(BM_StoredChatOpened)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_LongReplyStreamed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PlainReplyStreamedFast)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PagePieceCost)->ArgsProduct({{10, 50, 100}, {0, 1}})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_NativePieceCost)->Arg(10)->Arg(50)->Arg(100)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    // A private home: the chat history and preferences of this run only.
    QTemporaryDir home;
    usePrivateHome(home);
    qputenv("ORBIQUELL_KEYRING", "memory");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
