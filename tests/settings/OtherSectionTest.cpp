#include "settings/OtherSection.h"
#include "settings/SettingsButtons.h"

#include "FakeHttpServer.h"
#include "SettingsTestSupport.h"
#include "TestEnvironment.h"
#include "kit/ToggleSwitch.h"
#include "platform/AppcastChecker.h"
#include "platform/LoginItem.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray feed(const char* version)
{
    return QByteArray("<?xml version=\"1.0\"?><rss><channel><link>https://example.invalid/</link><item><version>") +
        version + "</version><link>https://example.invalid/release</link></item></channel></rss>";
}

}  // namespace

// The switch writes the autostart entry (its program quoted as desktop entries want) and
// removes it; a folder that cannot hold it shows the alert and leaves the switch off.
TEST(OtherSection, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    OtherSection section;
    section.programPath = QStringLiteral("/opt/My Apps/orbiquell");
    section.show();
    EXPECT_FALSE(section.launchSwitch()->isOn());
    section.launchSwitch()->click();
    const QString entry = TestEnvironment::configHome() + QStringLiteral("/autostart/orbiquell.desktop");
    EXPECT_EQ(LoginItem::entryPath(), entry);
    const QByteArray written = readFile(entry);
    EXPECT_TRUE(written.contains("\nExec=\"/opt/My Apps/orbiquell\"\n")) << written.toStdString();
    EXPECT_TRUE(written.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(section.launchSwitch()->isOn());
    EXPECT_TRUE(Preferences::shared().boolValue(QStringLiteral("launchAtLogin")));
    EXPECT_TRUE(LoginItem::isEnabled());

    section.launchSwitch()->click();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(section.launchSwitch()->isOn());
    EXPECT_FALSE(Preferences::shared().boolValue(QStringLiteral("launchAtLogin"), true));

    // A hidden entry does not count as registered; switching on writes a visible one.
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QFile hidden(entry);
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.write("[Desktop Entry]\nHidden=true\n");
    hidden.close();
    EXPECT_FALSE(LoginItem::isEnabled());
    section.launchSwitch()->click();
    EXPECT_TRUE(LoginItem::isEnabled());
    section.launchSwitch()->click();

    // "autostart" taken by a file: the entry cannot be written.
    QDir(QFileInfo(entry).absolutePath()).removeRecursively();
    QFile blocker(QFileInfo(entry).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    section.launchSwitch()->click();
    EXPECT_FALSE(section.launchSwitch()->isOn());
    ASSERT_TRUE(section.permissionAlert());
    EXPECT_EQ(section.permissionAlert()->windowTitle(), QStringLiteral("Permission Required"));
    EXPECT_EQ(section.permissionAlert()->text(),
              QStringLiteral("Please allow Orbiquell to launch at login in System Settings > General > Login Items"));
    section.permissionAlert()->reject();
    QFile::remove(QFileInfo(entry).absolutePath());
}

// What the desktop reads decides: an entry it switched off, or one that starts another
// program (an older install), counts as off, and switching on leaves an entry that starts this
// program. A path that no entry can hold shows the alert and writes nothing.
TEST(OtherSection, LaunchAtLoginLeavesAnEntryThatStartsThisProgram)
{
    const QString entry = TestEnvironment::configHome() + QStringLiteral("/autostart/orbiquell.desktop");
    const QByteArray ours = "[Desktop Entry]\nType=Application\nExec=/opt/orbiquell/orbiquell\n";
    const struct {
        const char* name;
        QByteArray existing;
        bool countsAsOn;
    } cases[] = {
        {"ours", ours, true},
        {"gnome switch off", ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"gnome switch off with spaces", ours + "X-GNOME-Autostart-enabled = false\n", false},
        {"hidden with spaces", ours + "Hidden = true\n", false},
        {"hidden in tabs", ours + "Hidden\t=\ttrue\n", false},
        {"hidden false", ours + "Hidden=false\n", true},
        {"other group only", ours + "[Desktop Action x]\nHidden=true\n", true},
        {"older install", "[Desktop Entry]\nExec=/usr/local/old/orbiquell\n", false},
        {"spaces around exec", "[Desktop Entry]\nExec = /opt/orbiquell/orbiquell\n", true},
    };
    for (const auto& c : cases) {
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.existing);
        file.close();
        Preferences::shared().setValue(QStringLiteral("launchAtLogin"), false);
        EXPECT_EQ(LoginItem::isEnabledFor(QStringLiteral("/opt/orbiquell/orbiquell")), c.countsAsOn) << c.name;

        OtherSection section;
        section.programPath = QStringLiteral("/opt/orbiquell/orbiquell");
        section.launchSwitch()->click();
        EXPECT_TRUE(section.launchSwitch()->isOn()) << c.name;
        EXPECT_TRUE(LoginItem::isEnabledFor(section.programPath)) << c.name;
        const QByteArray written = readFile(entry);
        EXPECT_TRUE(written.contains("\nExec=/opt/orbiquell/orbiquell\n") || written == c.existing)
            << c.name << ": " << written.toStdString();
        EXPECT_FALSE(written.contains("Hidden = true") || written.contains("Autostart-enabled=false")) << c.name;
        EXPECT_EQ(section.permissionAlert(), nullptr) << c.name;
    }

    for (const char* path : {"/opt/a\nb/orbiquell", "/opt/a\tb/orbiquell", "/opt/a\rb/orbiquell", "/opt/a\x7f/orbiquell"}) {
        QFile::remove(entry);
        Preferences::shared().setValue(QStringLiteral("launchAtLogin"), false);
        OtherSection section;
        section.programPath = QString::fromUtf8(path);
        section.launchSwitch()->click();
        EXPECT_FALSE(section.launchSwitch()->isOn()) << path;
        EXPECT_FALSE(QFile::exists(entry)) << path;
        ASSERT_TRUE(section.permissionAlert()) << path;
        EXPECT_EQ(section.permissionAlert()->windowTitle(), QStringLiteral("Permission Required"));
        section.permissionAlert()->reject();
    }
}

// Feedback: the first tap expands, the second opens a mail to the feedback address with the
// subject and collapses at once; quitting likewise takes two taps.
TEST(OtherSection, FeedbackOpensAMailAndQuitNeedsTwoTaps)
{
    qputenv("ORBIQUELL_FEEDBACK_EMAIL", "team@example.invalid");
    UrlRecorder mail;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
    OtherSection section;
    int quits = 0;
    section.quitApplication = [&quits] { ++quits; };
    section.show();

    section.feedbackButton()->click();
    EXPECT_TRUE(section.feedbackButton()->isExpanded());
    EXPECT_TRUE(mail.opened.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(section.feedbackButton()->isLabelVisible(), 5000);
    section.feedbackButton()->click();
    ASSERT_EQ(mail.opened.size(), 1);
    EXPECT_EQ(mail.opened.first().toString(QUrl::FullyDecoded),
              QStringLiteral("mailto:team@example.invalid?subject=Orbiquell Feedback"));
    EXPECT_FALSE(section.feedbackButton()->isExpanded());
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    section.quitButton()->click();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(section.quitButton()->isExpanded());
    section.quitButton()->click();
    EXPECT_EQ(quits, 1);

    // Without a second tap the button folds back by itself.
    section.feedbackButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!section.feedbackButton()->isExpanded(), OtherSection::collapseMs + 5000);
}

// The size buttons write the preference the status bar sizes chat screens by.
TEST(OtherSection, ChatWindowSizeButtonsWriteThePreference)
{
    OtherSection section;
    section.show();
    section.largeButton()->click();
    EXPECT_TRUE(Preferences::shared().boolValue(QStringLiteral("chatWindowSizeLarge")));
    section.normalButton()->click();
    EXPECT_FALSE(Preferences::shared().boolValue(QStringLiteral("chatWindowSizeLarge"), true));
    EXPECT_EQ(section.versionLabel()->text(), OtherSection::appVersion());
    EXPECT_TRUE(OtherSection::appVersion().startsWith('v'));
}

// Against an update feed: each click makes one request. "Up to date" shows the check mark for
// a moment; "Update available" starts no further check (each check would find it again).
TEST(OtherSection, VersionButtonMakesOneFeedRequestPerClick)
{
    FakeHttpServer appcast;
    AppcastChecker checker(QUrl(appcast.baseUrl() + QStringLiteral("/appcast.xml")), QStringLiteral("1.0.0"));
    QList<QUrl> releasePages;
    checker.urlOpener = [&releasePages](const QUrl& url) { releasePages << url; };
    auto post = [](const char* result) {
        NotificationCenter::shared().post(QString::fromLatin1(NotificationName::updateCheckResult), {},
                                          QVariantMap{{QStringLiteral("result"), QString::fromLatin1(result)}});
    };
    checker.onValidUpdateFound = [&post](bool) { post("Update available"); };
    checker.onNoUpdateFound = [&post] { post("Up to date"); };
    QObject wiring;
    NotificationCenter::shared().addObserverOnMain(QString::fromLatin1(NotificationName::checkForUpdates), &wiring,
                                                   [&checker](const Notification&) { checker.checkForUpdates(); });

    OtherSection section;
    section.show();
    appcast.route("GET", "/appcast.xml", FakeResponse::text(feed("2.0.0")));
    section.updateButton()->click();
    EXPECT_EQ(section.buttonState(), OtherSection::ButtonState::idle);
    QTRY_COMPARE_WITH_TIMEOUT(section.checkResult(), std::optional<QString>(QStringLiteral("Update available")), 20000);
    QTest::qWait(500);  // a follow-up request would have arrived by now
    EXPECT_EQ(appcast.requests().size(), 1);
    EXPECT_EQ(releasePages.size(), 1);
    EXPECT_EQ(section.buttonState(), OtherSection::ButtonState::idle);

    appcast.route("GET", "/appcast.xml", FakeResponse::text(feed("1.0.0")));
    section.updateButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(section.buttonState(), OtherSection::ButtonState::success, 20000);
    EXPECT_EQ(section.updateButton()->symbol(), QStringLiteral("checkmark.circle.fill"));
    section.updateButton()->click();  // ignored while the check mark shows
    EXPECT_EQ(appcast.requests().size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(section.buttonState(), OtherSection::ButtonState::idle, 5000);
    QTest::qWait(300);
    EXPECT_EQ(appcast.requests().size(), 2);

    // Results after the section has gone from the screen are not its business.
    section.hide();
    post("Up to date");
    EXPECT_EQ(section.buttonState(), OtherSection::ButtonState::idle);
}
