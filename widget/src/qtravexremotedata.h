#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantMap>

// Parses this device's own index and peers' indexes into file maps on a small pool of threads, so the
// GUI thread only receives ready maps.
class QTravexRemoteData : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxThreadCount = 4;

    explicit QTravexRemoteData(QObject* parent = nullptr, int maxThreadCount = kDefaultMaxThreadCount);
    // Waits, without limit, for every task to finish.
    ~QTravexRemoteData() override;

    // A peer's index; safe to call from any thread.
    void loadRemoteIndex(QString index, QString nodeName, QString ownerName, bool isMyDevice, bool isLocal);

signals:
    void sendFile(QVariantMap map);
    void taskError(QString msg);
    void startUpDone();

public slots:
    void onLoadLocalData(QString index, bool startUpIndex);
    void onSendFile(QVariantMap map);
    void onTaskError(QString msg);
    void onFinished(QString hash);
    void onStartUpDone();

private:
    QThreadPool m_pool;
};
