// The texts waiting for the index parser: how a text is told apart unread, which waiting text a newer one
// replaces, the order a node's texts run in, held texts and the cap on what one node may have waiting.
#include "remoteindexqueue.h"

#include "testenv.h"

#include <QtTest>

namespace {

using Job = RemoteIndexQueue::Job;
using Added = RemoteIndexQueue::Added;

QByteArray fullIndex(const QByteArray& group, const QByteArray& marker)
{
    return "{\n    \"Data\": {\n        \"" + group + "\": {\n            \"isDir\": \"true\",\n            \"size\": \"" +
           marker + "\"\n        }\n    }\n}\n";
}

QByteArray changeMessage(const QByteArray& marker)
{
    return "{\n    \"Data\": {\n        \"Team\": {\n            \"Team\\/\": {\n                \"" + marker +
           "\": {\"name\": \"" + marker + "\", \"action\": \"2\"}\n            }\n        }\n    },\n"
           "    \"Update\": \"true\"\n}\n";
}

Job job(const QByteArray& text, const QString& node = QStringLiteral("node-1"))
{
    Job out;
    out.text = text;
    out.node = node;
    return out;
}

// The texts of node that the runner gets, in order, until none is left.
QList<QByteArray> drain(RemoteIndexQueue& queue, const QString& node = QStringLiteral("node-1"))
{
    QList<QByteArray> texts;
    Job next;
    while (queue.takeNext(node, next))
        texts << next.text;
    return texts;
}

}  // namespace

class TestRemoteIndexQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shapeIsToldWithoutReading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("group");
        QTest::newRow("full index as written") << fullIndex("Team", "1") << int(RemoteIndexQueue::Shape::Full)
                                               << QByteArray("Team");
        QTest::newRow("full index, compact") << QByteArray("{\"Data\":{\"Lab\":{\"isDir\":\"true\"}}}")
                                             << int(RemoteIndexQueue::Shape::Full) << QByteArray("Lab");
        QTest::newRow("escaped workgroup name")
            << QByteArray("{\"Data\": {\"Q\\\"\\u0041\": {\"isDir\": \"true\"}}}") << int(RemoteIndexQueue::Shape::Full)
            << QByteArray("Q\"A");
        QTest::newRow("no workgroups") << QByteArray("{\"Data\": {}}") << int(RemoteIndexQueue::Shape::Full)
                                       << QByteArray();
        QTest::newRow("change message") << changeMessage("x") << int(RemoteIndexQueue::Shape::Change) << QByteArray();
        QTest::newRow("Update first") << QByteArray("{\"Update\": \"true\", \"Data\": {\"Team\": {}}}")
                                      << int(RemoteIndexQueue::Shape::Unknown) << QByteArray();
        QTest::newRow("cut short") << fullIndex("Team", "1").left(40) << int(RemoteIndexQueue::Shape::Unknown)
                                   << QByteArray();
        QTest::newRow("not JSON") << QByteArray("     ") << int(RemoteIndexQueue::Shape::Unknown) << QByteArray();
    }
    void shapeIsToldWithoutReading()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, kind);
        QFETCH(QByteArray, group);
        const RemoteIndexQueue::Shape shape = RemoteIndexQueue::shapeOf(text);
        QCOMPARE(int(shape.kind), kind);
        QCOMPARE(shape.group, group);
    }

    // A newer full index of a workgroup takes the place of the waiting one, at the end (after the change
    // messages that came before it); change messages are all kept; unreadable texts are kept once.
    void newerFullIndexReplacesTheWaitingOne()
    {
        RemoteIndexQueue queue(1 << 20);
        for (const QByteArray& text : {fullIndex("Team", "1"), changeMessage("c1"), fullIndex("Lab", "1"),
                                       QByteArray("garbage 1"), fullIndex("Team", "2"), changeMessage("c2"),
                                       QByteArray("garbage 2")})
            QCOMPARE(queue.add(job(text), true), Added::Waiting);
        QCOMPARE(queue.waitingCount("node-1"), 5);
        QVERIFY(queue.release("node-1", "Anna", false));
        QCOMPARE(drain(queue), (QList<QByteArray>{changeMessage("c1"), fullIndex("Lab", "1"), fullIndex("Team", "2"),
                                                  changeMessage("c2"), QByteArray("garbage 2")}));
        QCOMPARE(queue.waitingBytes("node-1"), 0);
    }

    // One runner per node: texts that come while it runs wait for it; another node is not held up.
    void aNodesTextsRunOneAfterTheOther()
    {
        RemoteIndexQueue queue(1 << 20);
        QCOMPARE(queue.add(job(changeMessage("a")), false), Added::Ready);
        QCOMPARE(queue.add(job(changeMessage("b")), false), Added::Waiting);
        QCOMPARE(queue.add(job(changeMessage("x"), "node-2"), false), Added::Ready);
        Job next;
        QVERIFY(queue.takeNext("node-1", next));
        QCOMPARE(next.text, changeMessage("a"));
        QCOMPARE(queue.add(job(changeMessage("c")), false), Added::Waiting);
        QCOMPARE(drain(queue), (QList<QByteArray>{changeMessage("b"), changeMessage("c")}));
        // The runner has stopped: the next text needs a new one.
        QCOMPARE(queue.add(job(changeMessage("d")), false), Added::Ready);
        QCOMPARE(drain(queue, "node-2"), QList<QByteArray>{changeMessage("x")});
    }

    // Held texts run only once their node's owner is known, with that owner; a node nobody knows is
    // forgotten; this device's own texts are never replaced.
    void heldTextsWaitForTheirOwner()
    {
        RemoteIndexQueue queue(1 << 20);
        queue.add(job(fullIndex("Team", "1")), true);
        queue.add(job(fullIndex("Team", "1"), "stranger"), true);
        Job next;
        QVERIFY(!queue.takeNext("node-1", next));
        QVERIFY(!queue.release("node-9", "Nobody", false));
        QVERIFY(queue.release("node-1", "Laptop", true));
        QVERIFY(queue.takeNext("node-1", next));
        QCOMPARE(next.ownerName, QStringLiteral("Laptop"));
        QVERIFY(next.isMyDevice);
        queue.dropHeld("stranger");
        QCOMPARE(queue.waitingCount("stranger"), 0);
        QVERIFY(!queue.release("stranger", "Nobody", false));

        Job own = job(fullIndex("Team", "1"), QString());
        own.isLocal = true;
        QCOMPARE(queue.add(own, false), Added::Ready);
        QCOMPARE(queue.add(own, false), Added::Waiting);
        QCOMPARE(queue.waitingCount(QString()), 2);
    }

    // What one node may have waiting is capped; a text that replaces a waiting one is measured without it.
    void whatANodeMayHaveWaitingIsCapped()
    {
        const QByteArray big = fullIndex("Team", QByteArray(600, '1'));
        RemoteIndexQueue queue(2 * big.size());
        QCOMPARE(queue.add(job(big), true), Added::Waiting);
        QCOMPARE(queue.add(job(fullIndex("Lab", QByteArray(600, '1'))), true), Added::Waiting);
        QString why;
        QCOMPARE(queue.add(job(changeMessage("c")), true, &why), Added::Refused);
        QVERIFY2(why.contains("already wait"), qPrintable(why));
        QCOMPARE(queue.add(job(fullIndex("Team", QByteArray(600, '2'))), true), Added::Waiting);
        QCOMPARE(queue.waitingCount("node-1"), 2);
        // Another node has a cap of its own.
        QCOMPARE(queue.add(job(big, "node-2"), true), Added::Waiting);
    }

    // While the maps of a node's texts wait beyond the bound, its next text is not parsed; it is once they
    // have been taken, and another node goes on meanwhile.
    void mapsWaitingBeyondTheBoundHoldTheNodesNextText()
    {
        RemoteIndexQueue queue(1 << 20, 1000);
        QCOMPARE(queue.add(job(changeMessage("a")), false), Added::Ready);
        Job next;
        QVERIFY(queue.takeNext("node-1", next));
        queue.addUndelivered("node-1", 600);
        QCOMPARE(queue.add(job(changeMessage("b")), false), Added::Waiting);
        QVERIFY(queue.takeNext("node-1", next));  // within the bound
        queue.addUndelivered("node-1", 600);
        QCOMPARE(queue.add(job(changeMessage("c")), false), Added::Waiting);
        QVERIFY(!queue.takeNext("node-1", next));
        QVERIFY(!queue.isRunning("node-1"));
        QCOMPARE(queue.add(job(changeMessage("d")), false), Added::Waiting);  // no runner for it either
        QCOMPARE(queue.add(job(changeMessage("x"), "node-2"), false), Added::Ready);

        QVERIFY(!queue.delivered("node-1", 100));  // still beyond
        QCOMPARE(queue.undelivered("node-1"), qint64(1100));
        QVERIFY(queue.delivered("node-1", 100));
        QVERIFY(queue.isRunning("node-1"));
        QCOMPARE(drain(queue), (QList<QByteArray>{changeMessage("c"), changeMessage("d")}));
        // Nothing waits and everything has been taken: the node is forgotten.
        QVERIFY(!queue.delivered("node-1", 1000));
        QCOMPARE(queue.undelivered("node-1"), qint64(0));
        QCOMPARE(queue.add(job(changeMessage("e")), false), Added::Ready);
    }

    // A newer full index refused for the cap does not cost the node the older one that waits.
    void aRefusedNewerFullIndexLeavesTheOlderWaiting()
    {
        const QByteArray older = fullIndex("Team", "1");
        RemoteIndexQueue queue(older.size() + 100);
        QCOMPARE(queue.add(job(older), true), Added::Waiting);
        QCOMPARE(queue.add(job(fullIndex("Team", QByteArray(200, '2'))), true), Added::Refused);
        QCOMPARE(queue.waitingBytes("node-1"), qint64(older.size()));
        QVERIFY(queue.release("node-1", "Anna", false));
        QCOMPARE(drain(queue), QList<QByteArray>{older});
    }
};

TRAVEX_QTEST_MAIN(TestRemoteIndexQueue)
#include "tst_remoteindexqueue.moc"
