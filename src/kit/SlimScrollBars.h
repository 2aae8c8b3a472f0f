#pragma once

class QAbstractScrollArea;

// Gives the scroll bars of `area` the app's slim look, the same on every screen: no arrow
// buttons and no track, only a thin rounded thumb in the palette's text colour at low strength,
// read at paint time so it follows a switch between light and dark.
void useSlimScrollBars(QAbstractScrollArea* area);
