#include "ocr/MathOCRModelManager.h"

#include "Fixtures.h"
#include "FormulaTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using FormulaTestSupport::AvailabilityPosts;

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // empty: only existence counts
}

}  // namespace

TEST(MathOCRModelManager, FoldersLiveInTheModelRoot)
{
    auto& m = MathOCRModelManager::shared();
    EXPECT_EQ(m.modelRoot(), Paths::dataRoot() + "/MathOCR");
    EXPECT_EQ(m.recognizerDirectory(), m.modelRoot() + "/pix2text-mfr-1.5");
    EXPECT_EQ(m.detectorDirectory(), m.modelRoot() + "/pix2text-mfd-1.5");
    EXPECT_FALSE(QFileInfo::exists(m.modelRoot()));  // asking creates nothing
}

TEST(MathOCRModelManager, AvailabilityFollowsTheFilesPresent)
{
    auto& m = MathOCRModelManager::shared();
    const QString mfr = m.recognizerDirectory();
    const QString mfd = m.detectorDirectory();
    struct Case {
        const char* what;
        QStringList recognizerFiles;
        bool detector;
        bool recognizerComplete;
    };
    const Case cases[] = {
        {"nothing", {}, false, false},
        {"no decoder", {"encoder_model.onnx", "tokenizer.json"}, false, false},
        {"no tokenizer", {"encoder_model.onnx", "decoder_model.onnx"}, true, false},
        {"only the detector", {}, true, false},
        {"only the recogniser", {"encoder_model.onnx", "decoder_model.onnx", "tokenizer.json"}, false, true},
        {"both", {"encoder_model.onnx", "decoder_model.onnx", "tokenizer.json"}, true, true},
    };
    for (const Case& c : cases) {
        QDir(m.modelRoot()).removeRecursively();
        for (const QString& f : c.recognizerFiles)
            touch(mfr + "/" + f);
        if (c.detector)
            touch(mfd + "/pix2text-mfd-1.5.onnx");
        const auto expected = c.recognizerComplete ? LocalMathOCRModelAvailability::downloaded(mfr)
                                                   : LocalMathOCRModelAvailability::missing();
        EXPECT_EQ(m.modelAvailability(), expected) << c.what;
        EXPECT_EQ(m.detectorModelURL().has_value(), c.detector) << c.what;
        if (c.detector) {
            EXPECT_EQ(*m.detectorModelURL(), mfd + "/pix2text-mfd-1.5.onnx");
        }
        EXPECT_EQ(m.assetsAvailability(), (LocalOCRAssetsAvailability{expected, c.detector})) << c.what;
    }
    EXPECT_NE(LocalMathOCRModelAvailability::downloaded("/a"), LocalMathOCRModelAvailability::downloaded("/b"));
    EXPECT_NE(LocalMathOCRModelAvailability::downloaded("/a"), LocalMathOCRModelAvailability::missing());
}

TEST(MathOCRModelManager, RemovalPostsOnlyWhenSomethingWasInstalled)
{
    auto& m = MathOCRModelManager::shared();
    {
        AvailabilityPosts posts;
        EXPECT_TRUE(m.removeModels().ok());
        EXPECT_EQ(posts.count, 0);
    }
    {
        // What downloads left goes with the models: the staging folder of this version and of
        // older ones.
        touch(m.detectorDirectory() + "/pix2text-mfd-1.5.onnx");
        touch(m.recognizerDirectory() + "-download/decoder_model.onnx");
        touch(m.stagingRoot() + "/pix2text-mfr-1.5/decoder_model.onnx");
        AvailabilityPosts posts;
        EXPECT_TRUE(m.removeModels().ok());
        EXPECT_EQ(posts.count, 1);
        EXPECT_FALSE(QFileInfo::exists(m.detectorDirectory()));
        EXPECT_FALSE(QFileInfo::exists(m.recognizerDirectory() + "-download"));
        EXPECT_FALSE(QFileInfo::exists(m.stagingRoot()));
    }
    {
        ASSERT_TRUE(Fixtures::installDefaultModels(m.modelRoot()));
        AvailabilityPosts posts;
        EXPECT_TRUE(m.removeModels().ok());
        EXPECT_EQ(posts.count, 1);
        EXPECT_EQ(m.assetsAvailability(), (LocalOCRAssetsAvailability{LocalMathOCRModelAvailability::missing(), false}));
    }
}

namespace {

// A model set written as small marked files: each file holds the name of its set.
void writeSet(const QString& root, const QString& mark, bool recognizer = true, bool detector = true)
{
    if (recognizer)
        for (const char* name : {"decoder_model.onnx", "encoder_model.onnx", "tokenizer.json"}) {
            touch(root + "/pix2text-mfr-1.5/" + name);
            QFile f(root + "/pix2text-mfr-1.5/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(mark.toUtf8());
        }
    if (detector) {
        touch(root + "/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx");
        QFile f(root + "/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mark.toUtf8());
    }
}

const QString kMfr = QStringLiteral("pix2text-mfr-1.5");
const QString kMfd = QStringLiteral("pix2text-mfd-1.5");

// An older version's swap of the models one by one, stopped part-way: the old set installed, the
// models in `setAside` moved to "<model>-previous", and of the new set those in `movedIn` in place
// and those in `staged` in "<model>-download".
void olderVersionLeft(const QStringList& setAside, const QStringList& movedIn, const QStringList& staged)
{
    const QString root = MathOCRModelManager::shared().modelRoot();
    writeSet(root, "old");
    for (const QString& model : setAside)
        ASSERT_TRUE(QDir().rename(root + "/" + model, root + "/" + model + "-previous"));
    writeSet(root + "/new", "new");
    for (const QString& model : movedIn)
        ASSERT_TRUE(QDir().rename(root + "/new/" + model, root + "/" + model));
    for (const QString& model : staged)
        ASSERT_TRUE(QDir().rename(root + "/new/" + model, root + "/" + model + "-download"));
    QDir(root + "/new").removeRecursively();
}

// The mark of the installed set: "" when nothing is installed, "mixed" when its files differ.
QString installedSet()
{
    auto& m = MathOCRModelManager::shared();
    QStringList marks;
    for (const QString& file : {m.recognizerDirectory() + "/decoder_model.onnx", m.recognizerDirectory() + "/encoder_model.onnx",
                                m.recognizerDirectory() + "/tokenizer.json", m.detectorDirectory() + "/pix2text-mfd-1.5.onnx"}) {
        QFile f(file);
        marks.append(f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("none"));
    }
    marks.removeDuplicates();
    if (marks == QStringList{QStringLiteral("none")})
        return {};
    return marks.size() == 1 ? marks.first() : QStringLiteral("mixed");
}

}  // namespace

// Each state an installation passes through, as a crash or power loss may leave it, is settled
// at the next start: the last complete set is installed, never a mix of two sets and never
// nothing when there was a set, and every partial or replaced set is gone.
TEST(MathOCRModelManager, AnInterruptedInstallationSettlesToTheLastCompleteSet)
{
    auto& m = MathOCRModelManager::shared();
    const QString root = m.modelRoot();
    const QString staging = m.stagingRoot();
    const QString aside = root + "-previous";
    struct Case {
        const char* what;
        std::function<void()> leave;
        const char* installed;  // the set in use afterwards
        bool posts;             // the installed models changed
    };
    const Case cases[] = {
        {"downloading: the new set partly in staging", [&] { writeSet(root, "old"); writeSet(staging, "new", true, false); },
         "old", false},
        {"the first download, cut short", [&] { writeSet(staging, "new", true, false); }, "", false},
        {"exchanged: the old set under the staging name", [&] { writeSet(root, "new"); writeSet(staging, "old"); }, "new", false},
        {"set aside, the new set not yet renamed in",
         [&] { writeSet(aside, "old"); writeSet(staging, "new"); }, "old", true},
        {"renamed in, the old set still aside", [&] { writeSet(root, "new"); writeSet(aside, "old"); }, "new", false},
        // What an older version, which swapped the models one by one, may have left.
        {"older version: the recogniser set aside", [&] { olderVersionLeft({kMfr}, {}, {kMfr, kMfd}); }, "old", true},
        {"older version: both set aside", [&] { olderVersionLeft({kMfr, kMfd}, {}, {kMfr, kMfd}); }, "old", true},
        {"older version: the new recogniser moved in beside no detector",
         [&] { olderVersionLeft({kMfr, kMfd}, {kMfr}, {kMfd}); }, "old", true},
        {"older version: both new models moved in, the old ones still aside",
         [&] { olderVersionLeft({kMfr, kMfd}, {kMfr, kMfd}, {}); }, "new", false},
        {"older version: a staging folder of a download cut short", [&] { olderVersionLeft({}, {}, {kMfr}); }, "old", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& folder : {root, staging, aside})
            QDir(folder).removeRecursively();
        c.leave();
        AvailabilityPosts posts;
        m.settleInterruptedInstall();
        EXPECT_EQ(installedSet(), QString::fromLatin1(c.installed));
        EXPECT_EQ(posts.count, c.posts ? 1 : 0);
        EXPECT_FALSE(QFileInfo::exists(staging));
        EXPECT_FALSE(QFileInfo::exists(aside));
        const QStringList inRoot = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(inRoot, *c.installed ? QStringList({"pix2text-mfd-1.5", "pix2text-mfr-1.5"}) : QStringList())
            << inRoot.join(' ').toStdString();
    }
}
