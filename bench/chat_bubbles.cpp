// A chat of 40 messages (questions, and replies of mixed Markdown, tables, code and math) shown in
// a list the size of the chat window: time until the last reply with math is typeset, then
// scrolling through the list, and the memory of the app and its web-engine processes with it.
// Run on an X server (xvfb-run).
#include "chat/AssistantMarkdownMathView.h"
#include "chat/ChatBubble.h"
#include "rendering/LocalWebView.h"
#include "ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace {

constexpr int kMessages = 40;

QList<ChatMessage> conversation()
{
    const QString replies[] = {
        QStringLiteral("The area of a circle is $A = \\pi r^2$, and its circumference $C = 2\\pi r$.\n\n"
                       "$$\\int_0^{2\\pi}\\int_0^r \\rho\\,d\\rho\\,d\\theta = \\pi r^2$$"),
        QStringLiteral("Here is a **short** answer with a list:\n\n- first point\n- second point with `code`\n"
                       "- third point\n\n> A quote to finish."),
        QStringLiteral("| $n$ | $n^2$ | $2^n$ |\n|---|---|---|\n| 1 | 1 | 2 |\n| 2 | 4 | 4 |\n| 3 | 9 | 8 |\n\n"
                       "The table grows as \\[\\lim_{n\\to\\infty} \\frac{n^2}{2^n} = 0.\\]"),
        QStringLiteral("```cpp\nint square(int n) {\n    return n * n;\n}\n```\n\nCall it with any integer; "
                       "it returns the square."),
        QStringLiteral("Solve the system\n\n\\begin{align} x + y &= 3 \\\\ x - y &= 1 \\end{align}\n\n"
                       "so $x = 2$ and $y = 1$. The matrix form is "
                       "$$\\begin{pmatrix}1 & 1\\\\ 1 & -1\\end{pmatrix}\\begin{pmatrix}x\\\\y\\end{pmatrix} = "
                       "\\begin{pmatrix}3\\\\1\\end{pmatrix}$$"),
        QStringLiteral("Plain text reply. ").repeated(12),
    };
    QList<ChatMessage> messages;
    for (int i = 0; i < kMessages; ++i) {
        ChatMessage m;
        m.isUser = i % 2 == 0;
        m.content = m.isUser ? QStringLiteral("Question %1: how does this work? Please explain with **details**.").arg(i)
                             : replies[(i / 2) % 6];
        if (m.isUser && i % 8 == 0)
            m.fileNames = {QStringLiteral("capture_%1.png").arg(i), QStringLiteral("notes.pdf")};
        messages.append(m);
    }
    return messages;
}

// This process and every process below it (the web engine's renderer, GPU and utility processes).
ProcessTreeMemory processTreeMemory() { return ProcessTree::memory(::getpid()); }

// Whether every page has typeset its whole reply (asks the pages that are not done yet).
bool allTypeset(const QList<AssistantMarkdownMathView*>& pages, QList<bool>& done)
{
    int pending = 0;
    for (int i = 0; i < pages.size(); ++i) {
        if (done[i])
            continue;
        ++pending;
        if (!pages[i]->isPageLoaded())
            continue;
        pages[i]->webView()->runJavaScript(
            QStringLiteral("window.orbiquellMathJaxReady === true && !orbiquellLoopRunning && !orbiquellTextIsNew && "
                           "document.querySelectorAll('#content mjx-container').length > 0"),
            [&done, i](const QVariant& value) {
                if (value.toBool())
                    done[i] = true;
            });
    }
    return pending == 0;
}

void BM_ConversationTypesetAndScrolled(benchmark::State& state)
{
    const QList<ChatMessage> messages = conversation();
    double firstMs = -1;
    double typesetTotalMs = 0;
    double scrollStepTotalMs = 0;
    double worstStepMs = 0;
    ProcessTreeMemory shown;
    int pageCount = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto area = std::make_unique<QScrollArea>();
        area->setWidgetResizable(true);
        auto* inner = new QWidget;
        auto* layout = new QVBoxLayout(inner);
        QList<AssistantMarkdownMathView*> pages;
        for (const ChatMessage& m : messages) {
            auto* bubble = new ChatBubble(m, false);
            layout->addWidget(bubble);
            if (auto* page = qobject_cast<AssistantMarkdownMathView*>(bubble->contentView()))
                pages.append(page);
        }
        layout->addStretch(1);
        area->setWidget(inner);
        area->resize(650, 450);
        area->show();
        QList<bool> done(pages.size(), false);
        while (!allTypeset(pages, done)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (clock.elapsed() > 120000) {
                state.SkipWithError("replies not typeset within two minutes");
                return;
            }
        }
        const double typesetMs = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(typesetMs / 1000);
        if (firstMs < 0)
            firstMs = typesetMs;
        typesetTotalMs += typesetMs;
        pageCount = int(pages.size());
        if (firstMs == typesetMs)
            shown = processTreeMemory();  // later rounds may still hold the ended pages' processes

        // Scroll from top to bottom in wheel-sized steps, each painted before the next.
        QScrollBar* bar = area->verticalScrollBar();
        int steps = 0;
        QElapsedTimer scrollClock;
        scrollClock.start();
        for (int value = 0; value <= bar->maximum(); value += 120, ++steps) {
            QElapsedTimer step;
            step.start();
            bar->setValue(value);
            area->viewport()->repaint();
            QCoreApplication::processEvents();
            worstStepMs = std::max(worstStepMs, double(step.nsecsElapsed()) / 1e6);
        }
        scrollStepTotalMs += double(scrollClock.nsecsElapsed()) / 1e6 / std::max(steps, 1);
        area.reset();
        QCoreApplication::processEvents();
    }
    const double n = double(state.iterations());
    state.counters["pages"] = pageCount;
    state.counters["first_typeset_ms"] = firstMs;
    state.counters["mean_typeset_ms"] = typesetTotalMs / n;
    state.counters["scroll_step_ms"] = scrollStepTotalMs / n;
    state.counters["worst_scroll_step_ms"] = worstStepMs;
    state.counters["rss_MB"] = double(shown.rssKb) / 1024;
    state.counters["pss_MB"] = double(shown.pssKb) / 1024;
    state.counters["processes"] = shown.processes;
}

}  // namespace

BENCHMARK(BM_ConversationTypesetAndScrolled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const ProcessTreeMemory idle = processTreeMemory();
    benchmark::AddCustomContext("idle_rss_MB", QString::number(double(idle.rssKb) / 1024, 'f', 1).toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
