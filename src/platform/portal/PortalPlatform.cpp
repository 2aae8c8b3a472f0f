/*
 * Makes the hot keys and the screen capture that work through the portal, both on the platform's
 * bus connection.
 */
#include "platform/portal/PortalPlatform.h"

#include "platform/portal/PortalGlobalHotKeys.h"
#include "platform/portal/PortalScreenCapture.h"

std::unique_ptr<GlobalHotKeys> PortalPlatform::makeGlobalHotKeys()
{
    return std::make_unique<PortalGlobalHotKeys>(bus_);
}

std::unique_ptr<ScreenCapture> PortalPlatform::makeScreenCapture()
{
    return std::make_unique<PortalScreenCapture>(bus_);
}
