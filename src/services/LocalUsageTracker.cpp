/*
 * Counts uses in the preferences and posts usage and metric reports through WebAPI. The object
 * holds no counter itself; incrementCount reads and writes the stored one and calls reportUsage
 * when a batch is full, while sendMetric posts directly without counting. WebAPI::send takes two
 * handlers, one for a started request and one for a request that was not sent. Either way the
 * outcome ends in the debug log and the caller learns nothing of it.
 */
#include "services/LocalUsageTracker.h"

#include "platform/DebugLog.h"
#include "platform/Preferences.h"
#include "services/WebAPI.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QStringDecoder>

namespace {

const QString logPrefix = QStringLiteral("LocalUsageTracker: ");

void log(const QString& line) { debugLog(logPrefix + line); }

// The reply body as text when it is valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The bytes are converted in this assignment, so hasError() must be asked after it, not
    // before.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

LocalUsageTracker& LocalUsageTracker::shared()
{
    static LocalUsageTracker* tracker = new LocalUsageTracker;  // lives for the whole process
    return *tracker;
}

void LocalUsageTracker::incrementCount(const QString& countKey, const QString& type)
{
    Preferences& prefs = Preferences::shared();
    // With a batch of five, stored values 0 to 3 are raised by one. A stored 4 means this is the
    // fifth use, so it resets and reports; -1 or 9 takes the same path.
    const qint64 stored = prefs.intValue(countKey, 0);
    // A count outside 0..batchSize-1 was written by someone else; adding to it could overflow,
    // so it counts as a batch that is due.
    if (stored >= 0 && stored < batchSize - 1) {
        prefs.setValue(countKey, stored + 1);
        return;
    }
    // Reset before reporting: a report that fails is lost with its five uses, never counted twice.
    prefs.setValue(countKey, 0);
    reportUsage(type);
}

void LocalUsageTracker::reportUsage(const QString& type)
{
    WebAPI::Call call;
    call.path = QString::fromLatin1(WebAPI::Path::trackLocalUsage);
    call.body = WebAPI::jsonBody(QJsonObject{{QStringLiteral("type"), type}});
    WebAPI::send(
        call, this,
        [type](QNetworkReply* reply) {
            // The handler keeps its own copy of `type` and touches no member, so no object is
            // passed along with it.
            WebAPI::onFinished(reply, nullptr, [type](const WebAPI::Response& response) {
                if (response.transportError) {
                    log(QStringLiteral("Network error: ") + *response.transportError);
                } else if (response.status == 200) {
                    log(QStringLiteral("Successfully reported ") + type + QStringLiteral(" usage to server"));
                    if (const auto text = utf8Text(response.body))
                        log(QStringLiteral("Server response: ") + *text);
                } else if (response.status) {
                    // Any status other than 200 is logged as an error here, even a 201. A reply
                    // with neither a transport error nor a status logs nothing.
                    log(QStringLiteral("HTTP error ") + QString::number(*response.status));
                    // fromUtf8 puts replacement characters in place of malformed bytes, so an
                    // error body is logged even when it is not valid text.
                    log(QStringLiteral("Response: ") + QString::fromUtf8(response.body));
                }
            });
        },
        [](WebAPI::NotSent why, const QString& description) {
            // The other reasons, such as having no signed-in user, pass without a log line.
            if (why == WebAPI::NotSent::tokenError)
                log(QStringLiteral("Error getting ID token: ") + description);
        });
}

void LocalUsageTracker::sendMetric(const QString& name, int amount)
{
    // The amount goes out exactly as given, with one request per call.
    WebAPI::Call call;
    call.path = QString::fromLatin1(appMetricsEndpoint);
    call.body = WebAPI::jsonBody(QJsonObject{{QStringLiteral("metric"), name}, {QStringLiteral("amount"), amount}});
    WebAPI::send(
        call, this,
        [name](QNetworkReply* reply) {
            WebAPI::onFinished(reply, nullptr, [name](const WebAPI::Response& response) {
                if (response.transportError) {
                    log(QStringLiteral("Network error sending ") + name + QStringLiteral(": ") + *response.transportError);
                    return;
                }
                // The status is dereferenced further down, so a reply without one has to leave
                // here.
                if (!response.status) {
                    log(QStringLiteral("Invalid response while sending ") + name);
                    return;
                }
                if (response.ok())
                    log(QStringLiteral("Successfully sent ") + name + QStringLiteral(" metric"));
                else
                    log(QStringLiteral("HTTP error ") + QString::number(*response.status) + QStringLiteral(" while sending ") + name);
                // Reached for success and HTTP errors alike; a body that is not valid UTF-8 is
                // left out of the log.
                if (const auto text = utf8Text(response.body))
                    log(name + QStringLiteral(" response: ") + *text);
            });
        },
        [name](WebAPI::NotSent why, const QString& description) {
            // There is no default case, so a compiler that checks enum switches can point out a
            // reason added later.
            switch (why) {
            case WebAPI::NotSent::noUser:
                log(QStringLiteral("No authenticated user, skipping ") + name + QStringLiteral(" metric"));
                break;
            case WebAPI::NotSent::tokenError:
                log(QStringLiteral("Error getting ID token for ") + name + QStringLiteral(": ") + description);
                break;
            case WebAPI::NotSent::noToken:
                log(QStringLiteral("Failed to get ID token for ") + name);
                break;
            case WebAPI::NotSent::invalidAddress:
                break;
            }
        });
}
