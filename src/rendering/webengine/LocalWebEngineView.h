#pragma once

#include "rendering/LocalWebView.h"

#include <QWebEngineView>

class LocalWebEnginePage;

// A LocalWebView made of the web engine's own view and a LocalWebEnginePage.
class LocalWebEngineView : public QWebEngineView, public LocalWebView {
    Q_OBJECT
public:
    LocalWebEngineView(const LocalWebView::Host& host, QWidget* parent);

    QWidget* widget() override { return this; }
    QWebEnginePage* page() override;
    void runJavaScript(const QString& script, ScriptResult result) override;
    void exposeBridge(QObject* bridge) override;
    qint64 renderProcessPid() const override;

protected:
    void loadHtml(const QString& html, const QUrl& baseUrl) override;

private:
    LocalWebEnginePage* page_;
};
