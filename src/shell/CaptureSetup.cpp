/*
 * Fills the places that start-up leaves open for snipping: the hot-key functions of the services
 * and the view model's overlay factory. The delegate takes its services by value, so
 * addHotKeyServices has to run before they are handed over.
 */
#include "shell/CaptureSetup.h"

#include "app/AppViewModel.h"
#include "app/OverlayController.h"
#include "app/ShortcutManager.h"

#include <QTimer>

namespace CaptureSetup {

void addHotKeyServices(AppDelegateServices& services)
{
    // Replaces the three actions and the login check together, so none of them stays from an
    // earlier wiring.
    services.wireHotKeys = [](const HotKeyWiring& wiring) {
        ShortcutManager& manager = ShortcutManager::shared();
        manager.orbiquellAction = wiring.orbiquellAction;
        manager.latexAction = wiring.latexAction;
        manager.newChatAction = wiring.newChatAction;
        manager.isLoggedInCheck = wiring.isLoggedInCheck;
    };
    services.enableAndRegisterHotKeys = [] {
        ShortcutManager& manager = ShortcutManager::shared();
        manager.isEnabled = true;
        manager.registerHotKeys();
    };
}

void installOverlay(AppViewModel& viewModel)
{
    viewModel.setOverlayFactory([](StatusBarControl* statusBar, AppViewModel* model) -> std::unique_ptr<SnipOverlay> {
        return std::make_unique<OverlayController>(statusBar, model);
    });
    // Once started, so that the first snip finds its windows made too.
    QTimer::singleShot(0, &viewModel, &AppViewModel::prepareOverlay);
}

}  // namespace CaptureSetup
