/*
 * Each call restarts one shared three-second timer, so a burst of releases ends in a single
 * malloc_trim.
 */
#include "rendering/PageRelease.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <malloc.h>

void PageRelease::returnFreedHeapSoon()
{
    // Becomes null when the application, its parent, deletes the timer.
    static QPointer<QTimer> timer;
    if (!timer) {
        if (!QCoreApplication::instance())
            return;
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(3000);
        QObject::connect(timer, &QTimer::timeout, [] { ::malloc_trim(0); });
    }
    timer->start();
}
