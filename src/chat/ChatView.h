#pragma once

#include "app/ChatMessage.h"
#include "services/ErrorType.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class AppViewModel;
class ChatController;
class KeyboardResponsiveTextEditor;
class ModelSelectorView;
class ModelTooltipOverlay;
class QAbstractButton;
class QFileDialog;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;
class MessageRow;

// The chat screen of the popover: the message list (or the introduction), the banner of a chat
// grown too large, the input area with attachment chips, the editor and its buttons, the top bar
// that hides itself, the error card of a failed reply and the model card over everything. Its
// state and operations are the controller's; this view draws them and wires its controls.
class ChatView : public QWidget {
    Q_OBJECT
public:
    // The narrow width the screen starts at and the width it springs to.
    static int startWidth(bool large) { return large ? 650 : 550; }
    static int fullWidth(bool large) { return large ? 750 : 650; }
    static int screenHeight(bool large) { return large ? 550 : 450; }

    ChatView(AppViewModel* viewModel, std::function<void()> showPopover, QWidget* parent = nullptr);
    ~ChatView() override;

    ChatController& controller() const { return *controller_; }

    // What tests and the shell look at.
    KeyboardResponsiveTextEditor* editor() const { return editor_; }
    QWidget* editorBox() const { return editorBox_; }
    QLabel* placeholder() const { return placeholder_; }
    QAbstractButton* paperclipButton() const { return paperclip_; }
    QAbstractButton* sendButton() const { return send_; }
    QWidget* inputArea() const { return inputArea_; }
    QWidget* chipsRow() const { return chipsRow_; }
    QList<QAbstractButton*> chipRemoveButtons() const;
    QStringList chipNames() const;
    QWidget* introduction() const { return introduction_; }
    QWidget* banner() const { return banner_; }
    QAbstractButton* bannerNewChatButton() const { return bannerNewChat_; }
    QWidget* topBar() const { return topBar_; }
    qreal topBarOpacity() const;
    QWidget* errorLayer() const { return errorLayer_; }
    ModelSelectorView* modelSelector() const { return selector_; }
    ModelTooltipOverlay* tooltipOverlay() const { return tooltipOverlay_; }
    QScrollArea* messageList() const { return list_; }
    // One row per message, in list order.
    QList<MessageRow*> rows() const;
    QFileDialog* openPanel() const;
    QAbstractButton* topBarButton(const QString& systemName) const;

    // Shows the file panel of the paperclip button.
    void showOpenPanel();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeTopBar();
    QWidget* makeIntroduction();
    QWidget* makeBanner();
    QWidget* makeInputArea();
    void syncRows();
    void rebuildChips();
    void rebuildErrorLayer();
    void refresh();
    void remeasureEditor();
    void applyTopBarVisibility(bool animated);
    void applyAppearance();
    void placeLayers();

    AppViewModel* viewModel_;
    ChatController* controller_;

    QWidget* mainColumn_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    QWidget* introduction_ = nullptr;
    QList<MessageRow*> rows_;  // in message order
    QWidget* banner_ = nullptr;
    QAbstractButton* bannerNewChat_ = nullptr;
    QWidget* inputArea_ = nullptr;
    QWidget* chipsRow_ = nullptr;
    QHBoxLayout* chipsLayout_ = nullptr;
    QAbstractButton* paperclip_ = nullptr;
    QWidget* editorBox_ = nullptr;
    KeyboardResponsiveTextEditor* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QAbstractButton* send_ = nullptr;
    QWidget* topBar_ = nullptr;
    QLabel* logo_ = nullptr;
    QGraphicsOpacityEffect* topBarOpacity_ = nullptr;
    QVariantAnimation* topBarFade_ = nullptr;
    bool topBarShown_ = false;
    ModelSelectorView* selector_ = nullptr;
    QWidget* errorLayer_ = nullptr;
    OptionalErrorType shownError_;
    ModelTooltipOverlay* tooltipOverlay_ = nullptr;
    QVariantAnimation* widthSpring_ = nullptr;
    QVariantAnimation* heightEase_ = nullptr;
    bool shownOnce_ = false;
};
