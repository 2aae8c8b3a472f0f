#pragma once

#include <QProcess>
#include <QString>
#include <QtTest/QTest>

// What any other program pastes from the clipboard of this process's display. The event loop
// keeps running meanwhile, so that this process can answer when it holds the clipboard.
inline QString pastedElsewhere()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000)) {
        xclip.kill();
        xclip.waitForFinished(2000);
        return QStringLiteral("<xclip did not finish>");
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}
