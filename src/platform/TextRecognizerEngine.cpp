#include "platform/TextRecognizerEngine.h"

#include "platform/AppQuit.h"

#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace {

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

// The engine parallelises inside one recognition with OpenMP threads that spin while they wait;
// with several recognitions at once, or a busy machine, that oversubscribes the processors and
// one page can take many times longer. Each recognition runs on its own thread instead (the
// callers run one recognition per thread, several threads at once). The setting belongs to the
// thread that makes it, so every thread with an engine makes it. Looked up at run time so an
// engine built without OpenMP needs nothing.
void runEngineRegionsSerially()
{
    using SetLevels = void (*)(int);
    static const auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels)
        setLevels(0);
}

struct ThreadEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::optional<QString> error;
};

// One engine per thread, initialised once. Its diagnostics go nowhere: the program writes
// nothing to the console.
ThreadEngine& threadEngine()
{
    thread_local ThreadEngine engine;
    if (engine.api || engine.error)
        return engine;
    runEngineRegionsSerially();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    std::vector<std::string> names{"debug_file"};
    std::vector<std::string> values{"/dev/null"};
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        engine.error = QStringLiteral("The text recognizer could not load its English language data.");
        return engine;
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    engine.api = std::move(api);
    return engine;
}

// What the engine reads: 8-bit grey (one byte a pixel) or 8-bit RGBA (four), opaque, transparent
// parts shown on white as when drawing onto a page. Grey stays grey and a page already in the
// engine's byte order is used as it is, so a large page is not copied here.
QImage engineImage(const QImage& image)
{
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_RGBX8888)
        return image;
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGBA8888);
    QImage flat(image.size(), QImage::Format_RGBA8888);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

int engineBytesPerPixel(const QImage& pixels) { return pixels.format() == QImage::Format_Grayscale8 ? 1 : 4; }

// Screen text is often 9 to 13 px high, below what the engine reads reliably (it misreads edges
// and letters there), so such text is read at twice its size. Enlarging is only for small text:
// it also turns the grain of a noisy or textured ground into blobs the size of letters, which the
// engine then finds as lines of text and reads as invented words. The engine's own layout pass
// on the image as it is gives the height of the lines (cheap beside recognition, and reused when
// the image is read as it is). A line that fills most of the image's height means the layout
// pass could not tell the text from its ground (a tight crop of one line, or a grainy region
// taken for one tall line), and no lines may mean text too small for it: both are read
// enlarged, as small text is. Large images (rendered document pages) are always read as they
// are: they carry larger text, and enlarging would cost four times as much.
constexpr qint64 largestEnlargedImage = 1'000'000;
constexpr int smallLineHeight = 20;
constexpr double largestLineShare = 0.7;

// The resolution the engine's size rules assume: a snip holds screen pixels, 96 to the inch (192
// once enlarged); larger images are mostly document pages, which are drawn at 144 dpi.
constexpr int screenResolution = 96;
constexpr int pageResolution = 144;

void setEngineImage(tesseract::TessBaseAPI& api, const QImage& pixels, int resolution)
{
    api.SetImage(pixels.constBits(), pixels.width(), pixels.height(), engineBytesPerPixel(pixels),
                 int(pixels.bytesPerLine()));
    api.SetSourceResolution(resolution);
}

// The median height of the lines the layout pass finds in the image set on `api`; nothing when
// it finds none.
std::optional<int> medianLineHeight(tesseract::TessBaseAPI& api)
{
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    std::vector<int> heights;
    if (it) {
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                heights.push_back(bottom - top);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    if (heights.empty())
        return std::nullopt;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return heights[heights.size() / 2];
}

// A box of the enlarged image in pixels of the original, grown outwards to whole pixels.
QRect originalBox(int left, int top, int right, int bottom, int factor)
{
    const auto down = [factor](int v) { return v / factor; };
    const auto up = [factor](int v) { return (v + factor - 1) / factor; };
    return QRect(QPoint(down(left), down(top)), QPoint(up(right) - 1, up(bottom) - 1));
}

std::vector<TextRecognizerWord> lineWords(tesseract::ResultIterator& it)
{
    std::vector<TextRecognizerWord> words;
    do {
        std::unique_ptr<char, TextDeleter> text(it.GetUTF8Text(tesseract::RIL_WORD));
        if (text)
            words.push_back({QString::fromUtf8(text.get()), it.Confidence(tesseract::RIL_WORD), it.WordIsFromDictionary(),
                             it.WordIsNumeric()});
    } while (!it.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it.Next(tesseract::RIL_WORD));
    return words;
}

}  // namespace

namespace TextRecognizerEngine {

std::optional<QString> startupError()
{
    return threadEngine().error;
}

std::optional<std::vector<TextRecognizerLine>> recognizeLines(const QImage& image)
{
    ThreadEngine& engine = threadEngine();
    if (!engine.api)
        return std::nullopt;
    std::vector<TextRecognizerLine> lines;
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return lines;
    tesseract::TessBaseAPI& api = *engine.api;
    QImage pixels = engineImage(image);
    const bool snip = qint64(image.width()) * image.height() <= largestEnlargedImage;
    setEngineImage(api, pixels, snip ? screenResolution : pageResolution);
    int factor = 1;
    if (snip) {
        const auto height = medianLineHeight(api);
        if (!height || *height < smallLineHeight || *height > largestLineShare * image.height())
            factor = 2;
    }
    if (factor > 1) {
        pixels = pixels.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (pixels.format() != QImage::Format_Grayscale8 && pixels.format() != QImage::Format_RGBA8888)
            pixels = engineImage(pixels.convertToFormat(QImage::Format_RGBA8888));  // scaling may change the format
        setEngineImage(api, pixels, screenResolution * factor);
    }
    // A recognition under way when the application quits gives up at the engine's next check.
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void*, int) { return AppQuit::isUnderway(); };
    if (AppQuit::isUnderway() || api.Recognize(&monitor) != 0 || AppQuit::isUnderway()) {
        api.Clear();
        return std::nullopt;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE))
                continue;
            std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            TextRecognizerLine line{QString::fromUtf8(text.get()), originalBox(left, top, right, bottom, factor),
                                    it->Confidence(tesseract::RIL_TEXTLINE), {}};
            line.words = lineWords(*it);
            lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

QStringList loadedLanguages()
{
    ThreadEngine& engine = threadEngine();
    QStringList languages;
    if (!engine.api)
        return languages;
    std::vector<std::string> loaded;
    engine.api->GetLoadedLanguagesAsVector(&loaded);
    for (const auto& language : loaded)
        languages << QString::fromStdString(language);
    return languages;
}

}  // namespace TextRecognizerEngine
