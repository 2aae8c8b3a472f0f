/*
 * Keeps one process-wide atomic flag that any thread may raise or poll.
 */
#include "platform/AppQuit.h"

#include <atomic>

namespace {

std::atomic<bool> underway{false};

}  // namespace

namespace AppQuit {

void announce() { underway.store(true); }
bool isUnderway() { return underway.load(); }

}  // namespace AppQuit
