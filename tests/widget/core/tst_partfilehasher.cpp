// Hashing a part file while its download writes it: the result equals a hash of the finished file, also
// when the transfer starts the file over or the file changes behind the reported positions.
#include "downloadcompletion.h"
#include "partfilehasher.h"

#include "testenv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

namespace {

QString md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    char* bytes = data.data();
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(seed)) >> 3);
    return data;
}

}  // namespace

class TestPartFileHasher : public QObject
{
    Q_OBJECT

    QString path(const char* name) { return QString::fromStdString(testenv::root()) + "/" + name; }

private Q_SLOTS:
    // Appends in transfer-sized pieces, reporting each, as a download does.
    void followsAGrowingFile()
    {
        const QString part = path("growing.transfer");
        const QByteArray content = pattern(13 << 20 | 12345, 1);
        PartFileHasher hasher;
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int at = 0; at < content.size(); at += 16334) {
            const int n = std::min(16334, content.size() - at);
            QCOMPARE(file.write(content.constData() + at, n), qint64(n));
            file.flush();
            hasher.advance(part, at + n);
        }
        file.close();
        QCOMPARE(hasher.finish(part), md5(content));
        QCOMPARE(DownloadCompletion::md5OfFile(part), md5(content));
        // Forgotten after finish: a new round starts from nothing.
        QCOMPARE(hasher.finish(part), md5(content));
    }

    // A resumed download reports a long way in at once: the worker takes it piece by piece, and finish or
    // forget in the middle of that still give the hash of the whole file.
    void aLongReportedStretchIsHashedInPieces()
    {
        const QString part = path("resumed.transfer");
        const QByteArray content = pattern(40 << 20, 4);
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), qint64(content.size()));
        file.close();
        for (int settleMs : {0, 5, 200}) {
            PartFileHasher hasher;
            hasher.advance(part, content.size());
            QTest::qWait(settleMs);
            QCOMPARE(hasher.finish(part), md5(content));
            hasher.advance(part, content.size());
            QTest::qWait(settleMs);
            hasher.forget(part);
            QCOMPARE(hasher.finish(part), md5(content));
        }
    }

    void startsOverWhenTheFileDoes()
    {
        const QString part = path("restart.transfer");
        PartFileHasher hasher;
        const QByteArray first = pattern(9 << 20, 2);
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(first);
        file.close();
        hasher.advance(part, first.size());
        // Discarded and fetched again from the start: lower positions, other bytes.
        const QByteArray second = pattern(5 << 20, 3);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(second);
        file.close();
        hasher.advance(part, second.size());
        QCOMPARE(hasher.finish(part), md5(second));

        // Forgotten: whatever was hashed before does not count.
        hasher.advance(part, second.size());
        hasher.forget(part);
        QVERIFY(file.open(QIODevice::Append));
        file.write("tail");
        file.close();
        QCOMPARE(hasher.finish(part), md5(second + "tail"));
        QCOMPARE(hasher.finish(path("missing.transfer")), QString());
    }
};

TRAVEX_QTEST_MAIN(TestPartFileHasher)
#include "tst_partfilehasher.moc"
