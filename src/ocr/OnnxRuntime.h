#pragma once

#include "ocr/OCRError.h"

#include <onnxruntime_cxx_api.h>

#include <QString>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// The onnxruntime set-up every ONNX recogniser uses, so they all run the same way: warning log
// level, every graph optimisation, all processors but one per run, the default CPU provider.
namespace OnnxRuntime {

// A new environment (onnxruntime shares one process-wide instance underneath).
std::shared_ptr<Ort::Env> makeEnvironment();

// max(1, online processors - 1).
int intraOpThreadCount();

Ort::SessionOptions makeSessionOptions();

// Loads `modelPath` with `env` and `options`; throws Ort::Exception.
std::shared_ptr<Ort::Session> makeSession(Ort::Env& env, const QString& modelPath, const Ort::SessionOptions& options);

// Names of the model's outputs.
std::vector<std::string> outputNames(const Ort::Session& session);
bool hasOutput(const Ort::Session& session, const char* name);

// CPU memory description for tensors that wrap our own buffers.
const Ort::MemoryInfo& cpuMemory();

// onnxruntime's error as the engine passes it on (domain "onnxruntime").
OCRError error(const Ort::Exception& e);

// onnxruntime's version text.
QString version();

// Runs `body` (returning OCRResult<T>) and turns an onnxruntime exception or an allocation
// failure into an error result, so no exception leaves the engine.
template <typename F>
auto guarded(F&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const Ort::Exception& e) {
        return error(e);
    } catch (const std::bad_alloc&) {
        return OCRError{QStringLiteral("onnxruntime"), ORT_FAIL, QStringLiteral("Out of memory.")};
    }
}

}  // namespace OnnxRuntime
