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
        touch(m.detectorDirectory() + "/pix2text-mfd-1.5.onnx");
        touch(m.recognizerDirectory() + "-download/decoder_model.onnx");
        AvailabilityPosts posts;
        EXPECT_TRUE(m.removeModels().ok());
        EXPECT_EQ(posts.count, 1);
        EXPECT_FALSE(QFileInfo::exists(m.detectorDirectory()));
        EXPECT_TRUE(QFileInfo::exists(m.recognizerDirectory() + "-download"));  // staging is not touched
    }
    {
        ASSERT_TRUE(Fixtures::installDefaultModels(m.modelRoot()));
        AvailabilityPosts posts;
        EXPECT_TRUE(m.removeModels().ok());
        EXPECT_EQ(posts.count, 1);
        EXPECT_EQ(m.assetsAvailability(), (LocalOCRAssetsAvailability{LocalMathOCRModelAvailability::missing(), false}));
    }
}
