#include "rendering/LocalWebPage.h"

#include "platform/AppInfo.h"
#include "platform/DebugLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

void LocalWebPage::prepareWebEngine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    if (::geteuid() == 0 && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1") {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        debugLog(QStringLiteral("LocalWebPage: running as root, so the local pages run without the browser sandbox"));
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").trimmed();
    const auto add = [&flags](const QByteArray& flag) {
        if (!flags.split(' ').contains(flag))
            flags += (flags.isEmpty() ? "" : " ") + flag;
    };
    // Without a proxy this leaves the peer-to-peer stack no way out: no UDP at all, and TCP
    // only through a proxy.
    add("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    // Without the sandbox the engine's zygote processes guard nothing, yet once a page was shown
    // they would stay for the rest of the run: render processes are started directly instead,
    // and end with their pages.
    if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1" || flags.split(' ').contains("--no-sandbox"))
        add("--no-zygote");
    // Every page is one of the app's own, from its resource folder: they share one render
    // process, as a browser shows a whole chat in one, instead of one process per page.
    add("--renderer-process-limit=1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

QString LocalWebPage::withScriptPolicy(const QString& html)
{
    // The hashes of the template's inline scripts, over the text as the parser hands it to the
    // engine (line breaks as LF).
    static const QRegularExpression inlineScript(QStringLiteral("<script\\b([^>]*)>(.*?)</script\\s*>"),
                                                 QRegularExpression::CaseInsensitiveOption
                                                     | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression source(QStringLiteral("\\bsrc\\s*="), QRegularExpression::CaseInsensitiveOption);
    QStringList hashes;
    for (auto it = inlineScript.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).contains(source))
            continue;
        QString text = m.captured(2);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toBase64();
        const QString hash = QStringLiteral("'sha256-") + QString::fromLatin1(digest) + QLatin1Char('\'');
        if (!hashes.contains(hash))
            hashes.append(hash);
    }
    // A second policy: the engine enforces every policy of a page, so a template's own looser
    // one cannot widen it. No 'unsafe-inline': handlers and "javascript:" URLs never run.
    const QString meta = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"script-src file: %1; "
                                        "object-src 'none'; base-uri 'none'; form-action 'none'\">")
                             .arg(hashes.join(QLatin1Char(' ')));
    static const QRegularExpression head(QStringLiteral("<head(\\s[^>]*)?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression doctype(QStringLiteral("^\\s*<!doctype[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    if (const QRegularExpressionMatch m = head.match(out); m.hasMatch())
        out.insert(m.capturedEnd(), meta);
    else if (const QRegularExpressionMatch d = doctype.match(out); d.hasMatch())
        out.insert(d.capturedEnd(), meta);
    else
        out.prepend(meta);
    return out;
}

QUrl LocalWebPage::resourceBaseUrl()
{
    QString dir = QDir(AppInfo::resourceDir()).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return QUrl::fromLocalFile(dir);
}

QString LocalWebPage::readTemplate(const QString& name)
{
    QFile file(AppInfo::resourceDir() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog(QStringLiteral("LocalWebPage: page template missing: ") + name);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}
