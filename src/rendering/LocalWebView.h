#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QEvent;
class QObject;
class QWidget;

// A web view that shows one of the app's own pages (see LocalWebPage). The web engine runs in a
// process of its own, started with the first page and ended a few seconds after the last (see
// PageProcessConnection): without pages the program has neither the engine's libraries nor its
// heap in memory. Main thread only.
class LocalWebView {
public:
    using ScriptResult = std::function<void(const QVariant&)>;

    virtual ~LocalWebView() = default;

    // A new view, a child of `parent` (a window of its own when null). Null, with a log line,
    // when the page process's program is missing. The view is its widget: deleting widget()
    // ends it.
    static LocalWebView* create(QWidget* parent);
    // A view that is all of `owner`'s content: laid out to fill it, transparent, without a
    // context menu, and taking `owner`'s keyboard focus. Null as for create().
    static LocalWebView* createFilling(QWidget* owner);
    // Hands a wheel turn (at a position in `from`) or a key that a page leaves to `from`'s
    // parents in turn until one takes it, as Qt does with an ignored event of the desktop (it
    // passes on no event sent by hand).
    static void passToParents(QWidget* from, QEvent* event);

    virtual QWidget* widget() = 0;
    // Loads `html` as the page, with the resource folder as base URL and the page's script policy.
    void loadLocalHtml(const QString& html);
    virtual void runJavaScript(const QString& script, ScriptResult result = {}) = 0;
    // Makes the page's "bridge" object reachable from its scripts through a web channel (the
    // channel script is injected before any page script runs): the page's calls of `bridge`'s
    // public methods reach it, their arguments converted to the parameters' types.
    virtual void exposeBridge(QObject* bridge) = 0;
    // The page's render process, 0 when there is none.
    virtual qint64 renderProcessPid() const = 0;
    // For a view that may be far taller than the screen (a long reply in a scrolled list): only
    // the part on screen and a screenful either side of it is drawn, the page scrolled to it in a
    // window of that size, so that a change costs the same at any length. For pages that never
    // scroll themselves.
    virtual void setDrawsVisiblePartOnly(bool visiblePartOnly) = 0;

    // Called when a load ends, with its success; also when a lost page was loaded again, so the
    // owner shows its current content in it.
    std::function<void(bool ok)> onLoadFinished;
    // Called when the page was lost (its render process or the page process ended by a crash or
    // a kill). The view loads the page again by itself and then calls onLoadFinished; scripts
    // run meanwhile get an empty answer.
    std::function<void()> onRenderProcessLost;

protected:
    // The one navigation the page accepts: `html` (already with its policy) at `baseUrl`.
    virtual void loadHtml(const QString& html, const QUrl& baseUrl) = 0;
};
