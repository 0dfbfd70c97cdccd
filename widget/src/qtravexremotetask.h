#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QVariantMap>

#include <boost/property_tree/ptree.hpp>

// Parses one index text on a pool thread. Created on the caller's thread and left without thread
// affinity: its signals reach their receivers queued and nothing is ever posted to it.
class QTravexRemoteTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    QTravexRemoteTask(QString index, QString nodeName, QString ownerName, bool isMyDevice, bool isLocal);

    // When set, startUpDone follows the maps of this text (also when the text could not be read).
    void setAnnounceStartUp(bool announce) { m_announceStartUp = announce; }

    void run() override;

signals:
    void sendFile(QVariantMap map);
    // Declared for receivers; parse problems go to the log instead.
    void taskError(QString msg);
    void finish();
    void startUpDone();

private:
    void parse();

    QString m_index;
    boost::property_tree::ptree m_tree;
    QString m_nodeName;
    QString m_ownerName;
    bool m_isMyDevice;
    bool m_isUpdate = false;
    bool m_isLocal;
    bool m_announceStartUp = false;
};
