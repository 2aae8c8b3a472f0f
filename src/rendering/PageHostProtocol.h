#pragma once

// What the program and its page process (the web engine's home, see LocalWebView) say to each
// other over their socket pair. Each message is one length-prefixed QByteArray holding the kind,
// the view it concerns and the kind's fields, all written with QDataStream. Both sides build from
// this header; it needs neither widgets nor the engine.

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QIODevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>

#include <memory>

namespace PageHostProtocol {

// Program to page process.
enum class ToPages : quint8 {
    create = 1,      // view
    destroy,         // view
    load,            // view, html (with its script policy), base URL
    run,             // view, request, script, whether an answer is wanted
    exposeBridge,    // view, the names of the bridge's methods
    resize,          // view, width, height (logical pixels)
    setVisible,      // view, visible
    setFocus,        // view, focused
    input,           // view, the event (see encodeInput)
    frameTaken,      // view: the last frame was painted, the next may come
    drawnTop,        // view, top: the view's line at the top of the page's window, whose height
                     // (see resize) is then that of the part drawn, not the view's
};

// Page process to program.
enum class FromPages : quint8 {
    frame = 1,          // view, width, height, bytes per line, device pixel ratio, the view's line at
                        // its top, premultiplied ARGB32 rows
    loadFinished,       // view, ok
    renderProcess,      // view, pid (0 when none)
    renderProcessLost,  // view
    answer,             // request, value
    bridgeCall,         // view, method, arguments
    cursor,             // view, Qt::CursorShape
    clipboard,          // text, html
    log,                // line
    unhandledInput,     // view, a wheel turn or key the page had no use for (see encodeInput)
};

// The command-line option that names the page process's end of the socket pair.
inline constexpr char socketOption[] = "--socket-fd";
// The option that names the folder pages may load files from.
inline constexpr char resourcesOption[] = "--resources";

// Writes one message: `kind` and then `fields` in order.
template <typename Kind, typename... Fields>
void send(QIODevice* device, Kind kind, const Fields&... fields)
{
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << static_cast<quint8>(kind);
        (out << ... << fields);
    }
    QDataStream frame(device);
    frame.setVersion(QDataStream::Qt_6_4);
    frame << message;
}

// Calls `handle(QDataStream&, quint8 kind)` for every whole message `device` has buffered.
template <typename Handler>
void receive(QIODevice* device, Handler&& handle)
{
    QDataStream in(device);
    in.setVersion(QDataStream::Qt_6_4);
    for (;;) {
        // A message is read once it is all there: a large frame arrives in many reads, and
        // parsing it on each would copy what came so far again and again.
        if (device->bytesAvailable() < 4)
            return;
        const QByteArray prefix = device->peek(4);
        const quint32 size = (quint32(uchar(prefix[0])) << 24) | (quint32(uchar(prefix[1])) << 16)
                             | (quint32(uchar(prefix[2])) << 8) | quint32(uchar(prefix[3]));
        if (size < 0xFFFFFFFEu && device->bytesAvailable() < 4 + qint64(size))
            return;
        in.startTransaction();
        QByteArray message;
        in >> message;
        if (!in.commitTransaction())
            return;
        QDataStream fields(message);
        fields.setVersion(QDataStream::Qt_6_4);
        quint8 kind = 0;
        fields >> kind;
        handle(fields, kind);
    }
}

// A user's pointer, wheel or key event, or a Leave, with what the other side needs to make it
// again; other events give an empty array.
inline QByteArray encodeInput(const QEvent* event)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << static_cast<qint32>(event->type());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        out << mouse->position() << static_cast<qint32>(mouse->button()) << static_cast<qint32>(mouse->buttons())
            << static_cast<qint32>(mouse->modifiers());
        break;
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<const QWheelEvent*>(event);
        out << wheel->position() << wheel->pixelDelta() << wheel->angleDelta() << static_cast<qint32>(wheel->buttons())
            << static_cast<qint32>(wheel->modifiers()) << static_cast<qint32>(wheel->phase()) << wheel->inverted();
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        out << static_cast<qint32>(key->key()) << static_cast<qint32>(key->modifiers()) << key->text() << key->isAutoRepeat()
            << key->nativeScanCode() << key->nativeVirtualKey() << key->nativeModifiers();
        break;
    }
    case QEvent::Leave:
        break;
    default:
        return {};
    }
    return bytes;
}

// The event encodeInput wrote, at the same local position; `globalOffset` is where the local
// origin lies on the screen. Null for anything else.
inline std::unique_ptr<QEvent> decodeInput(const QByteArray& bytes, const QPointF& globalOffset)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 type = 0;
    in >> type;
    const auto eventType = static_cast<QEvent::Type>(type);
    switch (eventType) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        QPointF pos;
        qint32 button = 0, buttons = 0, modifiers = 0;
        in >> pos >> button >> buttons >> modifiers;
        return std::make_unique<QMouseEvent>(eventType, pos, pos, pos + globalOffset, static_cast<Qt::MouseButton>(button),
                                             Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    }
    case QEvent::Wheel: {
        QPointF pos;
        QPoint pixelDelta, angleDelta;
        qint32 buttons = 0, modifiers = 0, phase = 0;
        bool inverted = false;
        in >> pos >> pixelDelta >> angleDelta >> buttons >> modifiers >> phase >> inverted;
        return std::make_unique<QWheelEvent>(pos, pos + globalOffset, pixelDelta, angleDelta, Qt::MouseButtons(buttons),
                                             Qt::KeyboardModifiers(modifiers), static_cast<Qt::ScrollPhase>(phase), inverted);
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        qint32 key = 0, modifiers = 0;
        QString text;
        bool autoRepeat = false;
        quint32 scanCode = 0, virtualKey = 0, nativeModifiers = 0;
        in >> key >> modifiers >> text >> autoRepeat >> scanCode >> virtualKey >> nativeModifiers;
        return std::make_unique<QKeyEvent>(eventType, key, Qt::KeyboardModifiers(modifiers), scanCode, virtualKey,
                                           nativeModifiers, text, autoRepeat);
    }
    case QEvent::Leave:
        return std::make_unique<QEvent>(QEvent::Leave);
    default:
        return nullptr;
    }
}

// Whether a page may fetch `url`: data:, the engine's qrc: scripts, about:blank, and files inside
// `root` (".." segments resolved before the comparison).
inline bool isAllowedResourceUnder(const QUrl& url, const QString& root)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("qrc") || url.toString() == QLatin1String("about:blank"))
        return true;
    if (!url.isLocalFile())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    return path == cleanRoot || path.startsWith(cleanRoot + QLatin1Char('/'));
}

}  // namespace PageHostProtocol
