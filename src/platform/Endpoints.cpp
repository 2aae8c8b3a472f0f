/*
 * Resolves each service setting from its environment variable or, failing that, from a build-time
 * macro, and brings the base addresses to a fixed form at the end so that callers can append
 * paths.
 */
#include "platform/Endpoints.h"

namespace Endpoints {

namespace {

// An empty variable counts as unset, so the environment can replace a build default but cannot
// blank it.
QString setting(const char* env, const char* buildDefault)
{
    const QString v = qEnvironmentVariable(env);
    return v.isEmpty() ? QString::fromUtf8(buildDefault) : v;
}

QString withoutTrailingSlash(QString s)
{
    // Removes a whole run of slashes: "host//" becomes "host".
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

}  // namespace

QString webAPIBaseURL() { return withoutTrailingSlash(setting("ORBIQUELL_WEB_API_BASE", ORBIQUELL_WEB_API_BASE)); }

QString modelRepositoryBaseURL()
{
    QString s = setting("ORBIQUELL_MODEL_REPOSITORY_BASE", ORBIQUELL_MODEL_REPOSITORY_BASE);
    // With the slash, a relative URL resolved against this base keeps its last segment: "models/"
    // plus "a" gives "models/a", while "models" would give "a".
    if (!s.endsWith(QLatin1Char('/')))
        s += QLatin1Char('/');
    return s;
}

QString authBaseURL() { return withoutTrailingSlash(setting("ORBIQUELL_AUTH_BASE", ORBIQUELL_AUTH_BASE)); }
QString tokenBaseURL() { return withoutTrailingSlash(setting("ORBIQUELL_TOKEN_BASE", ORBIQUELL_TOKEN_BASE)); }
QString documentsBaseURL() { return withoutTrailingSlash(setting("ORBIQUELL_DOCUMENTS_BASE", ORBIQUELL_DOCUMENTS_BASE)); }
QString backendProjectId() { return setting("ORBIQUELL_BACKEND_PROJECT_ID", ORBIQUELL_BACKEND_PROJECT_ID); }
QString backendApiKey() { return setting("ORBIQUELL_BACKEND_API_KEY", ORBIQUELL_BACKEND_API_KEY); }
QString appcastURL() { return setting("ORBIQUELL_APPCAST_URL", ORBIQUELL_APPCAST_URL); }
QString ollamaBaseURL() { return withoutTrailingSlash(setting("ORBIQUELL_OLLAMA_BASE", ORBIQUELL_OLLAMA_BASE)); }
QString feedbackEmail() { return setting("ORBIQUELL_FEEDBACK_EMAIL", ORBIQUELL_FEEDBACK_EMAIL); }
QString ollamaWebsiteURL() { return withoutTrailingSlash(setting("ORBIQUELL_OLLAMA_WEBSITE", ORBIQUELL_OLLAMA_WEBSITE)); }

}  // namespace Endpoints
