#include "rendering/SnipHistory.h"

#include "platform/DebugLog.h"
#include "platform/WallClock.h"
#include "platform/WholeFile.h"
#include "rendering/TextOrMathRule.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const QString kToday = QStringLiteral("Today");
const QString kYesterday = QStringLiteral("Yesterday");
const QString kLast7Days = QStringLiteral("Last 7 days");
const QString kOlder = QStringLiteral("Older");

// The record entries of a folder: its direct entries that are not hidden and whose name
// extension is exactly "json" (files, folders and anything else alike), sorted by name as
// QDir::Name sorts (UTF-16 code units). The folder stays open so that every entry is looked at
// in the folder that was listed.
struct RecordListing {
    QString folder;                   // as given
    QStringList names;                // decoded, for the items
    std::vector<QByteArray> encoded;  // the same names as the file system has them
    double listedAt = 0;              // the clock, seconds since 1970, when the listing began
    std::unique_ptr<DIR, int (*)(DIR*)> dir{nullptr, &::closedir};
    int folderFd() const { return ::dirfd(dir.get()); }
};

double wallClockSeconds()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Lists with readdir rather than QDir: QDir builds a file info of every entry, which made the
// listing most of the cost of checking a large folder.
std::optional<RecordListing> listRecords(const QString& folder, QString* error)
{
    RecordListing listing;
    listing.folder = folder;
    listing.listedAt = wallClockSeconds();
    const auto cannotRead = [&] {
        *error = QStringLiteral("The folder \u201c") + QFileInfo(folder).fileName() + QStringLiteral("\u201d cannot be read.");
        return std::nullopt;
    };
    listing.dir.reset(::opendir(QFile::encodeName(folder).constData()));
    if (!listing.dir)
        return cannotRead();
    struct Entry {
        QString name;
        QByteArray encoded;
    };
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.dir.get());
        if (!entry)
            break;
        const char* name = entry->d_name;
        const size_t length = std::strlen(name);
        // Hidden names, "." and ".." among them, begin with a dot; so a kept name has something
        // before its ".json".
        if (name[0] == '.' || length <= 5 || std::memcmp(name + length - 5, ".json", 5) != 0)
            continue;
        QByteArray encoded(name, qsizetype(length));
        entries.push_back({QFile::decodeName(encoded), std::move(encoded)});
    }
    const int readError = errno;
    if (readError != 0)  // a listing cut short would hide records
        return cannotRead();
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    listing.names.reserve(qsizetype(entries.size()));
    listing.encoded.reserve(entries.size());
    for (Entry& entry : entries) {
        listing.names.append(std::move(entry.name));
        listing.encoded.push_back(std::move(entry.encoded));
    }
    return listing;
}

// Runs work(i) for every i below count on up to eight threads (this one included), which take
// small batches in turn; results go to per-index slots, so the outcome does not depend on the
// threads.
template <typename Work>
void forEachInParallel(qsizetype count, const Work& work)
{
    constexpr qsizetype batch = 32;
    std::atomic<qsizetype> next{0};
    auto run = [&] {
        for (qsizetype first = next.fetch_add(batch); first < count; first = next.fetch_add(batch))
            for (qsizetype i = first, end = std::min(count, first + batch); i < end; ++i)
                work(i);
    };
    const int threads =
        int(std::min<qsizetype>(std::clamp(int(std::thread::hardware_concurrency()), 1, 8), (count + batch - 1) / batch));
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(run);
    run();
    for (auto& worker : workers)
        worker.join();
}

// What the signature keeps of one entry, taken before the entry is read.
struct EntryState {
    quint64 digest = 0;
    std::optional<double> modified;  // seconds since 1970, full precision; none when the status is unknown
    int statusError = 0;             // errno of the failed status call
    struct stat status {};           // valid when `modified` is set
};

EntryState entryState(const RecordListing& listing, qsizetype i)
{
    const QByteArray& name = listing.encoded[size_t(i)];
    EntryState state;
    state.digest = qHashBits(name.constData(), size_t(name.size()), 0x5a17);
    const struct stat& info = state.status;
    // Follows links, as a read of the record does.
    if (::fstatat(listing.folderFd(), name.constData(), &state.status, 0) != 0) {
        state.statusError = errno;
        return state;
    }
    state.modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    // Identity, kind, size and both times: a record renamed, replaced by another file (even an
    // older one) or edited with its modification time put back still changes the digest.
    const qint64 fields[] = {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_mode), qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec),
                             qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)};
    state.digest = qHashBits(fields, sizeof fields, state.digest);
    return state;
}

std::vector<EntryState> entryStates(const RecordListing& listing)
{
    std::vector<EntryState> states(listing.encoded.size());
    forEachInParallel(qsizetype(states.size()), [&](qsizetype i) { states[size_t(i)] = entryState(listing, i); });
    return states;
}

// File systems keep times in steps of up to two seconds (FAT; one second on some others): an
// entry modified this close to the listing may be edited again without any field changing.
constexpr double kTimestampStep = 2.0;

HistoryDirectorySignature signatureOf(const RecordListing& listing, const std::vector<EntryState>& states)
{
    HistoryDirectorySignature signature;
    signature.itemCount = qint64(states.size());
    std::vector<quint64> digests;
    digests.reserve(states.size());
    for (const EntryState& state : states) {
        digests.push_back(state.digest);
        if (!state.modified)
            continue;
        signature.latestModificationTime = std::max(signature.latestModificationTime, *state.modified);
        if (std::abs(*state.modified - listing.listedAt) <= kTimestampStep)
            signature.recentChange = true;
    }
    if (!digests.empty())
        signature.entriesDigest = qHashBits(digests.data(), digests.size() * sizeof(quint64), digests.size());
    return signature;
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

    // Moves past printable ASCII other than '"' and '\\': the bulk of a record, its image in
    // Base64, is one such run.
    void skipPlainText()
    {
#if defined(__SSE2__)
        // Sixteen bytes at a time; a signed compare takes control and non-ASCII bytes together.
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (end_ - p_ >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                              _mm_cmplt_epi8(bytes, space));
            if (const int mask = _mm_movemask_epi8(stop)) {
                p_ += __builtin_ctz(unsigned(mask));
                return;
            }
            p_ += 16;
        }
#endif
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                return;
            ++p_;
        }
    }

    // A string of printable ASCII with simple escapes; its content goes to `out` when given.
    bool string(QByteArray* out)
    {
        if (!take('"'))
            return false;
        for (;;) {
            const char* start = p_;
            skipPlainText();
            if (out)
                out->append(start, p_ - start);
            if (p_ == end_)
                return false;
            if (const auto c = static_cast<unsigned char>(*p_); c < 0x20 || c >= 0x80)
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

// The item of a record's bytes; `id` and `filePath` as HistoryItem has them.
std::optional<HistoryItem> decodeRecord(const QByteArray& bytes, QString id, QString filePath, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<HistoryItem> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    auto makeItem = [&](double seconds, QString latex) {
        HistoryItem item;
        item.id = std::move(id);
        item.filePath = std::move(filePath);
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

void logSkippedRecord(const QString& name, const QString& why)
{
    debugLog(QStringLiteral("Error loading history item ") + name + QStringLiteral(": ") + why);
}

// The bytes of entry i of the listing, whose status was taken just before; opened as every file
// of user data is (openRegularFileAt). Read, not mapped: another program may cut the file short
// while it is parsed, and a mapped page past the new end kills the process (SIGBUS).
// Descriptor-relative calls spare the kernel the walk down the folder's path for every record.
std::optional<QByteArray> readListedRecord(const RecordListing& listing, qsizetype i, const struct stat& status,
                                           const QString& path, QString* error)
{
    int fd = -1;
    struct stat info {};
    if (const auto failure = openRegularFileAt(listing.folderFd(), listing.encoded[size_t(i)].constData(), path,
                                               SnipHistory::maxRecordBytes, &fd, &info, &status)) {
        *error = failure->description;
        return std::nullopt;
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Read to the end, which may lie elsewhere than the status said if the file changes; one byte
    // past the bound shows a record grown too large.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > SnipHistory::maxRecordBytes) {
                *error = path + QStringLiteral(" is larger than %1 bytes").arg(SnipHistory::maxRecordBytes);
                return std::nullopt;
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, SnipHistory::maxRecordBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += n;
        // A regular file that gave exactly the size it had is complete: no second call to see
        // the end.
        if (filled == qsizetype(info.st_size) && filled < bytes.size())
            break;
    }
    bytes.truncate(filled);
    return bytes;
}

// The listed records. `states` holds the entries' states when they were taken already (each
// before its entry is read, as here); when it is empty they are taken on the reading threads,
// each just before its entry is read. Either way a change made while the folder is read shows
// in the next signature. Records are independent, and reading and parsing them is most of the
// work of a load.
HistoryFolderContents readListedRecords(const RecordListing& listing, std::vector<EntryState> states)
{
    const qsizetype count = listing.names.size();
    const bool takeStates = states.empty();
    if (takeStates)
        states.resize(size_t(count));
    std::vector<std::optional<HistoryItem>> loaded(static_cast<size_t>(count));
    QString absoluteFolder = QFileInfo(listing.folder).absoluteFilePath();
    if (!absoluteFolder.endsWith(QLatin1Char('/')))
        absoluteFolder += QLatin1Char('/');
    forEachInParallel(count, [&](qsizetype i) {
        if (takeStates)
            states[size_t(i)] = entryState(listing, i);
        const EntryState& state = states[size_t(i)];
        const QString& name = listing.names.at(i);
        const QString path = listing.folder + QLatin1Char('/') + name;
        QString error;
        std::optional<QByteArray> bytes;
        if (!state.modified)
            error = QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(state.statusError));
        else
            bytes = readListedRecord(listing, i, state.status, path, &error);
        if (bytes)
            loaded[size_t(i)] = decodeRecord(*bytes, name, absoluteFolder + name, &error);
        if (!loaded[size_t(i)])
            logSkippedRecord(name, error);
    });

    HistoryFolderContents contents;
    contents.items.reserve(count);
    for (auto& item : loaded)
        if (item)
            contents.items.append(std::move(*item));
    SnipHistory::sortNewestFirst(contents.items);
    contents.signature = signatureOf(listing, states);
    return contents;
}

}  // namespace

HistoryCalendar HistoryCalendar::current()
{
    return {WallClock::now().toLocalTime(), QTimeZone::systemTimeZone(), QLocale()};
}

namespace SnipHistory {

std::optional<HistoryDirectorySignature> directorySignature(const QString& folder)
{
    QString error;
    const auto listing = listRecords(folder, &error);
    if (!listing) {
        debugLog(QStringLiteral("Error reading history directory signature: ") + error);
        return std::nullopt;
    }
    return signatureOf(*listing, entryStates(*listing));
}

std::optional<HistoryItem> loadHistoryItem(const QString& filePath)
{
    const QString name = QFileInfo(filePath).fileName();
    QFile file;
    if (const auto error = openRegularFile(file, filePath, maxRecordBytes)) {
        logSkippedRecord(name, error->description);
        return std::nullopt;
    }
    // Read, not mapped: another program may cut the file short while it is parsed, and a mapped
    // page past the new end kills the process (SIGBUS). The size is bounded above.
    const QByteArray bytes = file.readAll();
    QString error;
    std::optional<HistoryItem> item = decodeHistoryItem(bytes, filePath, &error);
    if (!item)
        logSkippedRecord(name, error);
    return item;
}

std::optional<HistoryItem> decodeHistoryItem(const QByteArray& bytes, const QString& filePath, QString* error)
{
    const QFileInfo info(filePath);
    return decodeRecord(bytes, info.fileName(), info.absoluteFilePath(), error);
}

QList<HistoryItem> loadAllHistoryItems(const QString& folder)
{
    return readHistoryFolder(folder).items;
}

HistoryFolderContents readHistoryFolder(const QString& folder)
{
    QString error;
    const auto listing = listRecords(folder, &error);
    if (!listing) {
        debugLog(QStringLiteral("Error loading history: ") + error);
        return {};
    }
    return readListedRecords(*listing, {});
}

std::optional<HistoryFolderContents> readHistoryFolderIfChanged(const QString& folder,
                                                                const std::optional<HistoryDirectorySignature>& cached)
{
    QString error;
    const auto listing = listRecords(folder, &error);
    if (!listing) {
        debugLog(QStringLiteral("Error reading history directory signature: ") + error);
        if (!cached)
            return std::nullopt;  // no listing then either
        debugLog(QStringLiteral("Error loading history: ") + error);
        return HistoryFolderContents{};
    }
    std::vector<EntryState> states = entryStates(*listing);
    // A signature taken right after a change cannot vouch that nothing changed since.
    if (cached && !cached->recentChange && signatureOf(*listing, states) == *cached)
        return std::nullopt;
    return readListedRecords(*listing, std::move(states));
}

void sortNewestFirst(QList<HistoryItem>& items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.seconds > b.seconds; });
}

namespace {

// The title of `date`, with `now` already in the calendar's zone (it is the same for every item).
// `day` becomes the date's local day when every instant of that day has the same title, and
// stays invalid otherwise.
QString titleAt(const QDateTime& date, const QDateTime& now, const HistoryCalendar& calendar, QDate* day = nullptr)
{
    // A date the calendar cannot hold has no known distance to now.
    if (!date.isValid())
        return kOlder;
    const QDateTime local = date.toTimeZone(calendar.timeZone);
    if (!local.isValid() || !local.date().isValid())
        return kOlder;
    const qint64 dayDifference = local.date().daysTo(now.date());
    // Only two days have a title that depends on the time of day: the one a week back, and the
    // one a whole year back (where the last whole month may still be missing).
    const qint64 years = qint64(now.date().year()) - qint64(local.date().year());
    const bool timeDecides = dayDifference == 7 || (years <= 1 && years * 12 + (now.date().month() - local.date().month()) == 12);
    if (day && !timeDecides)
        *day = local.date();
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
    // Items come mostly in time order, many on one day: the title of the last item's day is kept
    // with the day's bounds, so most items need no calendar arithmetic.
    qint64 dayStart = 0;
    qint64 dayEnd = 0;  // empty range: nothing kept yet
    QString dayTitle;
    QList<HistoryItem>* group = nullptr;
    for (const HistoryItem& item : items) {
        const qint64 ms = item.timestamp.isValid() ? item.timestamp.toMSecsSinceEpoch() : 0;
        if (!item.timestamp.isValid() || ms < dayStart || ms >= dayEnd) {
            QDate day;
            dayTitle = titleAt(item.timestamp, now, calendar, &day);
            group = &groups[dayTitle];
            const QDateTime start = day.isValid() ? day.startOfDay(calendar.timeZone) : QDateTime();
            const QDateTime end = day.isValid() ? day.addDays(1).startOfDay(calendar.timeZone) : QDateTime();
            if (start.isValid() && end.isValid()) {
                dayStart = start.toMSecsSinceEpoch();
                dayEnd = end.toMSecsSinceEpoch();
            } else {
                dayStart = dayEnd = 0;
            }
        }
        group->append(item);
    }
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
        // Items usually arrive newest first already; a stable sort would keep them as they are.
        if (!std::is_sorted(section.items.cbegin(), section.items.cend(),
                            [](const HistoryItem& a, const HistoryItem& b) { return a.seconds > b.seconds; }))
            sortNewestFirst(section.items);
        sections.append(std::move(section));
    }
    return sections;
}

}  // namespace SnipHistory
