// SPDX-License-Identifier: MIT
#include "KUVWorkerThread.h"

KUVWorkerThread::KUVWorkerThread(QObject *parent)
    : QThread(parent)
{ }

KUVWorkerThread::~KUVWorkerThread()
{
    quit();
    wait();
}

void KUVWorkerThread::adopt(QObject *object)
{
    object->moveToThread(this);
    // Deleted by the thread's own last pass over deferred deletions, in the thread it lives in.
    connect(this, &QThread::finished, object, &QObject::deleteLater);
}
