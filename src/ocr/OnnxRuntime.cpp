/*
 * Builds the onnxruntime objects and converts its names, errors and version into the program's own
 * types. A caller makes an environment and options first, then passes both to makeSession().
 * Nothing here catches an exception; guarded() in the header does that.
 */
#include "ocr/OnnxRuntime.h"

#include <QFile>
#include <QThread>

#include <algorithm>

namespace OnnxRuntime {

std::shared_ptr<Ort::Env> makeEnvironment()
{
    return std::make_shared<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "Orbiquell");
}

// One processor gives 0 before the max; onnxruntime would take 0 as leave to choose its own thread
// count.
int intraOpThreadCount() { return std::max(1, QThread::idealThreadCount() - 1); }

Ort::SessionOptions makeSessionOptions()
{
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(intraOpThreadCount());
    return options;
}

std::shared_ptr<Ort::Session> makeSession(Ort::Env& env, const QString& modelPath, const Ort::SessionOptions& options)
{
    // The encoded path needs a named variable because the constructor reads it through a bare
    // pointer.
    const QByteArray path = QFile::encodeName(modelPath);
    return std::make_shared<Ort::Session>(env, path.constData(), options);
}

std::vector<std::string> outputNames(const Ort::Session& session)
{
    std::vector<std::string> names;
    Ort::AllocatorWithDefaultOptions allocator;
    const size_t count = session.GetOutputCount();
    names.reserve(count);
    // Each allocated name is freed at the end of its statement, so it is copied into a string
    // first.
    for (size_t i = 0; i < count; ++i)
        names.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
    return names;
}

bool hasOutput(const Ort::Session& session, const char* name)
{
    const auto names = outputNames(session);
    return std::find(names.begin(), names.end(), name) != names.end();
}

const Ort::MemoryInfo& cpuMemory()
{
    // Created on the first call and then shared, so the returned reference stays valid for tensors
    // made later.
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
    return info;
}

OCRError error(const Ort::Exception& e)
{
    return OCRError{QStringLiteral("onnxruntime"), int(e.GetOrtErrorCode()), QString::fromUtf8(e.what())};
}

QString version() { return QString::fromStdString(Ort::GetVersionString()); }

}  // namespace OnnxRuntime
