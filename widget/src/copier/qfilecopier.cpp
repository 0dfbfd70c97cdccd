/*
 * Gives the copier its public face. Settings and state go to QFileCopierPrivate, while the cancel,
 * skip and answer slots call its worker object directly on the caller's thread.
 */
#include "qfilecopier.h"

#include "qfilecopierprivate.h"
#include "qfilecopierthread.h"

#include <QMetaType>

QFileCopier::QFileCopier(QObject* parent) : QObject(parent)
{
    // Before the first connect that carries them across threads.
    qRegisterMetaType<QFileCopier::State>("QFileCopier::State");
    qRegisterMetaType<QFileCopier::Error>("QFileCopier::Error");
    // The types are registered before d is made, because its constructor sets up the queued
    // connections that carry them.
    d = std::make_unique<QFileCopierPrivate>(this);
}

// The destructor is defined here, where QFileCopierPrivate is a complete type, which the
// unique_ptr needs to delete it.
QFileCopier::~QFileCopier() = default;

int QFileCopier::copy(const QString& source, const QString& destination, int flags)
{
    // enqueue returns one copy number per source, so a single source yields one number; -1 is
    // returned only if the list is empty.
    return d->enqueue(CopyOperation, QStringList{source}, destination, flags).value(0, -1);
}

QFileCopier::State QFileCopier::state() const
{
    return d->state();
}

int QFileCopier::progressInterval() const
{
    return d->progressInterval();
}

void QFileCopier::setProgressInterval(int ms)
{
    d->setProgressInterval(ms);
}

bool QFileCopier::autoReset() const
{
    return d->autoReset();
}

void QFileCopier::setAutoReset(bool on)
{
    d->setAutoReset(on);
}

// These calls are not queued: each runs on the caller's thread and calls into the worker object.
void QFileCopier::cancelAll() { d->thread()->cancelAll(); }
void QFileCopier::cancel(int id) { d->thread()->cancel(id); }
void QFileCopier::skip() { d->thread()->skip(); }
void QFileCopier::skipAll() { d->thread()->skipAll(); }
void QFileCopier::retry() { d->thread()->retry(); }
void QFileCopier::overwrite() { d->thread()->overwrite(); }
void QFileCopier::overwriteAll() { d->thread()->overwriteAll(); }
void QFileCopier::rename() { d->thread()->rename(); }
void QFileCopier::renameAll() { d->thread()->renameAll(); }
void QFileCopier::reset() { d->thread()->reset(); }
void QFileCopier::resetSkip() { d->thread()->resetSkip(); }
void QFileCopier::resetOverwrite() { d->thread()->resetOverwrite(); }
void QFileCopier::merge() { d->thread()->merge(); }
void QFileCopier::mergeAll() { d->thread()->mergeAll(); }
