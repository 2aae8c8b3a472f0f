#pragma once

#include "settings/GuideCards.h"

#include <QUrl>

// The guide to running chat models locally with Ollama: what it is, what the machine needs, how
// to install Ollama and pull a model, how to check it, common problems. Text, links and
// copyable commands only; it changes no setting.
class ModelInfoView : public GuideSheet {
    Q_OBJECT
public:
    explicit ModelInfoView(QWidget* parent = nullptr);

    // The Ollama web site (a setting) and its model search page.
    static QUrl ollamaHomePage();
    static QUrl ollamaSearchPage();
};
