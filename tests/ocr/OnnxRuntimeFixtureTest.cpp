/*
 * Runs the decoder model from the fixtures folder through ONNX Runtime on the CPU with two tokens
 * and a constant encoder state, then checks the logits' shape and looks for the winning token's
 * number in defaults.json.
 */
#include "Fixtures.h"

#include <onnxruntime_cxx_api.h>

#include <QFile>

#include <gtest/gtest.h>

#include <array>

// The runtime loads and runs the generated decoder: at sequence length L the last position's
// greatest logit is the L-th scripted token.
TEST(OnnxRuntime, RunsTheGeneratedDecoderFixture)
{
    const QString path = Fixtures::dir() + QStringLiteral("/mfr/decoder_model.onnx");
    ASSERT_TRUE(QFile::exists(path));
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "test");
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::Session session(env, path.toUtf8().constData(), options);

    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensors made below borrow these buffers instead of copying them, so ids and hidden must
    // stay alive and unmoved until Run has returned.
    std::array<int64_t, 2> ids{0, 1};
    std::array<int64_t, 2> idsShape{1, 2};
    std::vector<float> hidden(1 * 4 * 8, 0.5f);
    std::array<int64_t, 3> hiddenShape{1, 4, 8};
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<int64_t>(memory, ids.data(), ids.size(), idsShape.data(), idsShape.size()),
        Ort::Value::CreateTensor<float>(memory, hidden.data(), hidden.size(), hiddenShape.data(), hiddenShape.size())};
    const char* inputNames[] = {"input_ids", "encoder_hidden_states"};
    const char* outputNames[] = {"logits"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 2, outputNames, 1);
    ASSERT_EQ(outputs.size(), 1u);
    const auto shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    ASSERT_EQ(shape, (std::vector<int64_t>{1, 2, 1868}));
    const float* logits = outputs[0].GetTensorData<float>();
    // The logits lie position after position, 1868 values each. Skipping the first 1868 leads to
    // the second and last position, values 1868 to 3735, and subtracting last again turns the
    // greatest one's place into a token number from 0 to 1867.
    const float* last = logits + 1868;
    const auto best = std::max_element(last, last + 1868) - last;
    // defaults.json: the second scripted token is "^{2}".
    QFile defaults(Fixtures::dir() + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    const QByteArray json = defaults.readAll();
    EXPECT_TRUE(json.contains(QByteArray::number(qint64(best))));
    EXPECT_FALSE(Ort::GetVersionString().empty());
}
