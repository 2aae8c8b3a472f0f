#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// How the profile section reads the signed-in user's document (with the usage status merged in)
// and writes its figures. Pure functions; no widgets.
namespace ProfileFormatting {

using Profile = std::optional<QVariantMap>;

// "edu_email" when it is non-empty text, else "email" when it is text (even empty), else "".
QString userEmail(const Profile& profile);
// A local part of more than 30 characters keeps its first 30, then "...@" and the domain.
QString shortenedEmail(const QString& email);
// Characters as the user sees them (grapheme clusters).
int characterCount(const QString& text);
// The shared width of the e-mail button, the plan button and the usage bar.
int referenceWidth(const QString& shortenedEmail);

// A number under `key`: a number as itself, a Boolean as 0, text spelling a whole C-locale
// floating-point number (no spaces around it) as that number, anything else 0.
double numberValue(const Profile& profile, const QString& key);

QString planShown(const Profile& profile);         // "plan" text, else "Free"
QString planForLimitLookup(const Profile& profile); // "plan" text, else "basic"
// "Free" exactly, or a subscription billed exactly "yearly".
bool isFreeOrYearlyPlan(const Profile& profile);
// "usage_refresh_date" as a date, an internet date-time text with seconds and a zone but no
// fraction, or seconds since 1970; none otherwise.
std::optional<QDateTime> usageRefreshDate(const Profile& profile);

// "13 / 100" for a usage of 12.3 and a limit of 100.
QString usageText(double currentUsage, qint64 maxUsage);
// "+2" for credits of 2.9; none when there are no credits.
std::optional<QString> creditsText(double credits);
// The filled fraction of the usage bar (needs a limit above 0).
double usageFraction(double currentUsage, qint64 maxUsage);

}  // namespace ProfileFormatting
