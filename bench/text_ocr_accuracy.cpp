// Word accuracy of the text recogniser against the `tesseract IMAGE -` command on the same files,
// over generated images of what screens show. Each category is one benchmark; its counters give
// the mean word accuracy of the app and of the command (100 minus word substitutions, deletions
// and insertions per 100 known words, never below 0), the words each invented (insertions: words
// read where the known text has none) and the mean time per image of each. The command runs
// without its OpenMP threads, as the in-process engine runs each recognition, one file after the
// other beside the app, so machine load hits both alike. With TEXT_OCR_READINGS=1 in the
// environment every image's readings are printed; the figures over all images come last.
#include "ScreenTextImages.h"
#include "ocr/LocalTextOCRService.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using ScreenTextImages::Style;

// Both readers are timed with this on the steady clock, so a change of the system time during a
// run cannot distort a figure. The result keeps fractions of a millisecond.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One test image in the two forms its readers need: the recogniser in this process gets the
// encoded bytes in `file`, the command opens `path`, which holds the same bytes. Both readings are
// scored against `text`.
struct Image {
    QString name;
    QString path;
    QByteArray file;
    QString text;
};

const QString sans = QStringLiteral("DejaVu Sans");
const QString serif = QStringLiteral("DejaVu Serif");
const QString mono = QStringLiteral("DejaVu Sans Mono");

// Sets only the four basics and leaves the other fields at their defaults; callers add JPEG
// quality, noise, blur or rotation to the returned copy.
Style style(const QString& family, int pixelSize, QColor ink, QColor paper)
{
    Style s;
    s.family = family;
    s.pixelSize = pixelSize;
    s.ink = ink;
    s.paper = paper;
    return s;
}

// What to render for one image. Entries that give only a name and a style get three lines of seven
// words.
struct Spec {
    QString name;
    Style style;
    int lines = 3;
    int words = 7;
};

// Called by main for the category names and by images() for the contents. The map is sorted by
// name, so the order is clean, colour, dark, jpeg_q50 and so on, not the order of the code below.
// Seeds and file numbers are handed out in that order, so an added entry changes the text of every
// image after it.
std::map<QString, std::vector<Spec>> specs()
{
    std::map<QString, std::vector<Spec>> out;
    for (const QString& family : {sans, serif, mono}) {
        for (int px : {11, 14, 18, 24, 32, 40}) {
            // Of these sizes only 11 is odd and lands on white; the others get light grey paper.
            const QColor paper = px % 2 ? QColor(Qt::white) : QColor(0xf0, 0xf0, 0xf0);
            // Type of 32 and 40 px gets five words to a line instead of seven, which keeps its
            // lines shorter.
            out["clean"].push_back({QStringLiteral("%1 %2 px").arg(family).arg(px), style(family, px, Qt::black, paper), 3,
                                    px >= 32 ? 5 : 7});
        }
    }
    out["dark"] = {
        {QStringLiteral("sans 14"), style(sans, 14, QColor(0xdc, 0xdc, 0xdc), QColor(0x1e, 0x1e, 0x1e))},
        {QStringLiteral("mono 16"), style(mono, 16, QColor(0xab, 0xb2, 0xbf), QColor(0x28, 0x2c, 0x34))},
        {QStringLiteral("serif 20"), style(serif, 20, Qt::white, QColor(0x20, 0x21, 0x24))},
        {QStringLiteral("sans 12"), style(sans, 12, QColor(0xe0, 0xe0, 0xe0), QColor(0x30, 0x30, 0x30))},
    };
    // Ink and paper are greys only 48 to 58 levels of 255 apart: 0x6e on 0xa8 is 110 against 168.
    out["low_contrast"] = {
        {QStringLiteral("sans 18"), style(sans, 18, QColor(0x6e, 0x6e, 0x6e), QColor(0xa8, 0xa8, 0xa8))},
        {QStringLiteral("sans 14"), style(sans, 14, QColor(0x90, 0x90, 0x90), QColor(0xc8, 0xc8, 0xc8))},
        {QStringLiteral("serif 24"), style(serif, 24, QColor(0xb0, 0xb0, 0xb0), QColor(0xe0, 0xe0, 0xe0))},
        {QStringLiteral("mono 16"), style(mono, 16, QColor(0x40, 0x40, 0x40), QColor(0x70, 0x70, 0x70))},
    };
    out["colour"] = {
        {QStringLiteral("blue on yellow"), style(sans, 16, QColor(0x1a, 0x3c, 0xc8), QColor(0xff, 0xf2, 0xa0))},
        {QStringLiteral("red on light blue"), style(serif, 18, QColor(0xc0, 0x18, 0x18), QColor(0xd8, 0xec, 0xff))},
        {QStringLiteral("white on blue"), style(sans, 14, Qt::white, QColor(0x2a, 0x6f, 0xdb))},
        {QStringLiteral("green on pink"), style(mono, 16, QColor(0x11, 0x66, 0x22), QColor(0xff, 0xd8, 0xe0))},
        {QStringLiteral("yellow on purple"), style(sans, 20, QColor(0xff, 0xe0, 0x66), QColor(0x4b, 0x2a, 0x7a))},
    };
    {
        auto& jpeg = out["jpeg_q50"];
        const QString families[] = {sans, serif, mono};
        // The counter varies family and paper along with the size: 12 px sans on white, 14 px
        // serif on grey, 16 px mono on white, 20 px sans on grey.
        int i = 0;
        for (int px : {12, 14, 16, 20}) {
            Style s = style(families[i % 3], px, Qt::black, i % 2 ? QColor(0xf4, 0xf4, 0xf4) : QColor(Qt::white));
            s.jpegQuality = 50;
            jpeg.push_back({QStringLiteral("%1 %2 px").arg(s.family).arg(px), s});
            ++i;
        }
        Style dark = style(sans, 16, QColor(0xdc, 0xdc, 0xdc), QColor(0x1e, 0x1e, 0x1e));
        dark.jpegQuality = 50;
        jpeg.push_back({QStringLiteral("dark sans 16 px"), dark});
    }
    {
        auto& texture = out["texture_noise"];
        // Takes the style by value, so each call changes its own copy. All five effects are
        // overwritten, zeros included, whatever the defaults are. The first call below reads as
        // texture 0.5, noise 14, blur 0.7, 0.8 degrees, margin 0, then five lines of eight words.
        const auto add = [&](const QString& name, Style s, double texture_, double noise, double blur, double degrees,
                             int margin, int lines, int words) {
            s.textureStrength = texture_;
            s.noiseSigma = noise;
            s.blurSigma = blur;
            s.rotationDegrees = degrees;
            s.margin = margin;
            texture.push_back({name, s, lines, words});
        };
        const QColor paleYellow(0xff, 0xf6, 0xc0);
        add(QStringLiteral("pale yellow photo"), style(sans, 24, QColor(0x22, 0x22, 0x22), paleYellow), 0.5, 14, 0.7, 0.8, 0,
            5, 8);
        add(QStringLiteral("pale yellow, grainy, wide margin"), style(sans, 24, QColor(0x22, 0x22, 0x22), paleYellow), 0.3,
            28, 0.8, 0.8, 80, 5, 8);
        add(QStringLiteral("sepia texture"), style(sans, 20, Qt::black, QColor(0xd8, 0xd0, 0xc0)), 1, 10, 0, 0, 0, 3, 7);
        add(QStringLiteral("noisy blue"), style(serif, 22, QColor(0x10, 0x10, 0x30), QColor(0xc8, 0xdc, 0xe8)), 0.8, 18, 0.6,
            0, 0, 3, 7);
        add(QStringLiteral("light on dark photo"), style(sans, 18, Qt::white, QColor(0x40, 0x48, 0x50)), 0.6, 12, 0, 0, 0, 3,
            7);
        add(QStringLiteral("grainy mono"), style(mono, 18, Qt::black, QColor(0xe8, 0xe8, 0xe0)), 0, 25, 0, 0, 0, 3, 7);
        add(QStringLiteral("small text on texture"), style(sans, 14, QColor(0x20, 0x20, 0x20), QColor(0xe0, 0xd8, 0xc8)), 0.7,
            12, 0.4, 0.5, 40, 4, 8);
    }
    {
        auto& rotation = out["rotation"];
        const QString families[] = {sans, serif, mono};
        int i = 0;
        for (double degrees : {0.5, -1.0, 1.5, 2.0}) {
            // Family and size step together: sans 16, serif 18, mono 20, then sans 22, each with
            // its own angle.
            Style s = style(families[i % 3], 16 + 2 * (i % 4), Qt::black, Qt::white);
            s.rotationDegrees = degrees;
            rotation.push_back({QStringLiteral("%1 %2 px, %3 deg").arg(s.family).arg(s.pixelSize).arg(degrees), s});
            ++i;
        }
    }
    return out;
}

// Every image, written once into a folder of its own for the command to read.
const std::map<QString, std::vector<Image>>& images()
{
    // Static, so the files last until the process ends: each category's benchmark reads them
    // later. It must be declared before `all`, whose initialiser already asks it for paths.
    static QTemporaryDir folder;
    // Filled once, on the first call, for all categories even when a filter runs only one. An
    // image therefore has the same seed and text whichever benchmarks are chosen.
    static const std::map<QString, std::vector<Image>> all = [] {
        std::map<QString, std::vector<Image>> out;
        std::uint32_t seed = 1;
        int index = 0;
        for (auto& [category, list] : specs()) {
            for (Spec spec : list) {
                // One seed drives both the words and the rendering, so every run produces the same
                // samples. `spec` is a copy, which is why it can be changed here.
                spec.style.seed = seed++;
                const auto sample = ScreenTextImages::render(
                    ScreenTextImages::proseLines(spec.lines, spec.words, spec.style.seed), spec.style);
                // Numbers run on across categories: clean takes 0.png to 17.png, colour and dark
                // follow, and the first JPEG is 27.jpg.
                Image image{spec.name, folder.filePath(QStringLiteral("%1.%2").arg(index++).arg(
                                           spec.style.jpegQuality > 0 ? QStringLiteral("jpg") : QStringLiteral("png"))),
                            sample.file, sample.text};
                QFile file(image.path);
                // A single failed or short write gives up the whole set. The empty map is kept for
                // the rest of the process, so every category then reports an error instead of
                // scoring a partial set.
                if (!file.open(QIODevice::WriteOnly) || file.write(image.file) != image.file.size())
                    return std::map<QString, std::vector<Image>>{};
                out[category].push_back(std::move(image));
            }
        }
        return out;
    }();
    return all;
}

// Curly quotes become straight ones, so quote style alone costs no accuracy. Line breaks count as
// any other space, but case and punctuation stay part of a word: "end." and "end" differ. Blank
// text gives an empty list.
QStringList words(QString text)
{
    text.replace(QChar(0x2018), QLatin1Char('\'')).replace(QChar(0x2019), QLatin1Char('\''));
    text.replace(QChar(0x201c), QLatin1Char('"')).replace(QChar(0x201d), QLatin1Char('"'));
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

struct Score {
    double accuracy = 0;  // percent
    int invented = 0;
};

// Word-level edit distance against the known text; insertions on one cheapest alignment are
// the invented words.
Score score(const QString& known, const QString& read)
{
    const QStringList r = words(known);
    const QStringList h = words(read);
    const auto n = r.size();
    const auto m = h.size();
    // d[i][j] is the fewest edits between the first i known words and the first j read words. The
    // extra row and column stand for an empty text: i deletions or j insertions.
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = int(i);
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = int(j);
    // Known "a b c" read as "a x b c" gives d[3][4] = 1, the one inserted word. The accuracy is
    // then 100 * (1 - 1/3), about 66.7.
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    }
    Score s;
    // Walks back from the full texts to the empty ones, retracing steps that explain each cell's
    // value. In the example it matches c and b, counts x as invented, then matches a.
    for (qsizetype i = n, j = m; i > 0 || j > 0;) {
        // The diagonal is tried first, so where alignments cost the same, a pairing of two words
        // wins over an insertion and a deletion.
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)) {
            --i;
            --j;
        } else if (j > 0 && d[i][j] == d[i][j - 1] + 1) {
            ++s.invented;
            --j;
        } else {
            // Only a deletion is left, and i is above zero here: in row 0 every cell is one more
            // than its left neighbour, so the insertion branch has taken it.
            --i;
        }
    }
    // Many extra words can make the distance exceed n: two known words and five edits would give
    // -150, which becomes 0. With no known words the divisor is 1, so reading nothing scores 100
    // and reading one word scores 0.
    s.accuracy = std::max(0.0, 100.0 * (1.0 - double(d[n][m]) / std::max<qsizetype>(n, 1)));
    return s;
}

// Returns nothing when the command cannot start, runs over ten minutes, crashes or exits with an
// error. An empty string is different: a successful run that found no text.
std::optional<QString> runCommand(const QString& path)
{
    QProcess read;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    read.setProcessEnvironment(env);
    read.start(QStringLiteral("tesseract"), {path, QStringLiteral("-")});
    if (!read.waitForFinished(600000) || read.exitStatus() != QProcess::NormalExit || read.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(read.readAllStandardOutput());
}

// Sums over every image of every category that ran, for the figures of the whole set.
struct Totals {
    // Accuracies are summed per image, not per category, so in the final mean a category weighs as
    // much as it has images.
    double images = 0, appAccuracy = 0, commandAccuracy = 0, appMs = 0, commandMs = 0;
    int appInvented = 0, commandInvented = 0;
};
Totals totals;

QString oneLine(QString text) { return text.trimmed().replace(QLatin1Char('\n'), QStringLiteral(" / ")); }

void BM_TextOCRAccuracy(benchmark::State& state, const QString& category)
{
    // Fetched before the loop, so rendering and writing the files stays out of the measured time.
    const auto& all = images();
    const auto found = all.find(category);
    if (found == all.end() || found->second.empty()) {
        state.SkipWithError("the images could not be written");
        return;
    }
    const std::vector<Image>& list = found->second;
    // The engine starts once before the clock runs, as in an app that has read a snip before.
    benchmark::DoNotOptimize(LocalTextOCRService::shared().validate());
    double appMs = 0, commandMs = 0, appAccuracy = 0, commandAccuracy = 0;
    int appInvented = 0, commandInvented = 0;
    for (auto _ : state) {
        // Scores start afresh on each pass and end up describing the last one, while the times
        // keep adding up and are divided by the number of passes below.
        appAccuracy = commandAccuracy = 0;
        appInvented = commandInvented = 0;
        for (const Image& image : list) {
            auto start = Clock::now();
            const auto app = LocalTextOCRService::shared().recognize(image.file);
            appMs += msSince(start);
            // This span covers starting the process, loading its engine and collecting its output,
            // whereas the app's engine is already running.
            start = Clock::now();
            const auto command = runCommand(image.path);
            commandMs += msSince(start);
            // Leaving here skips the code that adds to the totals, so a category cut short does
            // not enter the final figures.
            if (!command) {
                state.SkipWithError("the tesseract command failed (scripts/setup installs it)");
                return;
            }
            // A failed recognition counts as an empty reading: every known word is missed,
            // accuracy is 0 and nothing is invented. The category goes on, unlike after a failure
            // of the command.
            const QString appText = app ? *app : QString();
            const Score a = score(image.text, appText);
            const Score c = score(image.text, *command);
            appAccuracy += a.accuracy;
            commandAccuracy += c.accuracy;
            appInvented += a.invented;
            commandInvented += c.invented;
            if (state.iterations() == 0 && qEnvironmentVariableIsSet("TEXT_OCR_READINGS"))
                std::printf("%-14s %-34s app %5.1f %% (%d invented)  command %5.1f %% (%d invented)\n  known:   %s\n  app:     "
                            "%s\n  command: %s\n",
                            qPrintable(category), qPrintable(image.name), a.accuracy, a.invented, c.accuracy, c.invented,
                            qPrintable(oneLine(image.text)), qPrintable(oneLine(appText)), qPrintable(oneLine(*command)));
        }
    }
    const double images = double(list.size());
    // Two passes over five images would make ten runs. The list is known not to be empty here, so
    // the divisions hold.
    const double runs = double(state.iterations()) * images;
    state.counters["images"] = images;
    state.counters["app_accuracy"] = appAccuracy / images;
    state.counters["command_accuracy"] = commandAccuracy / images;
    // The invented words are sums over the category, not means per image.
    state.counters["app_invented"] = appInvented;
    state.counters["command_invented"] = commandInvented;
    state.counters["app_ms_per_image"] = appMs / runs;
    state.counters["command_ms_per_image"] = commandMs / runs;
    totals.images += images;
    totals.appAccuracy += appAccuracy;
    totals.commandAccuracy += commandAccuracy;
    totals.appInvented += appInvented;
    totals.commandInvented += commandInvented;
    // Reduced to the time of one pass, so that dividing by the image count in main gives
    // milliseconds per image.
    totals.appMs += appMs / double(state.iterations());
    totals.commandMs += commandMs / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is built, since that is when Qt picks its platform
    // plugin.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (const auto& [category, list] : specs()) {
        // A copy for the lambda to own: the map from specs() is gone after this loop, and the
        // benchmarks run later. Wall-clock time is used because the command works in a child
        // process, outside this process's CPU time.
        const QString name = category;
        benchmark::RegisterBenchmark(("BM_TextOCRAccuracy/" + category).toStdString().c_str(),
                                     [name](benchmark::State& state) { BM_TextOCRAccuracy(state, name); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    // Comes after the application object, which has by then removed Qt's own options from the
    // arguments.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stays zero when a filter matches nothing or every category failed, and the means below would
    // divide by it.
    if (totals.images > 0)
        std::printf("all %.0f images: app %.2f %% (%d invented, %.0f ms per image), command %.2f %% (%d invented, %.0f ms "
                    "per image)\n",
                    totals.images, totals.appAccuracy / totals.images, totals.appInvented, totals.appMs / totals.images,
                    totals.commandAccuracy / totals.images, totals.commandInvented, totals.commandMs / totals.images);
    return 0;
}
