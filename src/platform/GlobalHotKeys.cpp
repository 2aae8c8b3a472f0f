/*
 * Leaves the choice of hot-key implementation to the current desktop platform.
 */
#include "platform/GlobalHotKeys.h"

#include "platform/DesktopPlatform.h"

std::unique_ptr<GlobalHotKeys> GlobalHotKeys::create()
{
    return DesktopPlatform::current().makeGlobalHotKeys();
}
