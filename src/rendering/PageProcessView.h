#pragma once

#include "rendering/LocalWebView.h"
#include "rendering/PageHostProtocol.h"
#include "rendering/PageProcessConnection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

// A LocalWebView whose page lives in the page process (see PageProcessConnection): the widget
// paints the frames the page process draws and hands it the user's pointer, wheel and keys;
// what the page leaves unhandled (a wheel turn past its end, a key it has no use for) comes back
// and goes on to the parent, as it would with a page in this process.
class PageProcessView : public QWidget, public LocalWebView {
    Q_OBJECT
public:
    explicit PageProcessView(QWidget* parent);
    ~PageProcessView() override;

    QWidget* widget() override { return this; }
    void runJavaScript(const QString& script, ScriptResult result) override;
    void exposeBridge(QObject* bridge) override;
    qint64 renderProcessPid() const override { return renderProcessPid_; }
    void setDrawsVisiblePartOnly(bool visiblePartOnly) override;
    // The part of the view the page process draws (all of it unless only the visible part is).
    QRect drawnPart() const { return drawn_; }
    QSize sizeHint() const override;

protected:
    void loadHtml(const QString& html, const QUrl& baseUrl) override;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class PageProcessConnection;

    // From the page process.
    void takeFrame(QDataStream& in);
    void takeLoadFinished(bool ok);
    void takeRenderProcess(qint64 pid) { renderProcessPid_ = pid; }
    void takeRenderProcessLost();
    void takeBridgeCall(const QString& method, const QVariantList& arguments);
    void takeUnhandledInput(QDataStream& in);
    // The page process ended: the page comes back with the next one.
    void pageProcessLost();
    // Loads the page again when it was lost (the page process runs again).
    void restorePage();
    // The page is gone: the owner hears of it, and the page is loaded again.
    void pageLost();

    // Makes the page in the page process (starting it if need be) with this view's state.
    bool ensurePage(PageProcessConnection::Start start);
    // Loads the last page given, now or once the page process runs.
    void showPage(PageProcessConnection::Start start);
    // The part to draw: all of the view, or what is on screen and a screenful either side.
    QRect partToDraw() const;
    // Tells the page process the size of the page's window and, when only a part is drawn,
    // where it lies, when that changed.
    void sendDrawnPart(bool always = false);
    void sendMouse(QMouseEvent* event);
    void sendKey(QKeyEvent* event);
    template <typename... Fields>
    void post(PageHostProtocol::ToPages kind, const Fields&... fields);

    quint32 id_ = 0;
    bool hasPage_ = false;
    // The page last given (null before the first), and whether the page process lacks it.
    QString html_;
    QUrl baseUrl_;
    bool pageWanted_ = false;
    // Render processes this page lost in a row: a page that keeps losing them is loaded again
    // after a growing pause.
    int lossesInARow_ = 0;
    QElapsedTimer sinceLoss_;
    QTimer reload_;
    bool everLoaded_ = false;
    qint64 renderProcessPid_ = 0;
    QObject* bridge_ = nullptr;
    QStringList bridgeMethods_;
    bool visiblePartOnly_ = false;
    QRect drawn_;
    QByteArray framePixels_;
    QImage frame_;
    int frameTop_ = 0;  // the view's line at the frame's top
};
