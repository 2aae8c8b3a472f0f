/*
 * Turns a loosely typed account profile into texts and numbers for display. A field may be missing
 * or of an unexpected type, so each reader checks the variant's type and falls back to a default
 * or to no value instead of failing. The helpers at the end take plain numbers, such as those
 * numberValue gives, and format usage, credits and the filled share of a bar.
 */
#include "settings/ProfileFormatting.h"

#include "app/ChatHistoryItem.h"

#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <clocale>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace ProfileFormatting {

namespace {

bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// No profile and a missing key both give an invalid variant, so callers have one case to handle.
QVariant valueOf(const Profile& profile, const QString& key)
{
    return profile ? profile->value(key) : QVariant();
}

// The whole text as a floating-point number in the C locale's syntax, or none.
std::optional<double> parseCNumber(const QString& text)
{
    // strtod skips leading white space by itself, so it has to be refused beforehand.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // Made once and kept. With it "1.5" is read as 1.5 even when the process runs in a locale with
    // a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // Parsing must reach the end of the text: "12abc" stops after "12" and gives none.
    if (end != bytes.constData() + bytes.size() || end == bytes.constData())
        return std::nullopt;
    return value;
}

}  // namespace

QString userEmail(const Profile& profile)
{
    const QVariant edu = valueOf(profile, QStringLiteral("edu_email"));
    // An empty edu_email counts as missing, so the ordinary address is used.
    if (isText(edu) && !edu.toString().isEmpty())
        return edu.toString();
    const QVariant email = valueOf(profile, QStringLiteral("email"));
    return isText(email) ? email.toString() : QString();
}

int characterCount(const QString& text)
{
    // Counts what a reader sees as one character, so a letter with a combining accent is one. For
    // "ab" the boundaries are 1, 2 and then -1, which ends the loop at 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString shortenedEmail(const QString& email)
{
    const QStringList parts = email.split(QLatin1Char('@'));
    if (parts.size() < 2 || characterCount(parts[0]) <= 30)
        return email;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, parts[0]);
    qsizetype end = 0;
    // The part has more than 30 characters here, so each step finds a boundary. Cutting at one
    // keeps surrogate pairs and combined characters whole.
    for (int i = 0; i < 30; ++i)
        end = finder.toNextBoundary();
    return parts[0].left(end) + QStringLiteral("...@") + parts[1];
}

// 20 characters give 20 * 8 + 12 = 172.
int referenceWidth(const QString& shortenedEmail) { return characterCount(shortenedEmail) * 8 + 12; }

double numberValue(const Profile& profile, const QString& key)
{
    if (!profile || !profile->contains(key))
        return 0;
    const QVariant v = profile->value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        // Without this case a true would not be told apart from the number 1.
        return 0;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toDouble();
    case QMetaType::QString:
        return parseCNumber(v.toString()).value_or(0);
    default:
        return 0;
    }
}

QString planShown(const Profile& profile)
{
    const QVariant plan = valueOf(profile, QStringLiteral("plan"));
    return isText(plan) ? plan.toString() : QStringLiteral("Free");
}

QString planForLimitLookup(const Profile& profile)
{
    const QVariant plan = valueOf(profile, QStringLiteral("plan"));
    // The fallback differs from planShown(): a missing plan is shown as "Free" but looked up as
    // "basic".
    return isText(plan) ? plan.toString() : QStringLiteral("basic");
}

bool isFreeOrYearlyPlan(const Profile& profile)
{
    // Goes through planShown(), so a profile without a plan counts as free too.
    if (planShown(profile) == QLatin1String("Free"))
        return true;
    const QVariant subscription = valueOf(profile, QStringLiteral("subscription"));
    if (subscription.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant cycle = subscription.toMap().value(QStringLiteral("billing_cycle"));
    return isText(cycle) && cycle.toString() == QLatin1String("yearly");
}

std::optional<QDateTime> usageRefreshDate(const Profile& profile)
{
    const QVariant v = valueOf(profile, QStringLiteral("usage_refresh_date"));
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime date = v.toDateTime();
        return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
    }
    case QMetaType::QString:
        return parseInternetDateTime(v.toString());
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        // A plain number is taken as seconds since the Unix epoch, in UTC.
        const double seconds = v.toDouble();
        if (!std::isfinite(seconds))
            return std::nullopt;
        // Beyond about three million years either way the date is held at that bound, so a far
        // future stays in the future instead of wrapping round to the past in milliseconds.
        constexpr double bound = 1e14;
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(std::clamp(seconds, -bound, bound) * 1000.0)), Qt::UTC);
    }
    default:
        return std::nullopt;
    }
}

QString usageText(double currentUsage, qint64 maxUsage)
{
    // Rounded up, so a started unit counts: 12.1 of 50 shows "13 / 50".
    return QString::asprintf("%.0f / %lld", std::ceil(currentUsage), static_cast<long long>(maxUsage));
}

std::optional<QString> creditsText(double credits)
{
    // Written as a negation so that NaN is refused along with zero and negative amounts.
    if (!(credits > 0))
        return std::nullopt;
    // Rounded down, unlike usage: 12.9 shows "+12".
    const double whole = std::floor(credits);
    // Beyond the 64-bit range the largest whole number is shown.
    const long long value = whole >= 9.2e18 ? std::numeric_limits<long long>::max() : static_cast<long long>(whole);
    return QStringLiteral("+") + QString::asprintf("%lld", value);
}

double usageFraction(double currentUsage, qint64 maxUsage)
{
    // Use beyond the limit is held at a full share: 60 of 50 gives 50 / 50 = 1. maxUsage is the
    // divisor, so callers must pass one above zero.
    return std::min(currentUsage, double(maxUsage)) / double(maxUsage);
}

}  // namespace ProfileFormatting
