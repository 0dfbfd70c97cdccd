#pragma once

#include "qtravexlocation.h"

#include <QAbstractListModel>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

class QTravexSystem;

// The locations panel: the home folder, the cloud-sync folders found in it and the folders the user added.
// Stored in the settings group "Locations" (name -> folder path), which the file model reads too.
class QTravexLocationModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles
    {
        ObjectRole = 0,
    };

    static const QString kHomeIcon;
    static const QString kFolderIcon;

    // Lists the home folder (never stored) at once.
    explicit QTravexLocationModel(QTravexSystem* system, QObject* parent = nullptr);
    ~QTravexLocationModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return m_locations.size(); }
    QTravexLocation* at(int row) const { return m_locations.value(row, nullptr); }

    // Prunes stored folders that are gone, stores the cloud folders present, and lists them all.
    void init();
    void addLocationItem(QString name, QString path, QString icon, bool isActive);
    void removeLocation(QTravexLocation* location);
    static QString cloudIcon(const QString& cloudName);

signals:
    void openLocation(QString path);
    void countChanged(int arg);
    void locationAction(QString path, bool action);
    void selectIndex(int index);

public slots:
    void selectLocation(int row);
    void qmlNewLocation(QUrl url);
    void qmlRemoveLocation(QTravexLocation* location);

private:
    QTravexSystem* m_system;
    QList<QTravexLocation*> m_locations;
    QMap<QString, QString> m_cloudFolders;  // name -> path
};
