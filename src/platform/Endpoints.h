#pragma once

#include <QString>

// Addresses of the outside services. Each has a build default (CMake cache variable of the
// same name) that the environment variable of the same name overrides, so tests can point the
// app at loopback fakes. No key or password is built into the code.
namespace Endpoints {

QString webAPIBaseURL();            // ORBIQUELL_WEB_API_BASE: origin, no trailing "/"
QString modelRepositoryBaseURL();   // ORBIQUELL_MODEL_REPOSITORY_BASE: ends in "/"
QString authBaseURL();              // ORBIQUELL_AUTH_BASE: hosted sign-in REST origin
QString tokenBaseURL();             // ORBIQUELL_TOKEN_BASE: hosted token refresh REST origin
QString documentsBaseURL();         // ORBIQUELL_DOCUMENTS_BASE: hosted document database origin
QString backendProjectId();         // ORBIQUELL_BACKEND_PROJECT_ID
QString backendApiKey();            // ORBIQUELL_BACKEND_API_KEY
QString appcastURL();               // ORBIQUELL_APPCAST_URL
QString ollamaBaseURL();            // ORBIQUELL_OLLAMA_BASE: origin of the local Ollama server
QString feedbackEmail();            // ORBIQUELL_FEEDBACK_EMAIL: where the settings' feedback goes
QString ollamaWebsiteURL();         // ORBIQUELL_OLLAMA_WEBSITE: Ollama's web site, no trailing "/"

}  // namespace Endpoints
