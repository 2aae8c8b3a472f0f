/*
 * Fetches an appcast feed, picks its highest version and reports through callbacks whether that is
 * newer than the running one. Both public checks go through check(), which allows one request at a
 * time; the reply's bytes go to finish(), which parses them with newestAppcastItem() and
 * readItem(). A user's check differs from a background one in two ways: it reports a failure, and
 * it opens the release page of a newer version.
 */
#include "platform/AppcastChecker.h"

#include "platform/DebugLog.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QXmlStreamReader>

// Compares part by part as numbers, so 1.10 is above 1.9. A missing part counts as 0, which makes
// 1.2 equal to 1.2.0, and text after the digits is ignored, so 2b3 reads as 2.
int compareVersions(const QString& a, const QString& b)
{
    static const QRegularExpression leadingDigits(QStringLiteral("^\\d+"));
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        auto number = [&](const QStringList& parts) -> qlonglong {
            if (i >= parts.size())
                return 0;
            const QRegularExpressionMatch m = leadingDigits.match(parts[i]);
            // Eighteen digits always fit a qlonglong; a longer run could overflow, and
            // toLongLong() would then return 0.
            return m.hasMatch() ? m.captured().left(18).toLongLong() : 0;
        };
        const qlonglong l = number(left);
        const qlonglong r = number(right);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

namespace {

// Gives an empty URL for anything but a valid http or https address, so callers test isEmpty() and
// no other scheme from the feed reaches the URL opener.
QUrl webPage(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) ? url : QUrl();
}

// Reads one <item>: the versions from its own elements or its enclosure, the critical flag
// (optionally naming the version below which it applies) and the release page.
std::optional<AppcastItem> readItem(QXmlStreamReader& xml, const QString& currentVersion, const QUrl& channelLink)
{
    QString version, shortVersion, criticalBelow, releaseNotes;
    bool critical = false;
    QUrl link;
    // The reader already stands inside <item>, hence 1. The loop ends when the matching end tag
    // brings the depth to 0, leaving the reader just past the item.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement()) {
            --depth;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        ++depth;
        // name() leaves out the namespace prefix, so sparkle:version matches as version.
        const QStringView name = xml.name();
        if (name == QLatin1String("criticalUpdate")) {
            critical = true;
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const QXmlStreamAttribute& attribute : attributes)
                if (attribute.name() == QLatin1String("version"))
                    criticalBelow = attribute.value().toString();
        } else if (name == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const QXmlStreamAttribute& attribute : attributes) {
                // The enclosure only fills a gap, while a version element overwrites; a non-empty
                // element therefore wins whichever comes first.
                if (attribute.name() == QLatin1String("version") && version.isEmpty())
                    version = attribute.value().toString();
                if (attribute.name() == QLatin1String("shortVersionString") && shortVersion.isEmpty())
                    shortVersion = attribute.value().toString();
            }
        } else if (name == QLatin1String("version")) {
            version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            // readElementText() has consumed the end tag, so the loop won't see it. Without this
            // step the depth would stay one too high and reading would run on past </item>. The
            // other text elements below need the same.
            --depth;
        } else if (name == QLatin1String("shortVersionString")) {
            shortVersion = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            --depth;
        } else if (name == QLatin1String("link")) {
            link = webPage(xml.readElementText(QXmlStreamReader::SkipChildElements));
            --depth;
        } else if (name == QLatin1String("releaseNotesLink")) {
            releaseNotes = xml.readElementText(QXmlStreamReader::SkipChildElements);
            --depth;
        }
    }
    AppcastItem item;
    // The short version is preferred, and it is also what gets compared with the running version.
    // An item with neither is dropped.
    item.version = !shortVersion.isEmpty() ? shortVersion : version;
    if (item.version.isEmpty())
        return std::nullopt;
    // A critical mark without a version applies to everyone. With a bound of 1.5, a running 1.4 is
    // critical and 1.5 is not.
    item.critical = critical && (criticalBelow.isEmpty() || compareVersions(currentVersion, criticalBelow) < 0);
    // The item's own link comes first, then its release notes, then the channel's link. The result
    // may still be empty, in which case finish() opens nothing.
    item.releasePage = !link.isEmpty() ? link : (!webPage(releaseNotes).isEmpty() ? webPage(releaseNotes) : channelLink);
    return item;
}

}  // namespace

// Returns nothing both for an unreadable feed and for a readable one without a usable item;
// `readable`, which may be null, tells the two apart.
std::optional<AppcastItem> newestAppcastItem(const QByteArray& feed, const QString& currentVersion, bool* readable)
{
    QXmlStreamReader xml(feed);
    std::optional<AppcastItem> newest;
    QUrl channelLink;
    bool sawChannel = false;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement())
            --depth;
        if (!xml.isStartElement())
            continue;
        ++depth;
        if (xml.name() == QLatin1String("channel"))
            sawChannel = true;
        if (xml.name() == QLatin1String("link") && depth == 3) {  // rss > channel > link
            // A link element without text, such as an atom:link with only an href, gives an empty
            // URL and leaves the link found earlier in place.
            const QUrl link = webPage(xml.readElementText(QXmlStreamReader::SkipChildElements));
            if (!link.isEmpty())
                channelLink = link;
            --depth;
        } else if (xml.name() == QLatin1String("item")) {
            std::optional<AppcastItem> item = readItem(xml, currentVersion, channelLink);
            // readItem() consumed the end tag of the item, so its level is taken off here.
            --depth;
            // The order of items in the feed doesn't matter, except that the first of two equal
            // versions is kept.
            if (item && (!newest || compareVersions(item->version, newest->version) > 0))
                newest = item;
        }
    }
    // A feed cut off midway sets the reader's error, so it is rejected whole even if some items
    // were read. Well-formed XML without a channel is rejected too.
    const bool ok = !xml.hasError() && sawChannel;
    if (readable)
        *readable = ok;
    if (!ok) {
        debugLog(QStringLiteral("AppcastChecker: unreadable feed: ") + xml.errorString());
        return std::nullopt;
    }
    return newest;
}

namespace {
// Returning a reference to the pointer lets the getter and the setter share one variable. It is
// null until set, and nothing here deletes the controller.
AppcastChecker*& installedController()
{
    static AppcastChecker* controller = nullptr;
    return controller;
}
}  // namespace

AppcastChecker* updateController() { return installedController(); }
void setUpdateController(AppcastChecker* controller) { installedController() = controller; }

AppcastChecker::AppcastChecker(const QUrl& feed, const QString& currentVersion, QObject* parent)
    : QObject(parent),
      feed_(feed),
      currentVersion_(currentVersion),
      network_(new QNetworkAccessManager(this))
{
    urlOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void AppcastChecker::checkForUpdatesInBackground() { check(false); }
void AppcastChecker::checkForUpdates() { check(true); }

void AppcastChecker::check(bool userInitiated)
{
    if (checking_) {
        // One request at a time; a user's check waiting behind a background one still opens
        // the page when the result comes.
        pendingUserCheck_ = pendingUserCheck_ || userInitiated;
        return;
    }
    const QString scheme = feed_.scheme().toLower();
    // Fails through finish() before checking_ is set, so a bad feed address does not block later
    // checks.
    if (!feed_.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        finish(userInitiated, std::nullopt);
        return;
    }
    checking_ = true;
    pendingUserCheck_ = userInitiated;
    QNetworkRequest request(feed_);
    request.setTransferTimeout(timeoutMs);
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    // Aborting still emits finished(), with an error set, so an oversized feed ends in the same
    // failure path as a network error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    QPointer<AppcastChecker> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply] {
        reply->deleteLater();
        if (!self)
            return;
        // Reads the flag now, not at request time, because a user may have asked while the request
        // ran. Both flags are cleared before finish(), so a callback can start a new check.
        const bool user = self->pendingUserCheck_;
        self->checking_ = false;
        self->pendingUserCheck_ = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            debugLog(QStringLiteral("AppcastChecker: feed request failed: ") + reply->errorString());
            self->finish(user, std::nullopt);
            return;
        }
        self->finish(user, reply->readAll());
    });
}

void AppcastChecker::finish(bool userInitiated, const std::optional<QByteArray>& feed)
{
    bool readable = false;
    const std::optional<AppcastItem> newest = feed ? newestAppcastItem(*feed, currentVersion_, &readable) : std::nullopt;
    // No feed at all also lands here, since `readable` stays false. A background check fails
    // silently.
    if (!readable) {
        if (userInitiated && onUserCheckFailed)
            onUserCheckFailed();
        return;
    }
    // An equal or older version counts as no update, and so does a feed without items. This is
    // reported for background checks as well.
    if (!newest || compareVersions(newest->version, currentVersion_) <= 0) {
        if (onNoUpdateFound)
            onNoUpdateFound();
        return;
    }
    if (onValidUpdateFound)
        onValidUpdateFound(newest->critical);
    // The same page asked for twice in a row (a check and the settings' follow-up) opens once.
    const bool recentlyOpened = lastOpenedPage_ == newest->releasePage && lastOpened_.isValid() && lastOpened_.elapsed() < 10000;
    // The callback above runs for both kinds of check, but only a user's check opens the page.
    if (userInitiated && !newest->releasePage.isEmpty() && !recentlyOpened && urlOpener) {
        lastOpenedPage_ = newest->releasePage;
        lastOpened_.start();
        urlOpener(newest->releasePage);
    }
}
