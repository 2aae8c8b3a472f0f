#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Images of known text as screens show it: a font and size, ink on a ground that may be dark,
// pale, coloured or photo-like, and what capture and sharing do to it (slight rotation, blur,
// sensor noise, JPEG compression). Everything comes from a seed, so an image is the same in
// every run; the random numbers are drawn with this header's own arithmetic, not the standard
// library's distributions, whose results differ between library versions.
namespace ScreenTextImages {

struct Style {
    QString family = QStringLiteral("DejaVu Sans");
    int pixelSize = 24;
    QColor ink = Qt::black;
    QColor paper = Qt::white;
    double rotationDegrees = 0;
    double blurSigma = 0;        // Gaussian blur, in pixels
    double noiseSigma = 0;       // Gaussian noise on each channel, in levels of 255
    double textureStrength = 0;  // 0 is a flat ground; 1 swings the ground's brightness by about +-60
    int jpegQuality = 0;         // 0 writes PNG
    int margin = 0;              // around the text; 0 is about one line
    std::uint32_t seed = 1;
};

struct Sample {
    QImage image;     // what the file decodes to
    QByteArray file;  // PNG, or JPEG when the style asks for it
    QString text;     // the lines drawn, joined by "\n"
};

// A small deterministic generator (xorshift32) with uniform and Gaussian draws.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }
    double gaussian()
    {
        const double u1 = std::max(uniform(), 1e-12);
        const double u2 = uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
    int below(int n) { return int(next() % std::uint32_t(n)); }

private:
    std::uint32_t state_;
};

// Lines of ordinary English prose, including the short words a filter of doubtful text must
// keep ("a", "I", "x = 2").
inline QStringList proseLines(int count, int wordsPerLine, std::uint32_t seed)
{
    static const QStringList words = QStringLiteral(
        "the of and to in is was for on that with as by it at from his her they we this have are be had not "
        "but what all were when your can said there use each which she do how their if will up other about "
        "out many then them these so some would make like him into time has look two more write go see number "
        "way could people my than first water been call who oil its now find long down day did get come made "
        "may part over new sound take only little work know place year live me back give most very after thing "
        "our just name good sentence man think say great where help through much before line right too mean old "
        "any same tell boy follow came want show also around form three small set put end does another well large "
        "must big even such because turn here why ask went men read need land different home us move try kind hand "
        "picture again change off play spell air away animal house point page letter mother answer found study "
        "still learn should America world high every near add food between own below country plant last school "
        "father keep tree never start city earth eye light thought head under story saw left few while along might "
        "close something seem next hard open example begin life always those both paper together got group often run "
        "important until children side feet car mile night walk white sea began grow took river four carry state once "
        "book hear stop without second later miss idea enough eat face watch far Indian real almost let above girl "
        "sometimes mountain cut young talk soon list song being leave family report window lighthouse keeper "
        "climbed stairs evening harbour").split(QLatin1Char(' '));
    static const QStringList shortPieces{QStringLiteral("a"), QStringLiteral("I"), QStringLiteral("x = 2"),
                                         QStringLiteral("42"), QStringLiteral("2026")};
    Random random(seed);
    QStringList lines;
    for (int l = 0; l < count; ++l) {
        QStringList line;
        for (int w = 0; w < wordsPerLine; ++w) {
            QString word = random.below(9) == 0 ? shortPieces[random.below(int(shortPieces.size()))]
                                                : words[random.below(int(words.size()))];
            if (w == 0)
                word[0] = word[0].toUpper();
            line << word;
        }
        lines << line.join(QLatin1Char(' ')) + QLatin1Char('.');
    }
    return lines;
}

namespace detail {

inline int clampByte(double v) { return std::clamp(int(std::lround(v)), 0, 255); }

// Smooth value noise in [-1, 1]: a grid of random values every `cell` pixels, interpolated.
inline std::vector<float> valueNoise(QSize size, int cell, Random& random)
{
    const int gw = size.width() / cell + 2;
    const int gh = size.height() / cell + 2;
    std::vector<float> grid(std::size_t(gw) * gh);
    for (float& v : grid)
        v = float(random.uniform() * 2 - 1);
    std::vector<float> out(std::size_t(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
        const int gy = y / cell;
        double fy = double(y % cell) / cell;
        fy = fy * fy * (3 - 2 * fy);
        for (int x = 0; x < size.width(); ++x) {
            const int gx = x / cell;
            double fx = double(x % cell) / cell;
            fx = fx * fx * (3 - 2 * fx);
            const auto at = [&](int i, int j) { return grid[std::size_t(j) * gw + i]; };
            const double top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
            const double bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
            out[std::size_t(y) * size.width() + x] = float(top * (1 - fy) + bottom * fy);
        }
    }
    return out;
}

// A photo-like ground: the paper colour with soft patches of light and shade at several scales
// and a slight colour cast that wanders.
inline void paintTexture(QImage& image, QColor paper, double strength, Random& random)
{
    const QSize size = image.size();
    const auto large = valueNoise(size, 160, random);
    const auto middle = valueNoise(size, 40, random);
    const auto fine = valueNoise(size, 9, random);
    const auto cast = valueNoise(size, 120, random);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const std::size_t i = std::size_t(y) * size.width() + x;
            const double light = strength * (38 * large[i] + 16 * middle[i] + 8 * fine[i]);
            const double tint = strength * 14 * cast[i];
            row[x] = qRgb(clampByte(paper.red() + light + tint), clampByte(paper.green() + light),
                          clampByte(paper.blue() + light - tint));
        }
    }
}

inline void gaussianBlur(QImage& image, double sigma)
{
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<double> kernel(2 * radius + 1);
    double sum = 0;
    for (int k = -radius; k <= radius; ++k)
        sum += kernel[k + radius] = std::exp(-k * k / (2 * sigma * sigma));
    for (double& k : kernel)
        k /= sum;
    const int w = image.width();
    const int h = image.height();
    std::vector<QRgb> line(std::size_t(std::max(w, h)));
    const auto pass = [&](int count, int length, auto pixel) {
        for (int c = 0; c < count; ++c) {
            for (int i = 0; i < length; ++i)
                line[i] = pixel(c, i);
            for (int i = 0; i < length; ++i) {
                double r = 0, g = 0, b = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const QRgb p = line[std::clamp(i + k, 0, length - 1)];
                    const double f = kernel[k + radius];
                    r += f * qRed(p);
                    g += f * qGreen(p);
                    b += f * qBlue(p);
                }
                pixel(c, i) = qRgb(clampByte(r), clampByte(g), clampByte(b));
            }
        }
    };
    pass(h, w, [&](int y, int x) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; });
    pass(w, h, [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; });
}

inline void addNoise(QImage& image, double sigma, Random& random)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgb(clampByte(qRed(p) + sigma * random.gaussian()), clampByte(qGreen(p) + sigma * random.gaussian()),
                          clampByte(qBlue(p) + sigma * random.gaussian()));
        }
    }
}

inline QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return data;
}

}  // namespace detail

// `lines` drawn in `style`, with a margin of about one line around them.
inline Sample render(const QStringList& lines, const Style& style)
{
    QFont font(style.family);
    font.setPixelSize(style.pixelSize);
    const QFontMetrics metrics(font);
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const int lineStep = int(std::lround(metrics.height() * 1.35));
    const int margin = style.margin > 0 ? style.margin : std::max(16, style.pixelSize);
    const QSize size(textWidth + 2 * margin, int(lines.size()) * lineStep + 2 * margin);

    Random random(style.seed);
    QImage image(size, QImage::Format_RGB32);
    image.fill(style.paper);
    if (style.textureStrength > 0)
        detail::paintTexture(image, style.paper, style.textureStrength, random);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(size.width() / 2.0, size.height() / 2.0);
        painter.rotate(style.rotationDegrees);
        painter.translate(-size.width() / 2.0, -size.height() / 2.0);
        painter.setFont(font);
        painter.setPen(style.ink);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QPoint(margin, margin + i * lineStep + metrics.ascent()), lines[i]);
    }
    if (style.blurSigma > 0)
        detail::gaussianBlur(image, style.blurSigma);
    if (style.noiseSigma > 0)
        detail::addNoise(image, style.noiseSigma, random);

    Sample sample;
    sample.text = lines.join(QLatin1Char('\n'));
    if (style.jpegQuality > 0) {
        sample.file = detail::encode(image, "JPEG", style.jpegQuality);
        sample.image = QImage::fromData(sample.file);
    } else {
        sample.file = detail::encode(image, "PNG", -1);
        sample.image = image;
    }
    return sample;
}

}  // namespace ScreenTextImages
