// The formula detector's output tensor (six channels of boxes and scores) as any float values,
// mapped back onto an image whose size and letterbox come from the input's first bytes.
#include "ocr/LocalFormulaDetectorService.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    DetectorInput input;
    input.originalSize = QSizeF(1 + data[0] * 16, 1 + data[1] * 16);
    input.targetSize = QSizeF(LocalFormulaDetectorService::inputSide, LocalFormulaDetectorService::inputSide);
    input.scale = std::min(input.targetSize.width() / input.originalSize.width(),
                           input.targetSize.height() / input.originalSize.height());
    input.padX = (input.targetSize.width() - input.originalSize.width() * input.scale) / 2;
    input.padY = (input.targetSize.height() - input.originalSize.height() * input.scale) / 2;
    const float threshold = float(data[2]) / 255.0f;
    const double iou = double(data[3]) / 255.0;
    std::vector<float> values((size - 4) / sizeof(float));
    if (!values.empty())
        std::memcpy(values.data(), data + 4, values.size() * sizeof(float));
    (void)LocalFormulaDetectorService::decodeDetections(values, input, threshold, iou);
    return 0;
}
