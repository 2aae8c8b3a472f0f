// The file-to-text screen end to end on a private X server: the program starts as it does for
// a signed-in user, and the test clicks its way from the snip history to the screen, picks a
// PDF in the open panel by typing its path, converts it with the real local OCR (the text
// recogniser reads the pages; the formula detector finds nothing), copies the result and goes
// back. What it checks is what the user gets: the text shown, the clipboard, the history.
#include "../filetotext/FileToTextTestSupport.h"
#include "HarnessProcess.h"
#include "TestEnvironment.h"
#include "XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

TEST(FileToTextEndToEnd, PickConvertCopyAndFindTheResultInTheHistory)
{
    ASSERT_TRUE(FileToTextTestSupport::installModelsWithoutFormulas());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("lecture notes.pdf"));
    ASSERT_TRUE(FileToTextTestSupport::writeTextPdf(
        pdf, {{QStringLiteral("The quick brown fox")}, {QStringLiteral("jumps over the lazy dog")}}));

    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24")});
    ASSERT_TRUE(x.isRunning());
    Harness app(x);
    ASSERT_TRUE(app.waitFor(QStringLiteral("^ready$")).hasMatch()) << app.all().toStdString();

    // From the snip history's header to the file-to-text screen.
    ASSERT_TRUE(app.click(QStringLiteral("doc.viewfinder"))) << app.all().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("^view 5$")).hasMatch()) << app.all().toStdString();
    EXPECT_EQ(app.ask(QStringLiteral("text"), QStringLiteral("fileName")), QStringLiteral("Attach a PDF or image"));
    EXPECT_TRUE(app.ask(QStringLiteral("where"), QStringLiteral("convertButton")).isEmpty());

    // The paperclip opens the panel; the path is typed and confirmed.
    ASSERT_TRUE(app.click(QStringLiteral("attachButton")));
    ASSERT_FALSE(app.waitForText(QStringLiteral("openPanel"), [](const QString& t) { return !t.isNull(); }, 20000).isNull())
        << app.all().toStdString();
    ASSERT_FALSE(app.waitForPlace(QStringLiteral("typing"), QStringLiteral("openPanel")).isEmpty()) << app.all().toStdString();
    x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), pdf});
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_EQ(app.waitForText(QStringLiteral("fileName"), [](const QString& t) { return t == QStringLiteral("lecture notes.pdf"); }),
              QStringLiteral("lecture notes.pdf"))
        << app.all().toStdString();

    ASSERT_TRUE(app.click(QStringLiteral("convertButton")));
    const QString result = app.waitForText(QStringLiteral("resultText"), [](const QString& t) { return !t.isEmpty(); }, 120000);
    ASSERT_FALSE(result.isEmpty()) << app.all().toStdString();
    const QString text = QString(result).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const QStringList pages = text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(pages.size(), 2) << text.toStdString();
    EXPECT_EQ(pages[0].section(QLatin1Char('\n'), 0, 0), QStringLiteral("--- Page 1 ---"));
    EXPECT_EQ(TextImages::words(pages[0].section(QLatin1Char('\n'), 1)), TextImages::words(QStringLiteral("The quick brown fox")));
    EXPECT_EQ(pages[1].section(QLatin1Char('\n'), 0, 0), QStringLiteral("--- Page 2 ---"));
    EXPECT_EQ(TextImages::words(pages[1].section(QLatin1Char('\n'), 1)),
              TextImages::words(QStringLiteral("jumps over the lazy dog")));
    EXPECT_EQ(app.ask(QStringLiteral("text"), QStringLiteral("characterCount")),
              QStringLiteral("%1 characters").arg(text.size()));

    // Copy: the clipboard holds the whole text.
    ASSERT_TRUE(app.click(QStringLiteral("resultPanel/copyButton")));
    QString clipboard;
    (void)QTest::qWaitFor(
        [&] {
            QByteArray out;
            x.run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, &out);
            clipboard = QString::fromUtf8(out);
            return clipboard == text;
        },
        30000);
    EXPECT_EQ(clipboard, text);

    // The conversion is listed in the history and stored.
    EXPECT_EQ(app.ask(QStringLiteral("text"), QStringLiteral("historyList/sourceName")), QStringLiteral("lecture notes.pdf"));
    const QStringList records = QDir(TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/fileToTextHistory"))
                                    .entryList({QStringLiteral("*.json")}, QDir::Files);
    EXPECT_EQ(records.size(), 1);

    ASSERT_TRUE(app.click(QStringLiteral("backButton")));
    EXPECT_TRUE(app.waitFor(QStringLiteral("^view 1$")).hasMatch()) << app.all().toStdString();
}
