#pragma once

#include "shell/AppDelegate.h"

class AppViewModel;

// Puts the snip road into the program: the global hot keys run the delegate's actions, and the
// view model's snips use the selection overlay and the recognisers.
namespace CaptureSetup {

// The hot-key steps of the start-up sequence, served by the shared hot-key manager.
void addHotKeyServices(AppDelegateServices& services);
// Gives the view model its overlay (made on the first snip).
void installOverlay(AppViewModel& viewModel);

}  // namespace CaptureSetup
