#pragma once

#include <QList>
#include <QQuickItem>
#include <QUrl>

// The item the file table lays over itself to take files dragged from the desktop (QML: TravexDropArea).
class QTravexDropArea : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit QTravexDropArea(QQuickItem* parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

Q_SIGNALS:
    void dragEnter();
    void dragLeave();
    void dragMove();
    void drop(QList<QUrl> urls);
    void enabledChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_enabled = true;
};
