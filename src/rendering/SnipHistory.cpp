#include "rendering/SnipHistory.h"

#include "platform/DebugLog.h"
#include "platform/WholeFile.h"
#include "rendering/TextOrMathRule.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace {

const QString kToday = QStringLiteral("Today");
const QString kYesterday = QStringLiteral("Yesterday");
const QString kLast7Days = QStringLiteral("Last 7 days");
const QString kOlder = QStringLiteral("Older");

// Direct, non-hidden entries whose name extension is exactly "json" (files and folders alike),
// sorted by name; nullopt when the folder cannot be listed.
std::optional<QStringList> recordNames(const QString& folder, QString* error)
{
    QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable()) {
        *error = QStringLiteral("The folder \u201c") + QFileInfo(folder).fileName() + QStringLiteral("\u201d cannot be read.");
        return std::nullopt;
    }
    QStringList names;
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name))
        if (QFileInfo(name).suffix() == QLatin1String("json"))
            names.append(name);
    return names;
}

// Reads "timestamp" and "latex" of a record without building a document: every other value is
// checked for well-formed JSON and skipped. Anything it does not handle by itself (non-ASCII
// bytes, \u escapes, deep nesting, a repeated key, an unusual number, any syntax error) makes it
// give up, and the record is parsed in full instead, so results and error messages stay those of
// the JSON parser.
class RecordScanner {
public:
    explicit RecordScanner(const QByteArray& bytes) : p_(bytes.constData()), end_(p_ + bytes.size()) {}

    struct Fields {
        std::optional<double> timestamp;  // set when "timestamp" is a number
        bool timestampSeen = false;
        std::optional<QString> latex;  // set when "latex" is a string
        bool latexSeen = false;
    };

    std::optional<Fields> scan()
    {
        Fields fields;
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        if (!take('}')) {
            for (;;) {
                skipSpace();
                QByteArray key;
                if (!string(&key))
                    return std::nullopt;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                if (key == "timestamp") {
                    if (fields.timestampSeen)
                        return std::nullopt;
                    fields.timestampSeen = true;
                    if (p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) {
                        double value = 0;
                        if (!number(&value))
                            return std::nullopt;
                        fields.timestamp = value;
                    } else if (!value(0)) {
                        return std::nullopt;
                    }
                } else if (key == "latex") {
                    if (fields.latexSeen)
                        return std::nullopt;
                    fields.latexSeen = true;
                    if (p_ < end_ && *p_ == '"') {
                        QByteArray text;
                        if (!string(&text))
                            return std::nullopt;
                        fields.latex = QString::fromLatin1(text);  // ASCII only, checked by string()
                    } else if (!value(0)) {
                        return std::nullopt;
                    }
                } else if (!value(0)) {
                    return std::nullopt;
                }
                skipSpace();
                if (take('}'))
                    break;
                if (!take(','))
                    return std::nullopt;
            }
        }
        skipSpace();
        if (p_ != end_)
            return std::nullopt;
        return fields;
    }

private:
    bool take(char c)
    {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            return false;
        p_ += n;
        return true;
    }

    // A string of printable ASCII with simple escapes; its content goes to `out` when given.
    bool string(QByteArray* out)
    {
        if (!take('"'))
            return false;
        for (;;) {
            const char* start = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
                const auto c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c >= 0x80)
                    return false;
                ++p_;
            }
            if (out)
                out->append(start, p_ - start);
            if (p_ == end_)
                return false;
            if (*p_++ == '"')
                return true;
            if (p_ == end_)
                return false;
            char c = *p_++;
            switch (c) {
            case '"': case '\\': case '/': break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            default: return false;  // \u and anything else: the full parser decides
            }
            if (out)
                out->append(c);
        }
    }

    // A JSON number written the usual way, with a finite value.
    bool number(double* out)
    {
        const char* start = p_;
        take('-');
        if (take('0')) {
        } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        } else {
            return false;
        }
        if (take('.')) {
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            if (p_ == digits)
                return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!take('+'))
                take('-');
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            if (p_ == digits)
                return false;
        }
        if (p_ - start > 40)
            return false;
        bool ok = false;
        const double value = QByteArray(start, p_ - start).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return false;
        if (out)
            *out = value == 0 ? 0.0 : value;  // "-0" reads as the integer 0
        return true;
    }

    bool value(int depth)
    {
        if (depth > 32 || p_ == end_)
            return false;
        switch (*p_) {
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        case '[': {
            ++p_;
            skipSpace();
            if (take(']'))
                return true;
            for (;;) {
                skipSpace();
                if (!value(depth + 1))
                    return false;
                skipSpace();
                if (take(']'))
                    return true;
                if (!take(','))
                    return false;
            }
        }
        case '{': {
            ++p_;
            skipSpace();
            if (take('}'))
                return true;
            for (;;) {
                skipSpace();
                if (!string(nullptr))
                    return false;
                skipSpace();
                if (!take(':'))
                    return false;
                skipSpace();
                if (!value(depth + 1))
                    return false;
                skipSpace();
                if (take('}'))
                    return true;
                if (!take(','))
                    return false;
            }
        }
        default:
            return number(nullptr);
        }
    }

    const char* p_;
    const char* end_;
};

// Modification time with the file system's full precision; nullopt when it cannot be read.
std::optional<double> modificationTime(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}

// The instant `seconds` after 1970 (UTC, to the millisecond), or an invalid date when the
// calendar cannot hold it (not finite, or beyond the 64-bit millisecond range).
QDateTime instantOf(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    // 2^63 is exact in a double; the range is half open.
    if (!std::isfinite(ms) || ms < -9223372036854775808.0 || ms >= 9223372036854775808.0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}

// Whole calendar days from `from` to `to` in the zone, truncated towards zero. Exact up to a week
// each way; further off only the calendar-day count matters to the caller, and shifting a date
// near the calendar's ends could leave its range.
qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to)
{
    qint64 days = from.date().daysTo(to.date());
    if (days > 0 && days <= 8 && from.addDays(days) > to)
        --days;
    else if (days < 0 && days >= -8 && from.addDays(days) < to)
        ++days;
    return days;
}

// Whole calendar months from `from` to `to` (from <= to); dates whole years apart count as 12
// or more without being shifted (their year numbers may be far apart).
int wholeMonthsBetween(const QDateTime& from, const QDateTime& to)
{
    const qint64 years = qint64(to.date().year()) - qint64(from.date().year());
    if (years > 1)
        return 12 * 2;
    int months = int(years) * 12 + (to.date().month() - from.date().month());
    if (months > 0 && from.addMonths(months) > to)
        --months;
    return months;
}

// A section title stands alone, so the nominative (stand-alone) month name is used.
QString monthTitle(const QDateTime& local, const QLocale& locale)
{
    return locale.standaloneMonthName(local.date().month(), QLocale::LongFormat);
}

}  // namespace

HistoryCalendar HistoryCalendar::current()
{
    return {QDateTime::currentDateTime(), QTimeZone::systemTimeZone(), QLocale()};
}

namespace SnipHistory {

std::optional<HistoryDirectorySignature> directorySignature(const QString& folder)
{
    QString error;
    const auto names = recordNames(folder, &error);
    if (!names) {
        debugLog(QStringLiteral("Error reading history directory signature: ") + error);
        return std::nullopt;
    }
    HistoryDirectorySignature signature;
    signature.itemCount = names->size();
    for (const QString& name : *names)
        if (const auto time = modificationTime(folder + QLatin1Char('/') + name))
            signature.latestModificationTime = std::max(signature.latestModificationTime, *time);
    return signature;
}

std::optional<HistoryItem> loadHistoryItem(const QString& filePath)
{
    const QString name = QFileInfo(filePath).fileName();
    auto fail = [&](const QString& why) -> std::optional<HistoryItem> {
        debugLog(QStringLiteral("Error loading history item ") + name + QStringLiteral(": ") + why);
        return std::nullopt;
    };
    QFile file;
    if (const auto error = openRegularFile(file, filePath, maxRecordBytes))
        return fail(error->description);
    // Read, not mapped: another program may cut the file short while it is parsed, and a mapped
    // page past the new end kills the process (SIGBUS). The size is bounded above.
    const QByteArray bytes = file.readAll();
    QString error;
    std::optional<HistoryItem> item = decodeHistoryItem(bytes, filePath, &error);
    if (!item)
        return fail(error);
    return item;
}

std::optional<HistoryItem> decodeHistoryItem(const QByteArray& bytes, const QString& filePath, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<HistoryItem> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    auto makeItem = [&](double seconds, QString latex) {
        HistoryItem item;
        item.id = QFileInfo(filePath).fileName();
        item.filePath = QFileInfo(filePath).absoluteFilePath();
        item.seconds = seconds;
        item.timestamp = instantOf(item.seconds);
        item.latex = std::move(latex);
        item.previewText = makeHistoryPreviewText(item.latex);
        return item;
    };
    // Most of a record is its image, which the list never shows: scan past it where the record
    // is plain, parse it in full otherwise.
    if (const auto fields = RecordScanner(bytes).scan()) {
        if (!fields->timestamp)
            return fail(QStringLiteral("\"timestamp\" is missing or not a number"));
        if (!fields->latex)
            return fail(QStringLiteral("\"latex\" is missing or not a string"));
        return makeItem(*fields->timestamp, *fields->latex);
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("the record is not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    const QJsonValue latex = object.value(QLatin1String("latex"));
    if (!timestamp.isDouble())
        return fail(QStringLiteral("\"timestamp\" is missing or not a number"));
    if (!latex.isString())
        return fail(QStringLiteral("\"latex\" is missing or not a string"));
    return makeItem(timestamp.toDouble(), latex.toString());
}

QList<HistoryItem> loadAllHistoryItems(const QString& folder)
{
    QString error;
    const auto names = recordNames(folder, &error);
    if (!names) {
        debugLog(QStringLiteral("Error loading history: ") + error);
        return {};
    }
    // Records are independent, and reading and parsing them is most of the work: several
    // threads take small batches in turn, each result lands in its name's slot, so the outcome
    // is the same as reading them one after another.
    const qsizetype count = names->size();
    std::vector<std::optional<HistoryItem>> loaded(static_cast<size_t>(count));
    constexpr qsizetype batch = 32;
    std::atomic<qsizetype> next{0};
    auto work = [&] {
        for (qsizetype first = next.fetch_add(batch); first < count; first = next.fetch_add(batch))
            for (qsizetype i = first, end = std::min(count, first + batch); i < end; ++i)
                loaded[size_t(i)] = loadHistoryItem(folder + QLatin1Char('/') + names->at(i));
    };
    const int threads = int(std::min<qsizetype>(std::clamp(int(std::thread::hardware_concurrency()), 1, 8), (count + batch - 1) / batch));
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (auto& worker : workers)
        worker.join();

    QList<HistoryItem> items;
    items.reserve(count);
    for (auto& item : loaded)
        if (item)
            items.append(std::move(*item));
    sortNewestFirst(items);
    return items;
}

void sortNewestFirst(QList<HistoryItem>& items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.seconds > b.seconds; });
}

namespace {

// The title of `date`, with `now` already in the calendar's zone (it is the same for every item).
QString titleAt(const QDateTime& date, const QDateTime& now, const HistoryCalendar& calendar)
{
    // A date the calendar cannot hold has no known distance to now.
    if (!date.isValid())
        return kOlder;
    const QDateTime local = date.toTimeZone(calendar.timeZone);
    if (!local.isValid() || !local.date().isValid())
        return kOlder;
    const qint64 dayDifference = local.date().daysTo(now.date());
    if (dayDifference == 0)
        return kToday;
    if (dayDifference == 1)
        return kYesterday;
    if (wholeDaysBetween(local, now) < 7)  // also every date in the future
        return kLast7Days;
    if (wholeMonthsBetween(local, now) >= 12)
        return kOlder;
    return monthTitle(local, calendar.locale);
}

}  // namespace

QString sectionTitle(const QDateTime& date, const HistoryCalendar& calendar)
{
    return titleAt(date, calendar.now.toTimeZone(calendar.timeZone), calendar);
}

QHash<QString, QList<HistoryItem>> groupItemsBySection(const QList<HistoryItem>& items, const HistoryCalendar& calendar)
{
    const QDateTime now = calendar.now.toTimeZone(calendar.timeZone);
    QHash<QString, QList<HistoryItem>> groups;
    for (const HistoryItem& item : items)
        groups[titleAt(item.timestamp, now, calendar)].append(item);
    return groups;
}

QList<HistorySection> buildSections(const QList<HistoryItem>& items, const HistoryCalendar& calendar)
{
    auto groups = groupItemsBySection(items, calendar);
    const QDateTime now = calendar.now.toTimeZone(calendar.timeZone);
    QStringList order{kToday, kYesterday, kLast7Days};
    for (int k = 0; k > -12; --k)
        order.append(monthTitle(now.addMonths(k), calendar.locale));
    order.append(kOlder);

    QList<HistorySection> sections;
    for (const QString& title : order) {
        auto group = groups.find(title);
        if (group == groups.end())
            continue;
        HistorySection section{title, title, std::move(*group)};
        groups.erase(group);  // a title appears once in the order list; guard anyway
        sortNewestFirst(section.items);
        sections.append(std::move(section));
    }
    return sections;
}

}  // namespace SnipHistory
