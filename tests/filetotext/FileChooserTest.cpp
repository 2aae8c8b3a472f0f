// The file dialogs of the file-to-text screen as the desktop sees them: the screen asks the XDG
// file chooser portal (played by the test on a private session bus) and opens what it answers;
// without a portal, Qt's own dialog comes up as a window of this process.
#include "filetotext/FileToTextControls.h"
#include "filetotext/FileToTextConverter.h"
#include "filetotext/FileToTextView.h"
#include "app/AppViewModel.h"
#include "app/ViewType.h"
#include "platform/FileChooser.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/WholeFile.h"

#include "DesktopAppearance.h"
#include "FakePortal.h"
#include "FileToTextTestSupport.h"
#include "Fixtures.h"
#include "PrivateSessionBus.h"
#include "XWindows.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileToTextTestSupport;

namespace {

constexpr int deadlineMs = 30000;
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString openTitle = QStringLiteral("Choose a PDF or image");

void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QWidget* part(const QWidget& view, const char* name) { return view.findChild<QWidget*>(QLatin1String(name)); }

QString fileNameShown(const QWidget& view)
{
    return view.findChild<FileToTextElidedLabel*>(QStringLiteral("fileName"))->fullText();
}

// A page reader that holds every page until the test ends, so a started conversion stays running.
// At the end the pages go on and the runs are waited for: a run outliving the test would report
// to an application that is gone.
struct HeldReader {
    QSemaphore proceed;
    ~HeldReader()
    {
        proceed.release(1000);
        FileToTextConverter::waitForRunsToEnd();
    }
    std::shared_ptr<FileToTextConverter> converter()
    {
        FileToTextConverter::Services services;
        services.recognizePage = [this](const QImage&) -> OCRResult<QString> {
            proceed.acquire();
            return QStringLiteral("text");
        };
        services.sendMetric = [](const QString&, int) {};
        return FileToTextConverter::create(services);
    }
};

// The desktop's portal on a private session bus; the app asks it over its own connection.
struct PortalDesktop {
    PrivateSessionBus bus;
    FakePortal portal{bus.connect(QStringLiteral("desktop"))};
    PortalDesktop() { FileChooser::setPortalBus(bus.connect(QStringLiteral("app"))); }

    void answer(const QString& method, uint response, const QStringList& uris)
    {
        portal.answerWithRequest(chooserInterface, method, response, [uris](const QDBusMessage&) {
            return uris.isEmpty() ? QVariantMap() : QVariantMap{{QStringLiteral("uris"), uris}};
        });
    }
    QList<QDBusMessage> calls(const QString& method) const { return portal.calls(chooserInterface, method); }
};

QVariantMap optionsOf(const QDBusMessage& call) { return qdbus_cast<QVariantMap>(call.arguments().value(2)); }

// The "filters" option as sent: each filter's name and its rules as "kind:pattern".
QList<QPair<QString, QStringList>> filtersOf(const QVariant& value)
{
    QList<QPair<QString, QStringList>> filters;
    const QDBusArgument argument = value.value<QDBusArgument>();
    EXPECT_EQ(argument.currentSignature(), QStringLiteral("a(sa(us))"));
    argument.beginArray();
    while (!argument.atEnd()) {
        QPair<QString, QStringList> filter;
        argument.beginStructure();
        argument >> filter.first;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint kind = 0;
            QString pattern;
            argument.beginStructure();
            argument >> kind >> pattern;
            argument.endStructure();
            filter.second << QStringLiteral("%1:%2").arg(kind).arg(pattern);
        }
        argument.endArray();
        argument.endStructure();
        filters << filter;
    }
    argument.endArray();
    return filters;
}

QByteArray folderBytes(const QString& folder) { return QFile::encodeName(folder) + QByteArray(1, '\0'); }

QStringList ourWindowTitles()
{
    QStringList titles;
    for (const XWindows::Window& window : XWindows::viewableTopLevels(QString(), QCoreApplication::applicationPid()))
        titles << window.title;
    return titles;
}

}  // namespace

// The paperclip asks the desktop's dialog for this window, starting at home and listing PDFs and
// the common picture types as glob patterns; the file chosen there is opened and converts, and
// the next dialog starts in its folder.
TEST(FileChooser, TheDesktopsDialogIsAskedForThisWindowAndItsChoiceIsOpened)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("lecture notes.pdf"));
    ASSERT_TRUE(writeTextPdf(pdf, {{QStringLiteral("The quick brown fox")}}));
    PortalDesktop desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    desktop.answer(QStringLiteral("OpenFile"), 0, {QUrl::fromLocalFile(pdf).toString(QUrl::FullyEncoded)});
    HeldReader reader;
    AppViewModel model(nullptr);
    model.setCurrentView(ViewType::fileToText);
    FileToTextView view(&model, [] {}, nullptr, reader.converter());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    click(part(view, "attachButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileNameShown(view) == QStringLiteral("lecture notes.pdf"); }, deadlineMs));
    EXPECT_EQ(view.selectedFilePath(), pdf);
    EXPECT_FALSE(view.openPanel()) << "no second dialog of our own";

    ASSERT_EQ(desktop.calls(QStringLiteral("OpenFile")).size(), 1);
    const QDBusMessage call = desktop.calls(QStringLiteral("OpenFile")).first();
    ASSERT_EQ(call.signature(), QStringLiteral("ssa{sv}"));
    EXPECT_EQ(call.arguments().value(0).toString(), QStringLiteral("x11:") + QString::number(view.window()->winId(), 16));
    EXPECT_EQ(call.arguments().value(1).toString(), openTitle);
    const QVariantMap options = optionsOf(call);
    EXPECT_EQ(options.value(QStringLiteral("modal")), QVariant(true));
    EXPECT_EQ(options.value(QStringLiteral("multiple")), QVariant(false));
    EXPECT_EQ(options.value(QStringLiteral("current_folder")).toByteArray(), folderBytes(QDir::homePath()));
    const auto filters = filtersOf(options.value(QStringLiteral("filters")));
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0].first, QStringLiteral("PDFs and images"));
    for (const char* listed : {"*.pdf", "*.PDF", "*.png", "*.PNG", "*.jpg", "*.jpeg", "*.tiff", "*.bmp"})
        EXPECT_TRUE(filters[0].second.contains(QStringLiteral("0:") + QLatin1String(listed))) << listed;
    for (const char* exotic : {"ico", "xpm", "pbm", "cur", "icns", "svg"})
        EXPECT_FALSE(filters[0].second.join(QLatin1Char(' ')).contains(QLatin1String(exotic))) << exotic;

    // The chosen file converts.
    click(part(view, "convertButton"));
    EXPECT_TRUE(view.converter().isRunning());
    EXPECT_TRUE(part(view, "progressPanel")->isVisible());
    EXPECT_FALSE(part(view, "errorPanel")->isVisible());

    // Later the dialog starts where that file was.
    click(part(view, "cancelButton"));
    ASSERT_FALSE(view.converter().isRunning());
    desktop.answer(QStringLiteral("OpenFile"), 1, {});
    click(part(view, "attachButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.calls(QStringLiteral("OpenFile")).size() == 2; }, deadlineMs));
    EXPECT_EQ(optionsOf(desktop.calls(QStringLiteral("OpenFile")).last()).value(QStringLiteral("current_folder")).toByteArray(),
              folderBytes(dir.path()));
}

// Whatever else the desktop answers leaves the screen as the user saw it, in either appearance:
// a cancel, a dialog the desktop ended, a choice of nothing; a place that is no file here is
// refused with the screen's error and never opened. None brings up a dialog of our own.
TEST(FileChooser, AnyOtherAnswerLeavesTheScreenAsItWas)
{
    const struct {
        const char* name;
        uint response;
        QStringList uris;
        const char* error;  // the error card's text, or nothing
    } cases[] = {
        {"cancelled", 1, {}, nullptr},
        {"ended by the desktop", 2, {}, nullptr},
        {"nothing chosen", 0, {}, nullptr},
        {"a network place", 0, {QStringLiteral("sftp://server/home/me/notes.pdf")}, "Could not open file: only files on this computer can be converted"},
        {"another machine's file", 0, {QStringLiteral("file://server/share/notes.pdf")}, "Could not open file: only files on this computer can be converted"},
    };
    PortalDesktop desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    for (const bool dark : {false, true}) {
        DesktopAppearance appearance(dark);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " (dark)" : " (light)"));
            desktop.answer(QStringLiteral("OpenFile"), c.response, c.uris);
            AppViewModel model(nullptr);
            model.setCurrentView(ViewType::fileToText);
            FileToTextView view(&model, [] {}, nullptr);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            const int asked = int(desktop.calls(QStringLiteral("OpenFile")).size());
            const QImage before = view.grab().toImage();
            click(part(view, "attachButton"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return desktop.calls(QStringLiteral("OpenFile")).size() == asked + 1
                           && !FileChooser::isWaiting(view.window(), QStringLiteral("openPanel"));
                },
                deadlineMs));
            EXPECT_TRUE(view.selectedFilePath().isEmpty());
            EXPECT_EQ(fileNameShown(view), QStringLiteral("Attach a PDF or image"));
            EXPECT_FALSE(view.openPanel());
            EXPECT_FALSE(ourWindowTitles().contains(openTitle)) << XWindows::describe(
                XWindows::viewableTopLevels(QString(), QCoreApplication::applicationPid())).toStdString();
            if (c.error) {
                EXPECT_TRUE(part(view, "errorPanel")->isVisible());
                EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("errorMessage"))->text(), QLatin1String(c.error));
            } else {
                EXPECT_FALSE(part(view, "errorPanel")->isVisible());
                EXPECT_EQ(view.grab().toImage(), before) << "the screen as drawn is unchanged";
            }
            click(part(view, "attachButton"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.calls(QStringLiteral("OpenFile")).size() == asked + 2; }, deadlineMs))
                << "the button asks again";
        }
    }
}

// Without a desktop dialog to ask (no portal on the bus, or one without a file chooser), Qt's
// own comes up as a window titled for the choice, at the folder last used and with the accepted
// types; what is chosen there is opened.
TEST(FileChooser, WithoutAPortalQtsDialogOpensAtTheRememberedFolder)
{
    for (const bool portalPresent : {false, true}) {
        SCOPED_TRACE(portalPresent ? "a portal without a file chooser" : "no portal");
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("paper.pdf"));
        ASSERT_TRUE(writeTextPdf(pdf, {{QStringLiteral("x")}}));
        Preferences::shared().setValue(QString::fromLatin1(PrefKey::fileToTextOpenFolder), dir.path());
        PrivateSessionBus bus;
        std::unique_ptr<FakePortal> portal;
        if (portalPresent) {
            portal = std::make_unique<FakePortal>(bus.connect(QStringLiteral("desktop")));
            ASSERT_TRUE(portal->isServing());
        }
        FileChooser::setPortalBus(bus.connect(QStringLiteral("app")));
        AppViewModel model(nullptr);
        model.setCurrentView(ViewType::fileToText);
        FileToTextView view(&model, [] {}, nullptr);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

        click(part(view, "attachButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ourWindowTitles().contains(openTitle); }, deadlineMs))
            << XWindows::describe(XWindows::viewableTopLevels(QString(), QCoreApplication::applicationPid())).toStdString();
        QFileDialog* dialog = view.openPanel();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"))->currentText(), QDir::toNativeSeparators(dir.path()));
        const QString filter = dialog->nameFilters().value(0);
        EXPECT_TRUE(filter.startsWith(QStringLiteral("PDFs and images (*.pdf "))) << filter.toStdString();
        EXPECT_FALSE(filter.contains(QStringLiteral("*.svg"))) << filter.toStdString();

        // The name alone is enough: the dialog is in that folder.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->clear();
        QTest::keyClicks(name, QStringLiteral("paper.pdf"));
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.selectedFilePath() == pdf; }, deadlineMs)) << XWindows::describe(XWindows::viewableTopLevels(QString(), QCoreApplication::applicationPid())).toStdString();
        EXPECT_EQ(fileNameShown(view), QStringLiteral("paper.pdf"));
        EXPECT_FALSE(ourWindowTitles().contains(openTitle));
    }
}

// Saving asks the desktop's save dialog with the proposed name and writes where it says; a place
// that is no file here is refused with the screen's error.
TEST(FileChooser, SavingGoesWhereTheDesktopsDialogSays)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.final.pdf"));
    ASSERT_TRUE(writeTextPdf(pdf, {{QStringLiteral("x")}}));
    const QString target = dir.filePath(QStringLiteral("saved.txt"));
    PortalDesktop desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    AppViewModel model(nullptr);
    FileToTextView view(&model, [] {}, nullptr);
    view.show();
    view.selectFile(pdf);

    desktop.answer(QStringLiteral("SaveFile"), 0, {QUrl::fromLocalFile(target).toString()});
    view.saveOutput(QStringLiteral("the text"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target); }, deadlineMs));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("the text"));
    const QDBusMessage call = desktop.calls(QStringLiteral("SaveFile")).value(0);
    EXPECT_EQ(call.arguments().value(1).toString(), QStringLiteral("Save text"));
    EXPECT_EQ(optionsOf(call).value(QStringLiteral("current_name")).toString(), QStringLiteral("report.final.txt"));
    EXPECT_EQ(optionsOf(call).value(QStringLiteral("current_folder")).toByteArray(), folderBytes(QDir::homePath()));

    desktop.answer(QStringLiteral("SaveFile"), 0, {QStringLiteral("smb://server/share/report.txt")});
    view.saveOutput(QStringLiteral("the text"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return part(view, "errorPanel")->isVisible(); }, deadlineMs));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("errorMessage"))->text(),
              QStringLiteral("Could not save file: only files on this computer can be written"));
    EXPECT_EQ(optionsOf(desktop.calls(QStringLiteral("SaveFile")).last()).value(QStringLiteral("current_folder")).toByteArray(),
              folderBytes(dir.path()))
        << "the folder of the last save";
}

// What the desktop hands back becomes a file only when it is one of this machine.
TEST(FileChooser, OnlyLocalFileUrisAreFiles)
{
    const struct {
        const char* uri;
        const char* path;  // nothing: refused
    } cases[] = {
        {"file:///home/me/notes.pdf", "/home/me/notes.pdf"},
        {"file:///home/me/lecture%20notes%20%C3%A9.pdf", "/home/me/lecture notes é.pdf"},
        {"file://localhost/tmp/a.png", "/tmp/a.png"},
        {"file:///tmp/../etc/x.pdf", "/etc/x.pdf"},
        {"file://server/share/a.pdf", nullptr},
        {"smb://server/share/a.pdf", nullptr},
        {"https://example.com/a.pdf", nullptr},
        {"file:a.pdf", nullptr},
        {"file:///tmp/a%00b.pdf", nullptr},
        {"file:///tmp/a.pdf?x=1", nullptr},
        {"/tmp/a.pdf", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const FileChoice choice = FileChooser::choiceFromUris({QString::fromUtf8(c.uri)});
        if (c.path) {
            EXPECT_EQ(choice.paths, QStringList{QString::fromUtf8(c.path)}) << c.uri;
            EXPECT_TRUE(choice.refused.isEmpty()) << c.uri;
        } else {
            EXPECT_TRUE(choice.paths.isEmpty()) << c.uri;
            EXPECT_EQ(choice.refused, QStringList{QString::fromUtf8(c.uri)}) << c.uri;
        }
    }
}

// A portal that quits while its dialog is up never answers: the paperclip works again, and with
// no portal left Qt's dialog comes up.
TEST(FileChooser, APortalThatQuitsBeforeAnsweringLeavesThePaperclipWorking)
{
    PrivateSessionBus bus;
    auto portal = std::make_unique<FakePortal>(bus.connect(QStringLiteral("desktop")));
    ASSERT_TRUE(portal->isServing());
    portal->on(chooserInterface, QStringLiteral("OpenFile"), [](const QDBusMessage& call) {
        return call.createReply(QVariant::fromValue(QDBusObjectPath(FakePortal::requestPath(call))));
    });
    FileChooser::setPortalBus(bus.connect(QStringLiteral("app")));
    AppViewModel model(nullptr);
    FileToTextView view(&model, [] {}, nullptr);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    click(part(view, "attachButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->calls(chooserInterface, QStringLiteral("OpenFile")).size() == 1; }, deadlineMs));
    portal.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            click(part(view, "attachButton"));
            return ourWindowTitles().contains(openTitle);
        },
        deadlineMs));
    ASSERT_TRUE(view.openPanel());
    view.openPanel()->reject();
}

// A portal that takes the request and never answers leaves the Open button working: the next
// click asks again and its answer is opened. An answer that comes for the replaced request after
// all is dropped.
TEST(FileChooser, ANewClickReplacesARequestTheDesktopNeverAnswered)
{
    QTemporaryDir dir;
    const QString wanted = dir.filePath(QStringLiteral("wanted.pdf"));
    const QString stale = dir.filePath(QStringLiteral("stale.pdf"));
    for (const QString& pdf : {wanted, stale})
        ASSERT_TRUE(writeTextPdf(pdf, {{QStringLiteral("x")}}));
    PortalDesktop desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    // Takes each request and answers none of them by itself.
    desktop.portal.on(chooserInterface, QStringLiteral("OpenFile"), [](const QDBusMessage& call) {
        return call.createReply(QVariant::fromValue(QDBusObjectPath(FakePortal::requestPath(call))));
    });
    const auto respond = [&](int call, uint response, const QString& file) {
        const QVariantMap results = file.isEmpty() ? QVariantMap()
                                                   : QVariantMap{{QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(file).toString()}}};
        return desktop.portal.emitSignal(FakePortal::requestPath(desktop.calls(QStringLiteral("OpenFile")).at(call)),
                                         QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                                         {response, results});
    };
    AppViewModel model(nullptr);
    FileToTextView view(&model, [] {}, nullptr);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto asked = [&] { return desktop.calls(QStringLiteral("OpenFile")).size(); };

    click(part(view, "attachButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 1; }, deadlineMs));
    EXPECT_TRUE(FileChooser::isWaiting(view.window(), QStringLiteral("openPanel")));
    click(part(view, "attachButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 2; }, deadlineMs)) << "the button is dead";
    ASSERT_TRUE(respond(1, 0, wanted));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.selectedFilePath() == wanted; }, deadlineMs));

    // The first request's answer, late: dropped. A third request, answered after it, shows when
    // the late one has been read (the portal's signals arrive in the order sent).
    ASSERT_TRUE(respond(0, 0, stale));
    click(part(view, "attachButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 3; }, deadlineMs));
    ASSERT_TRUE(respond(2, 1, QString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FileChooser::isWaiting(view.window(), QStringLiteral("openPanel")); }, deadlineMs));
    EXPECT_EQ(view.selectedFilePath(), wanted);
    EXPECT_EQ(fileNameShown(view), QStringLiteral("wanted.pdf"));
}

// A file whose name is no UTF-8 (made on a system with another encoding) opens as chosen: the
// path handed over reads that file and shows its name as far as it can be shown. Such a name
// that is no file is refused.
TEST(FileChooser, AFileNamedInAnotherEncodingOpensAsChosen)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray latin1 = folder + "/\xE9t\xE9.txt";  // "été.txt" in ISO 8859-1
    {
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "summer", 6), 6);
        ::close(fd);
    }
    ASSERT_EQ(::mkdir((folder + "/d\xE9j\xE0").constData(), 0700), 0);
    const QString base = QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded);

    const FileChoice choice = FileChooser::choiceFromUris({base + QStringLiteral("/%E9t%E9.txt")});
    ASSERT_EQ(choice.paths.size(), 1);
    EXPECT_TRUE(choice.refused.isEmpty());
    EXPECT_EQ(readRegularFile(choice.paths.first(), 100), QByteArray("summer"));
    EXPECT_EQ(QFileInfo(choice.paths.first()).fileName(), QStringLiteral("\uFFFDt\uFFFD.txt"));

    for (const char* uri : {"/%E9t%E9-gone.txt", "/d%E9j%E0"}) {
        const QString refused = base + QLatin1String(uri);
        EXPECT_EQ(FileChooser::choiceFromUris({refused}).refused, QStringList{refused}) << uri;
    }
}
