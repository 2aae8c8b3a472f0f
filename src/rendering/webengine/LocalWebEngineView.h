#pragma once

#include "rendering/LocalWebView.h"

#include <QWebEngineView>

#include <memory>

class LocalWebEnginePage;

// A LocalWebView made of the web engine's own view and a LocalWebEnginePage.
class LocalWebEngineView : public QWebEngineView, public LocalWebView {
    Q_OBJECT
public:
    LocalWebEngineView(const LocalWebView::Host& host, QWidget* parent);
    // The page ends after this view's own parts: whatever it reports while it ends (answers of
    // scripts still running, a last load result) is dropped.
    ~LocalWebEngineView() override;

    QWidget* widget() override { return this; }
    QWebEnginePage* page();
    void runJavaScript(const QString& script, ScriptResult result) override;
    void exposeBridge(QObject* bridge) override;
    qint64 renderProcessPid() const override;

protected:
    void loadHtml(const QString& html, const QUrl& baseUrl) override;

private:
    LocalWebEnginePage* page_;
    // False once the view is ending; shared with the answers of scripts still running.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
