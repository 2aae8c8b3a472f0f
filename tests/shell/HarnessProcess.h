#pragma once

#include "XServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

// Pointer and window helpers for a private X server, through xdotool.
namespace XInput {

// A press at `from`, a move in steps and a release at `to`, as a user's drag.
inline void drag(const XServer& x, QPoint from, QPoint to)
{
    auto xdo = [&x](const QStringList& args) {
        x.run(QStringLiteral("xdotool"), args);
        QThread::msleep(100);
    };
    xdo({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
    xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    xdo({QStringLiteral("mousemove"), QString::number(from.x() + (to.x() > from.x() ? 2 : -2)), QString::number(from.y())});
    const QPoint middle = (from + to) / 2;
    xdo({QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())});
    xdo({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
    xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// How many visible windows have the title `name`.
inline int visibleWindows(const XServer& x, const QString& name)
{
    QByteArray out;
    x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name}, &out);
    return int(out.trimmed().isEmpty() ? 0 : out.trimmed().split('\n').size());
}

// Waits until `count` visible windows have the title `name`, then lets the program take in the
// map before input arrives.
inline bool waitForWindows(const XServer& x, const QString& name, int count, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (visibleWindows(x, name) != count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    QThread::msleep(200);
    return true;
}

}  // namespace XInput

// The start-up harness (a signed-in program on a private X server) run as a child process: its
// output is read line by line, and its answers about the screen lead the test's clicks.
class Harness {
public:
    explicit Harness(const XServer& x, const QStringList& arguments = {}) : x_(x)
    {
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(SNIP_HARNESS), arguments);
        process_.waitForStarted(10000);
    }
    ~Harness()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    // The first line after what was consumed that matches `pattern`, or empty after the deadline.
    QRegularExpressionMatch waitFor(const QString& pattern, int timeoutMs = 20000)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (true) {
            output_ += QString::fromUtf8(process_.readAllStandardOutput() + process_.readAllStandardError());
            QRegularExpressionMatch m = re.match(output_, consumed_);
            if (m.hasMatch()) {
                consumed_ = m.capturedEnd();
                return m;
            }
            if (timer.elapsed() > timeoutMs || process_.state() != QProcess::Running)
                return {};
            process_.waitForReadyRead(50);
        }
    }
    QString ask(const QString& verb, const QString& name)
    {
        process_.write((verb + QLatin1Char(' ') + name + QLatin1Char('\n')).toUtf8());
        const QRegularExpressionMatch m =
            waitFor(QStringLiteral("^(?:(at|text) %1 (.*)|none %1)$").arg(QRegularExpression::escape(name)));
        return m.hasMatch() && !m.captured(1).isEmpty() ? m.captured(2) : QString();
    }
    // Asks `verb name` ("where", "reach" or "typing") until the answer is a place; that place, or
    // empty after the deadline.
    QString waitForPlace(const QString& verb, const QString& name, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        QString at;
        while ((at = ask(verb, name)).isEmpty()) {
            if (timer.elapsed() > timeoutMs)
                return {};
            QThread::msleep(100);
        }
        return at;
    }
    // Clicks the centre of the visible widget `name` once it is there.
    bool click(const QString& name, int timeoutMs = 20000)
    {
        const QString at = waitForPlace(QStringLiteral("where"), name, timeoutMs);
        if (at.isEmpty())
            return false;
        const QStringList xy = at.split(QLatin1Char(' '));
        x_.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), xy[0], xy[1]});
        QThread::msleep(150);
        x_.run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        return true;
    }
    // Waits until the text shown by `name` satisfies `accept`; returns it.
    QString waitForText(const QString& name, const std::function<bool(const QString&)>& accept, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        QString text;
        while (!accept(text = ask(QStringLiteral("text"), name)) && timer.elapsed() < timeoutMs)
            QThread::msleep(200);
        return text;
    }
    QString all() { return output_ + QString::fromUtf8(process_.readAllStandardOutput() + process_.readAllStandardError()); }

private:
    const XServer& x_;
    QProcess process_;
    QString output_;
    qsizetype consumed_ = 0;
};

