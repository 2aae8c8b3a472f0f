/*
 * Checks how the local OCR mode is read from stored preferences and how the validation checks of
 * the local services combine their outcomes. The mode cases go through the shared Preferences
 * store, so both keys are cleared before a case writes its own. The validation tests first give
 * hand-timed checks to runChecksConcurrently, then call the real validate() methods on fixture
 * models in Paths::mathOCRDir(). The mixed test deletes model files step by step, so its later
 * expectations rest on the earlier deletions and the order must stay.
 */
#include "Fixtures.h"

#include "ocr/LocalFormulaDetectorService.h"
#include "ocr/LocalMathOCRService.h"
#include "ocr/LocalMixedOCRService.h"
#include "ocr/LocalOCRMode.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(LocalOCRMode, RawValuesAndTheirOrder)
{
    QStringList raw;
    for (const LocalOCRMode mode : LocalOCRMode::allCases())
        raw << mode.rawValue();
    // Comparing whole lists pins the order of allCases() along with the spelling. The same strings
    // are what the preference holds, so a changed one would no longer match a setting already
    // stored.
    EXPECT_EQ(raw, (QStringList{QStringLiteral("mathFormula"), QStringLiteral("textOnly"), QStringLiteral("mixed")}));
    EXPECT_EQ(LocalOCRMode::fromRawValue(QStringLiteral("textOnly")), LocalOCRMode(LocalOCRMode::textOnly));
    // Matching is case-sensitive, and an unmatched or empty string gives no value instead of a
    // default. The fallback is left to current().
    EXPECT_FALSE(LocalOCRMode::fromRawValue(QStringLiteral("TextOnly")).has_value());
    EXPECT_FALSE(LocalOCRMode::fromRawValue(QString()).has_value());
}

TEST(LocalOCRMode, CurrentModeFallsBackToTheOlderSwitch)
{
    struct Case {
        const char* name;
        std::optional<QString> mode;
        std::optional<bool> textRecognition;
        LocalOCRMode expected;
    };
    // A recognised stored mode decides alone. Otherwise the switch decides: on gives textOnly, off
    // or absent gives mixed. "MIXED" with the switch on therefore ends as textOnly, because
    // unrecognised text counts as no stored mode.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, LocalOCRMode::mixed},
        {"older switch on", std::nullopt, true, LocalOCRMode::textOnly},
        {"older switch off", std::nullopt, false, LocalOCRMode::mixed},
        {"stored mode wins", QStringLiteral("textOnly"), false, LocalOCRMode::textOnly},
        {"stored formula mode", QStringLiteral("mathFormula"), true, LocalOCRMode::mathFormula},
        {"other letter case", QStringLiteral("MIXED"), true, LocalOCRMode::textOnly},
        {"unknown text", QStringLiteral("fast"), std::nullopt, LocalOCRMode::mixed},
    };
    Preferences& preferences = Preferences::shared();
    const QString modeKey = QString::fromLatin1(PrefKey::localOCRMode);
    const QString switchKey = QString::fromLatin1(PrefKey::useLocalOCRTextRecognition);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A nullopt in the table means that the key is absent, so values left by the case before
        // have to go first.
        preferences.remove(modeKey);
        preferences.remove(switchKey);
        if (c.mode)
            preferences.setValue(modeKey, *c.mode);
        if (c.textRecognition)
            preferences.setValue(switchKey, *c.textRecognition);
        EXPECT_EQ(LocalOCRMode::current(), c.expected);
    }
}

TEST(LocalOCRValidation, ReportsTheFirstFailureToArriveAfterEveryCheckHasEnded)
{
    using namespace std::chrono_literals;
    std::atomic<int> ended{0};
    // A check ends once `before` others have ended (and a while after, so that the earlier one's
    // failure has been taken in), whatever the order the threads happen to start in.
    const auto endAfter = [&ended](int before) {
        // The deadline keeps the test from hanging if the checks run one by one: the first would
        // wait for a check that cannot start, give up after 20 s and report the wrong error.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ended.load() < before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        if (before > 0)
            std::this_thread::sleep_for(200ms);
        // The count rises before the check returns its error, which is why a waiting check sleeps
        // on after seeing it.
        ++ended;
    };
    const auto failAfter = [&](int before, LocalFormulaDetectionError error) {
        return [&endAfter, before, error]() -> OCRResult<void> {
            endAfter(before);
            return error;
        };
    };
    const auto succeedAfter = [&](int before) {
        return [&endAfter, before]() -> OCRResult<void> {
            endAfter(before);
            return {};
        };
    };

    // Listed first but finishing later: the later-listed, earlier-finishing failure is reported.
    const auto result = LocalMixedOCRService::runChecksConcurrently({
        failAfter(1, LocalFormulaDetectionError::inferenceFailed),
        succeedAfter(2),
        failAfter(0, LocalFormulaDetectionError::invalidImage),
    });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(LocalFormulaDetectionError::invalidImage));
    // All three have ended by the time the call returns, so it did not leave at the first failure.
    // The checks refer to locals of this test and must not outlive it.
    EXPECT_EQ(ended.load(), 3);

    // Run together, not one after another: each check waits until all three have started.
    std::atomic<int> started{0};
    const auto waitForAll = [&started]() -> OCRResult<void> {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (started.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // Run one after another, the first check would see a count of 1 at the deadline and fail
        // here.
        if (started.load() < 3)
            return LocalFormulaDetectionError::inferenceFailed;
        return {};
    };
    EXPECT_TRUE(LocalMixedOCRService::runChecksConcurrently({waitForAll, waitForAll, waitForAll}).ok());
}

TEST(LocalOCRValidation, MixedValidationNeedsTheTextRecogniserAndBothModels)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    const auto complete = LocalMixedOCRService::validate();
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a good result.
    EXPECT_TRUE(complete.ok()) << complete.error().description.toStdString();

    // Detector missing, recogniser complete: the detector's error, after the others finished.
    ASSERT_TRUE(QFile::remove(Paths::mathOCRDir() + QStringLiteral("/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx")));
    const auto noDetector = LocalMixedOCRService::validate();
    ASSERT_FALSE(noDetector.ok());
    EXPECT_TRUE(noDetector.error().is(LocalFormulaDetectionError::modelNotAvailable));

    // Both missing: whichever model check failed first.
    ASSERT_TRUE(QFile::remove(Paths::mathOCRDir() + QStringLiteral("/pix2text-mfr-1.5/tokenizer.json")));
    const auto neither = LocalMixedOCRService::validate();
    ASSERT_FALSE(neither.ok());
    EXPECT_TRUE(neither.error().is(LocalFormulaDetectionError::modelNotAvailable) ||
                neither.error().is(LocalMathOCRError::modelNotAvailable));
}

TEST(LocalOCRValidation, FormulaValidationReportsTheFolderAndRuntimeVersion)
{
    // This needs a model folder without a complete recogniser. The second validate() below has to
    // see the files installed in between, so the first failure must not be remembered.
    const auto missing = LocalMathOCRService::shared().validate();
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(LocalMathOCRError::modelNotAvailable));

    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    const auto result = LocalMathOCRService::shared().validate();
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result->availability,
              LocalMathOCRModelAvailability::downloaded(Paths::mathOCRDir() + QStringLiteral("/pix2text-mfr-1.5")));
    EXPECT_FALSE(result->onnxRuntimeVersion.isEmpty());
    // "Unknown" would pass the check for a non-empty text, so it is ruled out separately.
    EXPECT_NE(result->onnxRuntimeVersion, QStringLiteral("Unknown"));
}
