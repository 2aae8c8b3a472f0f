#pragma once

#include <QString>
#include <QUrl>

// The app's own HTML pages, as every web view shows them (see LocalWebView): one of the app's
// templates and nothing else. A page loads only files under the app's resource folder (plus
// data: and the engine's qrc: scripts), runs only the template's own scripts, refuses every
// navigation away from the loaded page, opens no windows, and has a transparent background.
// These are the parts that need no web engine; the page itself lives in the page process.
namespace LocalWebPage {

// Process-wide settings of the web engine behind every page: no peer-to-peer (WebRTC) traffic,
// and no browser sandbox when running as root (the engine refuses to start otherwise; the
// pages hold only local files). The page process inherits it from the program's environment:
// the program calls it first thing, and making a view calls it too. Main thread.
void prepareWebEngine();

// `html` with the script policy placed first in its head: scripts may come only from the
// resource folder or be the template's own inline scripts (allowed by their hashes), so
// markup that reaches the page later (an attribute handler, a "javascript:" link) never runs.
QString withScriptPolicy(const QString& html);

// The text of a page template in the resource folder ("" and a log line when missing).
QString readTemplate(const QString& name);

// Base URL of the pages: the resource folder as a file URL ending in "/", so relative paths
// such as "mathjax/tex-mml-svg.js" resolve to the shipped files.
QUrl resourceBaseUrl();

}  // namespace LocalWebPage
