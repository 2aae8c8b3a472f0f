#pragma once

#include "services/AIModel.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class LocalLLMService;
class ModelService;
class QLabel;
class QVBoxLayout;

// One row of the model menu: hover background, fixed 220-pixel width, a symbol, a title that
// wraps, a flexible gap and a check mark. Clicking it chooses its model.
class ModelMenuRow : public QAbstractButton {
    Q_OBJECT
public:
    ModelMenuRow(const QString& symbolName, const QString& title, bool checked, QWidget* parent);

    bool isHovered() const { return isHovered_; }
    bool isChecked() const { return checked_; }
    QString title() const;
    // The symbol's frame in this row.
    QRect symbolFrame() const;

signals:
    // The pointer came onto (true) or left (false) the symbol.
    void symbolHoverChanged(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void setSymbolHovered(bool inside);

    QLabel* symbol_;
    QLabel* title_;
    bool checked_;
    bool isHovered_ = false;
    bool symbolHovered_ = false;
};

class ModelSelectorView;

// The menu of models, a popup window under the selector's label: the cloud models of the
// catalogue and, when the local server lists any, a collapsible section of local models.
class ModelMenu : public QWidget {
    Q_OBJECT
public:
    explicit ModelMenu(ModelSelectorView& selector);

    void rebuild();
    const QList<ModelMenuRow*>& cloudRows() const { return cloudRows_; }
    const QList<ModelMenuRow*>& localRows() const { return localRows_; }
    QAbstractButton* localModelsHeader() const { return localHeader_; }
    // The "Cloud models unavailable" panel, when shown.
    QWidget* emptyState() const { return emptyState_; }
    bool hasDivider() const { return divider_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ModelSelectorView& selector_;
    QVBoxLayout* column_;
    QList<ModelMenuRow*> cloudRows_;
    QList<ModelMenuRow*> localRows_;
    QAbstractButton* localHeader_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* divider_ = nullptr;
};

// The chat's model selector: a label naming the model the next message goes to (a local model
// of the Ollama server, else the chosen cloud model) that opens the model menu. It writes the
// choice where sending reads it: "useLocalLLM" and "selectedModel" in the preferences, and the
// model service's cloud selection; it also tells the model service whether its menu is open and
// which cloud model's symbol the pointer rests on.
class ModelSelectorView : public QWidget {
    Q_OBJECT
public:
    // Shown as the local model while "selectedModel" was never written.
    static constexpr auto defaultLocalModel = "mistral";
    static constexpr int frameWidth = 150;

    explicit ModelSelectorView(QWidget* parent = nullptr);
    ModelSelectorView(ModelService& modelService, LocalLLMService& localService, QWidget* parent = nullptr);
    ~ModelSelectorView() override;

    ModelService& modelService() const { return modelService_; }
    bool isHovered() const { return isHovered_; }
    bool isMenuPresented() const { return isMenuPresented_; }
    void setIsMenuPresented(bool presented);
    bool useLocalLLM() const;
    void setUseLocalLLM(bool on);
    QString selectedLocalModel() const;
    void setSelectedLocalModel(const QString& name);
    const QStringList& availableLocalModels() const { return availableLocalModels_; }
    bool showLocalModels() const { return showLocalModels_; }
    void setShowLocalModels(bool show);
    bool localModelsHeaderHovered() const { return localModelsHeaderHovered_; }
    void setLocalModelsHeaderHovered(bool hovered);

    // The text of the label.
    QString labelText() const;
    QAbstractButton* labelButton() const { return label_; }
    ModelMenu* menu() const { return menu_; }

    // A click on the label: opens the menu, asks the local server for its models and the
    // catalogue for a fresh list.
    void openMenu();
    void fetchLocalModels();
    void applyLocalModels(const QStringList& names);
    static QString providerDisplayName(const AIModel& model);
    void selectCloudModel(const AIModel& model);
    void selectLocalModel(const QString& name);
    // `frame` is the symbol's frame in the menu window's coordinates.
    void iconHoverChanged(bool inside, const QRectF& frame, const AIModel& model);

signals:
    void stateChanged();
    // The menu was closed: by a choice, by Escape or by a click outside it.
    void menuClosed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void preferenceChanged(const QString& key);
    void writeShownDefaultWhenLocalIsOn();
    void refresh();

    ModelService& modelService_;
    LocalLLMService& localService_;
    QAbstractButton* label_;
    ModelMenu* menu_;
    bool isHovered_ = false;
    bool isMenuPresented_ = false;
    QStringList availableLocalModels_;
    bool showLocalModels_ = false;
    bool localModelsHeaderHovered_ = false;
    bool fetchedOnShow_ = false;

    friend class SelectorLabel;
};
