/*
 * Turns Qt Quick drag-and-drop events into plain QML signals: it accepts every enter and move so
 * the drop reaches it, then takes the source's proposed action and emits the dropped URLs.
 */
#include "qtravexdroparea.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

QTravexDropArea::QTravexDropArea(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(QQuickItem::ItemAcceptsDrops, true);
    setAcceptHoverEvents(false);
}

void QTravexDropArea::setEnabled(bool enabled)
{
    // Setting the same value emits nothing, so bindings see one change per real switch.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    setFlag(QQuickItem::ItemAcceptsDrops, enabled);
    setAcceptHoverEvents(false);
    emit enabledChanged();
}

void QTravexDropArea::dragEnterEvent(QDragEnterEvent* event)
{
    event->accept();
    emit dragEnter();
}

void QTravexDropArea::dragLeaveEvent(QDragLeaveEvent*)
{
    emit dragLeave();
}

void QTravexDropArea::dragMoveEvent(QDragMoveEvent* event)
{
    event->accept();
    emit dragMove();
}

void QTravexDropArea::dropEvent(QDropEvent* event)
{
    event->setDropAction(event->proposedAction());
    event->accept();
    emit drop(event->mimeData()->urls());
}
