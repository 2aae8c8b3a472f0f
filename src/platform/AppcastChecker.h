#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// One release as the update feed (an RSS appcast) lists it.
struct AppcastItem {
    QString version;       // the version compared with the app's ("1.2.0")
    bool critical = false; // the release is marked as a critical update
    QUrl releasePage;      // where the user gets it (http or https only; may be empty)
};

// Compares dotted versions numerically ("1.10" > "1.9"); missing parts count as 0; text
// after the digits of a part is ignored.
int compareVersions(const QString& a, const QString& b);

// The newest release of the feed, read for the app at `currentVersion` (which decides a
// critical flag that names a version). None when the feed lists no usable release;
// `readable` tells whether the feed was a well-formed RSS channel at all.
std::optional<AppcastItem> newestAppcastItem(const QByteArray& feed, const QString& currentVersion,
                                             bool* readable = nullptr);

// Checks the update feed and reports whether a newer release exists. It never downloads or
// runs anything: a user-initiated check that finds a release opens its page in the browser.
class AppcastChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int timeoutMs = 30000;
    static constexpr qint64 maxFeedBytes = 2 * 1024 * 1024;

    AppcastChecker(const QUrl& feed, const QString& currentVersion, QObject* parent = nullptr);

    // Called with the result of every check (background or user-initiated).
    std::function<void(bool critical)> onValidUpdateFound;
    std::function<void()> onNoUpdateFound;
    // A user-initiated check that failed (no feed, unreadable feed).
    std::function<void()> onUserCheckFailed;
    // Opens a release page (tests record instead of starting a browser).
    std::function<void(const QUrl&)> urlOpener;

    void checkForUpdatesInBackground();
    void checkForUpdates();  // user-initiated

    bool isChecking() const { return checking_; }

private:
    void check(bool userInitiated);
    void finish(bool userInitiated, const std::optional<QByteArray>& feed);

    QUrl feed_;
    QString currentVersion_;
    QNetworkAccessManager* network_;
    bool checking_ = false;
    bool pendingUserCheck_ = false;
    QUrl lastOpenedPage_;
    QElapsedTimer lastOpened_;
};

// The process-wide update controller (set by the program at start; none in tests unless set).
AppcastChecker* updateController();
void setUpdateController(AppcastChecker* controller);
