/*
 * Runs model downloads against a loopback HTTP server and checks what is installed, reported and
 * announced afterwards. SetUp points the repository address at the test's own server and serves a
 * complete new set; a test then replaces single routes to provoke a failure. Results are judged by
 * the bytes on disk and by a real recognition, which reads "x^{2}" with the old models and
 * "\alpha" with the new ones. Recognition keeps its loaded pipeline, so the tables that copy the
 * old models in again post the availability notification before they ask.
 */
#include "ocr/LocalMathOCRService.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OCRAssetsDownloadManager.h"

#include "FakeHttpServer.h"
#include "FormulaTestSupport.h"
#include "Fixtures.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace FormulaTestSupport;

namespace {

const QStringList kRecognizerFiles{"decoder_model.onnx", "encoder_model.onnx", "tokenizer.json"};

// An unreadable file reads as empty, so a missing installed file shows up as a mismatch with a
// fixture that has content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Goes through the service and not the folder, so it tells which decoder is really in use,
// including one still held in memory.
std::string recognized() { return describe(LocalMathOCRService::shared().recognize(formulaPNG())); }

struct Report {
    QString message;
    double fraction;
};

// A loopback model repository serving a new set of models whose decoder reads "\alpha".
class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        // The variable belongs to the whole process. SetUp writes it anew for each test, so a test
        // that points it elsewhere does not disturb the next one.
        qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", (server.baseUrl() + "/").toUtf8());
        // The decoder copied here is generated anew below. The served set thus differs from the
        // default fixtures in that file, which is what lets a recognition tell the two sets apart.
        for (const QString& name : kRecognizerFiles)
            ASSERT_TRUE(QFile::copy(Fixtures::dir() + "/mfr/" + name, files.filePath(name)));
        ASSERT_TRUE(QFile::copy(Fixtures::dir() + "/mfd/pix2text-mfd-1.5.onnx", files.filePath("pix2text-mfd-1.5.onnx")));
        // 100 is "\alpha" in the fixture tokenizer; 2 ends.
        ASSERT_TRUE(Fixtures::generate({"decoder", "--out", files.filePath("decoder_model.onnx"), "--tokens", "100,2"}));
        serveAll();
    }

    // Also used between table cases, to put back the route that the case before had spoiled.
    void serveAll()
    {
        for (const QString& name : kRecognizerFiles)
            serve("pix2text-mfr-1.5", name);
        serve("pix2text-mfd-1.5", "pix2text-mfd-1.5.onnx");
    }

    // Without a response, the file is read now and served whole. With one, that response stands in
    // for the file, and whatever body it has is sent as given.
    void serve(const QString& repository, const QString& file, std::optional<FakeResponse> response = {})
    {
        FakeResponse r = response.value_or(FakeResponse{});
        if (!response)
            r.body = readFile(files.filePath(file));
        server.route("GET", ("/" + repository + "/resolve/main/" + file).toUtf8(), r);
    }

    static void installOldModels()
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Fixtures::installDefaultModels(MathOCRModelManager::shared().modelRoot()));
    }

    // The installed files are still the default fixtures.
    static void expectOldModelsInstalled()
    {
        const auto& m = MathOCRModelManager::shared();
        // Contents are compared because the old and new files have the same names.
        for (const QString& name : kRecognizerFiles)
            EXPECT_EQ(readFile(m.recognizerDirectory() + "/" + name), readFile(Fixtures::dir() + "/mfr/" + name)) << name.toStdString();
        EXPECT_EQ(readFile(m.detectorDirectory() + "/pix2text-mfd-1.5.onnx"),
                  readFile(Fixtures::dir() + "/mfd/pix2text-mfd-1.5.onnx"));
    }

    static void expectNoLeftovers()
    {
        // entryList sorts by name, so the expected list has to be alphabetical. A "-download" or
        // "-previous" folder beside the models would appear here as an extra entry.
        const QStringList entries = QDir(MathOCRModelManager::shared().modelRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_EQ(entries, (QStringList{"pix2text-mfd-1.5", "pix2text-mfr-1.5"}));
    }

    // Returns when the run is over, with the recogniser folder on success, so the collected
    // reports can be read straight afterwards.
    OCRResult<QString> download(std::vector<Report>* reports = nullptr)
    {
        return MathOCRModelManager::shared().downloadModels([&](const QString& message, double fraction) {
            if (reports)
                reports->push_back({message, fraction});
        });
    }

    // A new fixture object is made for each test, so routes and request counts start afresh.
    FakeHttpServer server;
    QTemporaryDir files;
};

}  // namespace

TEST_F(ModelDownload, InstallsTheModelsAndTheNextRecognitionUsesThem)
{
    installOldModels();
    // Without this first recognition, the new answer further down could come from a first load and
    // would not show that the old pipeline was dropped.
    EXPECT_EQ(recognized(), "x^{2}");  // caches the old pipeline
    // A stale staging folder from an interrupted run is replaced, not reused.
    const QString staging = MathOCRModelManager::shared().recognizerDirectory() + "-download";
    QDir().mkpath(staging);
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement.
    QFile(staging + "/stale.bin").open(QIODevice::WriteOnly);

    AvailabilityPosts posts;
    std::vector<Report> reports;
    const auto result = download(&reports);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(*result, MathOCRModelManager::shared().recognizerDirectory());
    // One post for the whole set, not one for each file or model.
    EXPECT_EQ(posts.count, 1);
    expectNoLeftovers();
    EXPECT_FALSE(QFile::exists(MathOCRModelManager::shared().recognizerDirectory() + "/stale.bin"));
    for (const QString& name : kRecognizerFiles)
        EXPECT_EQ(readFile(MathOCRModelManager::shared().recognizerDirectory() + "/" + name), readFile(files.filePath(name)));
    // The test posts nothing itself here, so the download's own notification has to make the
    // service load the new files.
    EXPECT_EQ(recognized(), "\\alpha");

    // Progress: each file starts at i/4, ends at (i+1)/4; then "Finalizing..." at 1.
    ASSERT_FALSE(reports.empty());
    // Quarters are exact in binary floating point, so the fractions can be compared for equality.
    const std::vector<std::pair<QString, double>> starts{{"Downloading decoder_model.onnx...", 0.0},
                                                         {"Downloading encoder_model.onnx...", 0.25},
                                                         {"Downloading tokenizer.json...", 0.5},
                                                         {"Downloading pix2text-mfd-1.5.onnx...", 0.75}};
    // Advances only when the expected file is the next to appear, so a skipped or reordered file
    // leaves it below 4. The exact fraction is checked on a file's first report; the later ones
    // only have to stay in range and never fall.
    std::size_t next = 0;
    double last = 0;
    for (const Report& r : reports) {
        EXPECT_GE(r.fraction, last);
        EXPECT_LE(r.fraction, 1.0);
        last = r.fraction;
        if (next < starts.size() && r.message == starts[next].first) {
            EXPECT_EQ(r.fraction, starts[next].second) << r.message.toStdString();
            ++next;
        }
    }
    EXPECT_EQ(next, starts.size());
    EXPECT_EQ(reports.back().message, "Finalizing...");
    EXPECT_EQ(reports.back().fraction, 1.0);

    const auto requests = server.requests();
    // One request for each file, with no separate request for its size beforehand.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].path, "/pix2text-mfr-1.5/resolve/main/decoder_model.onnx");
    EXPECT_EQ(requests[3].path, "/pix2text-mfd-1.5/resolve/main/pix2text-mfd-1.5.onnx");
    for (const auto& r : requests)
        EXPECT_EQ(r.method, "GET");
}

TEST_F(ModelDownload, AFileWithoutASizeReportsOnlyItsStartAndEnd)
{
    FakeResponse noLength;
    noLength.body = readFile(files.filePath("tokenizer.json"));
    noLength.omitContentLength = true;
    serve("pix2text-mfr-1.5", "tokenizer.json", noLength);

    std::vector<Report> reports;
    ASSERT_TRUE(download(&reports).ok());
    std::vector<double> fractions;
    for (const Report& r : reports)
        if (r.message == "Downloading tokenizer.json...")
            fractions.push_back(r.fraction);
    // The tokenizer is the third of four files, so it starts at 2/4 and ends at 3/4. Without a
    // length there is no share to work out in between.
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 0.75}));
    EXPECT_EQ(readFile(MathOCRModelManager::shared().recognizerDirectory() + "/tokenizer.json"), noLength.body);
}

TEST_F(ModelDownload, FailuresLeaveTheInstalledModelsUntouched)
{
    const QString notAvailable = "The local math OCR model is not available.";
    struct Case {
        const char* what;
        QString repository;
        QString file;
        FakeResponse response;
        const char* domain;
    };
    // The body has 200000 bytes but the connection closes after 50000. That counts as a network
    // error, unlike the HTTP error statuses in the table, which are reported as a model that is
    // not available.
    FakeResponse cut;
    cut.body = QByteArray(200000, 'e');
    cut.cutAfterBytes = 50000;
    const Case cases[] = {
        {"404 on the first file", "pix2text-mfr-1.5", "decoder_model.onnx", FakeResponse::text("Entry not found", 404),
         "LocalMathOCRError"},
        {"404 on the last file", "pix2text-mfd-1.5", "pix2text-mfd-1.5.onnx", FakeResponse::text("", 404),
         "LocalMathOCRError"},
        {"a server error", "pix2text-mfr-1.5", "tokenizer.json", FakeResponse::text("oops", 503), "LocalMathOCRError"},
        {"the connection cut mid-file", "pix2text-mfr-1.5", "encoder_model.onnx", cut, "network"},
    };
    for (const Case& c : cases) {
        serveAll();
        installOldModels();
        // The old files were only just copied in, so the service is told to drop the pipeline it
        // holds. This comes before the counter below is created, which must see only what the
        // download posts.
        NotificationCenter::shared().post(NotificationName::mathOCRModelAvailabilityDidChange);
        EXPECT_EQ(recognized(), "x^{2}") << c.what;
        // The route is spoiled last, because serveAll() above would put the good file back.
        serve(c.repository, c.file, c.response);

        AvailabilityPosts posts;
        const auto result = download();
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().domain, c.domain) << c.what;
        // Only this domain has a fixed text to compare; for the cut connection the domain is
        // enough.
        if (QLatin1String(c.domain) == QLatin1String("LocalMathOCRError")) {
            EXPECT_EQ(result.error().description, notAvailable) << c.what;
        }
        EXPECT_EQ(posts.count, 0) << c.what;
        expectOldModelsInstalled();
        expectNoLeftovers();
        EXPECT_EQ(recognized(), "x^{2}") << c.what;
    }

    // Nothing listening at all.
    quint16 deadPort;
    {
        // The server takes a port and gives it up at the end of the block, which leaves an address
        // where connections are refused.
        FakeHttpServer gone;
        deadPort = gone.port();
    }
    qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", QString("http://127.0.0.1:%1/").arg(deadPort).toUtf8());
    const auto refused = download();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, "network");
    EXPECT_FALSE(refused.error().description.isEmpty());
    expectOldModelsInstalled();
    expectNoLeftovers();
}

namespace {

// Bytes this process has handed to write calls so far (files and sockets alike).
qint64 bytesWrittenByThisProcess()
{
    // This file exists on Linux. Where it cannot be read the result is 0, so the difference
    // between two readings is 0 as well.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    // The six characters of "wchar:" are cut off and the rest is trimmed, so "wchar: 1234" gives
    // 1234.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

QByteArray gzipped(const QByteArray& data)
{
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer in place
    // of its own format.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // and no loop is needed.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer to the bytes really produced. The count is read before deflateEnd releases
    // the stream.
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

}  // namespace

// Whatever arrives must be the whole file and a working model before anything is installed: a
// compressed body cut short, with or without its length, a plain body cut where no length tells,
// and a web page answered in place of a file all leave the installed models as they were.
TEST_F(ModelDownload, IncompleteOrBogusFilesInstallNothing)
{
    const QByteArray html = "<!DOCTYPE html><html><head><title>Sign in</title></head><body>Please sign in</body></html>";
    struct Case {
        const char* what;
        QString repository;
        QString file;
        // Receives the intact file, so a case can derive its damaged body from the real content.
        std::function<FakeResponse(const QByteArray& whole)> response;
    };
    const auto gzipBody = [](const QByteArray& whole) {
        FakeResponse r;
        r.headers = {{"Content-Encoding", "gzip"}};
        r.body = gzipped(whole);
        return r;
    };
    // Where a length is announced, the missing bytes can be counted. Without one the transfer
    // seems to end normally, and only the content shows the loss: a gzip stream with no end, or a
    // model or tokenizer that does not load. The web pages arrive complete and fail on content
    // alone.
    const Case cases[] = {
        {"a gzip body cut in half, its length announced", "pix2text-mfr-1.5", "encoder_model.onnx",
         [&](const QByteArray& whole) {
             FakeResponse r = gzipBody(whole);
             // The cut is measured on the compressed bytes, since those are what is sent.
             r.cutAfterBytes = int(r.body.size() / 2);
             return r;
         }},
        {"a gzip body cut in half without a length", "pix2text-mfd-1.5", "pix2text-mfd-1.5.onnx",
         [&](const QByteArray& whole) {
             FakeResponse r = gzipBody(whole);
             // The body itself is shortened here, so the server sends all it has and ends in the
             // ordinary way, unlike with cutAfterBytes.
             r.body = r.body.left(r.body.size() / 2);
             r.omitContentLength = true;
             return r;
         }},
        {"a plain model cut in half without a length", "pix2text-mfr-1.5", "decoder_model.onnx",
         [](const QByteArray& whole) {
             FakeResponse r;
             r.body = whole.left(whole.size() / 2);
             r.omitContentLength = true;
             return r;
         }},
        {"a plain tokenizer cut in half without a length", "pix2text-mfr-1.5", "tokenizer.json",
         [](const QByteArray& whole) {
             FakeResponse r;
             r.body = whole.left(whole.size() / 2);
             r.omitContentLength = true;
             return r;
         }},
        {"a web page for a model", "pix2text-mfd-1.5", "pix2text-mfd-1.5.onnx",
         [&](const QByteArray&) { return FakeResponse::text(html); }},
        {"a web page for the tokenizer", "pix2text-mfr-1.5", "tokenizer.json",
         [&](const QByteArray&) { return FakeResponse::text(html); }},
        {"an encoding that cannot be read", "pix2text-mfr-1.5", "encoder_model.onnx",
         [](const QByteArray& whole) {
             FakeResponse r;
             // The body is really the plain, whole file. The declared encoding alone has to make
             // the download fail, even though the bytes would be a working model.
             r.headers = {{"Content-Encoding", "br"}};
             r.body = whole;
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serveAll();
        installOldModels();
        NotificationCenter::shared().post(NotificationName::mathOCRModelAvailabilityDidChange);
        EXPECT_EQ(recognized(), "x^{2}");
        serve(c.repository, c.file, c.response(readFile(files.filePath(c.file))));

        AvailabilityPosts posts;
        const auto result = download();
        ASSERT_FALSE(result.ok());
        // These failures come to light at different stages, so only the presence of a message is
        // required, not a certain domain.
        EXPECT_FALSE(result.error().description.isEmpty());
        EXPECT_EQ(posts.count, 0);
        expectOldModelsInstalled();
        expectNoLeftovers();
        EXPECT_EQ(recognized(), "x^{2}");
    }

    // The same files whole and compressed are installed.
    serveAll();
    installOldModels();
    // Shows that the failures above came from the damage and not from compression itself. The
    // detector is still served plain, so one run handles both forms.
    for (const QString& name : kRecognizerFiles)
        serve("pix2text-mfr-1.5", name, gzipBody(readFile(files.filePath(name))));
    const auto result = download();
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    NotificationCenter::shared().post(NotificationName::mathOCRModelAvailabilityDidChange);
    EXPECT_EQ(recognized(), "\\alpha");
}

// The installed set is replaced in one step or not at all: when the downloaded set is gone by
// the time it is to be installed (removed by "Delete" in the settings meanwhile), the download
// fails and the installed models stay as they were.
TEST_F(ModelDownload, AnInstallationThatCannotHappenKeepsTheOldModels)
{
    auto& m = MathOCRModelManager::shared();
    installOldModels();
    NotificationCenter::shared().post(NotificationName::mathOCRModelAvailabilityDidChange);
    EXPECT_EQ(recognized(), "x^{2}");
    AvailabilityPosts posts;
    // "Finalizing..." is reported after the last file has arrived and before the set is moved into
    // place, so the callback can remove the staged files exactly between the two steps.
    const auto result = m.downloadModels([&](const QString& message, double) {
        if (message == "Finalizing...")
            QDir(m.stagingRoot()).removeRecursively();
    });
    ASSERT_FALSE(result.ok());
    // Everything was fetched, so the error comes from the file system and not from the network.
    EXPECT_EQ(result.error().domain, "file");
    EXPECT_EQ(posts.count, 0);
    expectOldModelsInstalled();
    expectNoLeftovers();
    EXPECT_EQ(recognized(), "x^{2}");
}

// A repository that answers with far more than any model (a compressed bomb, or a plain body
// announced past the bound) fails the download as soon as the bound is passed: no more than the
// bound is written, nothing of it stays, and the installed models are untouched.
TEST_F(ModelDownload, AFilePastTheBoundFailsTheDownload)
{
    constexpr qint64 bound = qint64(8) << 20;
    // The limit is static and shared by the whole process, so it is set back at the end of the
    // test.
    MathOCRModelManager::setMaxFileBytesForTesting(bound);
    // 64 MiB of zeros is eight times the bound of 8 MiB, yet it compresses to less than 1 MiB, as
    // asserted below. The announced length is thus harmless, and only the unpacked size can reveal
    // the excess.
    const QByteArray zeros(64 << 20, '\0');
    FakeResponse bomb;
    bomb.headers = {{"Content-Encoding", "gzip"}};
    bomb.body = gzipped(zeros);
    ASSERT_LT(bomb.body.size(), 1 << 20);
    FakeResponse announced;
    // One byte over the bound, and the body is held back after the headers. The announced length
    // alone must therefore end the download, since waiting for data would only stall.
    announced.body = QByteArray(bound + 1, 'm');
    announced.stallAfterHeaders = true;
    struct Case {
        const char* what;
        FakeResponse response;
    };
    for (const Case& c : {Case{"a gzip bomb", bomb}, Case{"a plain body announced past the bound", announced}}) {
        SCOPED_TRACE(c.what);
        serveAll();
        installOldModels();
        // The encoder is fetched second, so a complete decoder is already staged and has to be
        // cleaned up too.
        serve("pix2text-mfr-1.5", "encoder_model.onnx", c.response);
        AvailabilityPosts posts;
        QElapsedTimer clock;
        clock.start();
        const qint64 writtenBefore = bytesWrittenByThisProcess();
        const auto result = download();
        // The server runs in this process, so its socket writes are counted as well. That is why
        // the decoder enters the limit twice, once sent and once stored, with 4 MiB of room on
        // top. Writing out the 64 MiB would go far beyond it.
        const qint64 written = bytesWrittenByThisProcess() - writtenBefore;
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains("larger than")) << result.error().description.toStdString();
        EXPECT_LT(clock.elapsed(), 30000);
        // The bound, the decoder fetched before, and what the loopback repository itself sent.
        EXPECT_LE(written, bound + 2 * readFile(files.filePath("decoder_model.onnx")).size() + (qint64(4) << 20));
        EXPECT_EQ(posts.count, 0);
        expectOldModelsInstalled();
        expectNoLeftovers();
        // expectNoLeftovers() looks only inside the model root, so the staging folder is checked
        // by itself.
        EXPECT_FALSE(QFileInfo::exists(MathOCRModelManager::shared().stagingRoot()));
    }
    // Releases the connection that the stalled response still holds open.
    server.closeConnections();
    MathOCRModelManager::setMaxFileBytesForTesting(MathOCRModelFiles::maxFileBytes);
}

TEST_F(ModelDownload, ModelsSetAsideByAnInterruptedInstallationComeBack)
{
    installOldModels();
    const auto& m = MathOCRModelManager::shared();
    // As if the program died after moving the installed recogniser aside.
    ASSERT_TRUE(QDir().rename(m.recognizerDirectory(), m.recognizerDirectory() + "-previous"));
    EXPECT_FALSE(m.modelAvailability().isDownloaded());

    // The very first file fails, so whatever is installed afterwards can only have come from the
    // folder set aside and not from the download.
    serve("pix2text-mfr-1.5", "decoder_model.onnx", FakeResponse::text("", 404));
    ASSERT_FALSE(download().ok());
    expectOldModelsInstalled();
    expectNoLeftovers();
    EXPECT_TRUE(m.modelAvailability().isDownloaded());
}

TEST_F(ModelDownload, TheDownloadManagerPublishesOneRunAtATime)
{
    QList<std::pair<QString, int>> metrics;
    // The sender is static and refers to a local list, so it is replaced by an empty one before
    // the test ends.
    OCRAssetsDownloadManager::setMetricSender([&](const QString& name, int amount) { metrics.append({name, amount}); });
    // Switched on first, so that the start of the download can be seen to switch it off.
    Preferences::shared().setValue(PrefKey::useLocalOCR, true);

    OCRAssetsDownloadManager manager;
    QStringList messages;
    bool offMainThread = false;
    // Connected without a receiver object, so the lambda runs directly in the thread that emits
    // the signal. That is what makes the thread check inside it meaningful.
    QObject::connect(&manager, &OCRAssetsDownloadManager::changed, [&] {
        offMainThread |= QThread::currentThread() != qApp->thread();
        // Progress within a file repeats the same message, so only changes of the text are kept.
        if (messages.isEmpty() || messages.last() != manager.message())
            messages.append(manager.message());
    });
    manager.startDownload();
    manager.startDownload();  // a second press changes nothing
    EXPECT_TRUE(manager.isDownloading());
    // The default passed is true, so false can only come from a value that was really stored.
    EXPECT_FALSE(Preferences::shared().boolValue(PrefKey::useLocalOCR, true));
    // qWaitFor keeps the event loop running, so updates queued for the main thread can arrive
    // while the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isDownloading(); }, 30000));

    EXPECT_TRUE(manager.didSucceed());
    EXPECT_EQ(manager.lastStatus(), std::nullopt);
    EXPECT_EQ(manager.message(), "");
    EXPECT_EQ(manager.fraction(), 0.0);
    // Four requests and not eight: the second press started no run of its own.
    EXPECT_EQ(server.requestCount(), 4);
    EXPECT_FALSE(offMainThread);
    // The closing empty text is the message being cleared when the run ends.
    EXPECT_EQ(messages, (QStringList{"Preparing download...", "Downloading decoder_model.onnx...",
                                     "Downloading encoder_model.onnx...", "Downloading tokenizer.json...",
                                     "Downloading pix2text-mfd-1.5.onnx...", "Finalizing...", ""}));
    EXPECT_EQ(metrics, (QList<std::pair<QString, int>>{{"local_ocr_downloads", 1}}));
    EXPECT_EQ(recognized(), "\\alpha");

    // A failed run: the failure text, no metric, local OCR still off.
    Preferences::shared().setValue(PrefKey::useLocalOCR, true);
    serve("pix2text-mfr-1.5", "decoder_model.onnx", FakeResponse::text("", 404));
    manager.startDownload();
    // Checked before the event loop runs again: starting a run clears the success of the one
    // before at once, not when the new one ends.
    EXPECT_EQ(manager.lastStatus(), std::nullopt);
    EXPECT_FALSE(manager.didSucceed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isDownloading(); }, 30000));
    EXPECT_EQ(manager.lastStatus(), std::optional<QString>("Download failed: The local math OCR model is not available."));
    EXPECT_FALSE(manager.didSucceed());
    EXPECT_EQ(manager.fraction(), 0.0);
    // The single entry is still that of the first run.
    EXPECT_EQ(metrics.size(), 1);
    // The preference was set to true before this run, so the start switched it off and the failure
    // did not switch it back on.
    EXPECT_FALSE(Preferences::shared().boolValue(PrefKey::useLocalOCR, true));
    EXPECT_EQ(recognized(), "\\alpha");
    OCRAssetsDownloadManager::setMetricSender({});
}

// Quitting while the repository stalls: the transfer is aborted at once (not after the minute
// a stalled transfer may take), the work has ended when the quit handling returns, and the
// installed models stay as they were.
TEST_F(ModelDownload, QuittingAbortsAStalledDownloadAndKeepsTheInstalledModels)
{
    installOldModels();
    FakeResponse stalled;
    stalled.body = readFile(files.filePath("decoder_model.onnx"));
    stalled.stallAfterHeaders = true;
    serve("pix2text-mfr-1.5", "decoder_model.onnx", stalled);

    OCRAssetsDownloadManager manager;
    manager.startDownload();
    // Waits for the request to reach the server, so that quitting meets a transfer in progress and
    // not a task yet to begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    QTest::qWait(300);  // the transfer is under way

    QElapsedTimer quitting;
    quitting.start();
    manager.stopForQuit();
    // Checked straight after the call with no event loop in between, so stopForQuit() itself has
    // to wait for the work to end.
    EXPECT_TRUE(manager.currentTask().isFinished());
    EXPECT_LT(quitting.elapsed(), 20000);
    expectOldModelsInstalled();
    expectNoLeftovers();
    EXPECT_EQ(server.requestCount(), 1) << "nothing else was fetched";
    // The task has ended, but the manager may learn of it only through queued events, so they are
    // given time to run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.isDownloading(); }, 20000));
    EXPECT_FALSE(manager.didSucceed());
    EXPECT_EQ(recognized(), "x^{2}") << "the old models still answer";
    server.closeConnections();
}
