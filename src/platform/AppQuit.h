#pragma once

// The application is quitting: long work in progress (page recognition, a conversion) gives up
// at its next check instead of running to its end, so the process can end at once. Set once,
// never cleared; safe on any thread.
namespace AppQuit {

void announce();
bool isUnderway();

}  // namespace AppQuit
