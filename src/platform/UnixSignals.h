#pragma once

// Makes SIGTERM, SIGINT and SIGHUP end the application's event loop cleanly
// (QCoreApplication::quit), via a self-pipe read on the main thread.
namespace UnixSignals {
void installQuitHandler();
}
