// Index texts compressed and sent off the caller's thread: in the order they came, as "setindex" carries
// them, a stop that drops what waits without cutting the text under way, and the end of a session that
// drops its texts still waiting.
#include "indexpayload.h"
#include "indexuploader.h"
#include "testenv.h"

#include <QtTest>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Sent
{
    std::thread::id thread;
    bool isUpdate;
    int type;
    int broadcast;
    QString text;
    bool getIndex;
};

}  // namespace

class TestIndexUploader : public QObject
{
    Q_OBJECT

private slots:
    void textsGoOutInOrderOnAnotherThread()
    {
        std::mutex mutex;
        std::vector<Sent> sent;
        IndexUploader uploader([&](bool isUpdate, char type, char broadcast, const QByteArray& compressed, bool getIndex) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({std::this_thread::get_id(), isUpdate, type, broadcast,
                            QString::fromUtf8(qUncompress(compressed)), getIndex});
        });
        for (int i = 0; i < 40; ++i)
            uploader.upload(i % 2 == 0, 2, char(i % 4), QString::fromUtf8("Żółw %1 ").repeated(i + 1).arg(i), i % 3 == 0);
        uploader.waitForIdle();
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(int(sent.size()), 40);
        for (int i = 0; i < 40; ++i) {
            QVERIFY(sent[size_t(i)].thread != std::this_thread::get_id());
            QCOMPARE(sent[size_t(i)].isUpdate, i % 2 == 0);
            QCOMPARE(sent[size_t(i)].type, 2);
            QCOMPARE(sent[size_t(i)].broadcast, i % 4);
            QCOMPARE(sent[size_t(i)].text, QString::fromUtf8("Żółw %1 ").repeated(i + 1).arg(i));
            QCOMPARE(sent[size_t(i)].getIndex, i % 3 == 0);
        }
        // The form "setindex" carries: Qt's 4-byte length, then zlib.
        const QByteArray compressed = IndexPayload::compress(QStringLiteral("abc"));
        QCOMPARE(compressed.left(4), QByteArray("\x00\x00\x00\x03", 4));
        QCOMPARE(qUncompress(compressed), QByteArray("abc"));
    }

    void stopEndsTheTextUnderWayAndDropsTheRest()
    {
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        QStringList sent;
        IndexUploader uploader([&](bool, char, char, const QByteArray& compressed, bool) {
            if (sent.isEmpty())
                started.set_value();
            released.wait();
            sent << QString::fromUtf8(qUncompress(compressed));
        });
        uploader.upload(false, 2, 3, "first", true);
        started.get_future().wait();
        uploader.upload(false, 2, 3, "second", true);
        uploader.upload(true, 2, 3, "third", false);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
        uploader.stop();
        releaser.join();
        QCOMPARE(sent, QStringList({"first"}));
        uploader.upload(false, 2, 3, "after", true);  // nothing goes out once stopped
        uploader.waitForIdle();
        QCOMPARE(sent, QStringList({"first"}));
    }

    // A log-out, or a log-in as someone else, while texts are on their way: the one under way is sent before
    // the session ends, those still waiting are dropped, not sent on the next session.
    void textsOfAnEndedSessionAreNotSent()
    {
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::mutex mutex;
        QStringList sent;
        IndexUploader uploader([&](bool, char, char, const QByteArray& compressed, bool) {
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                first = sent.isEmpty();
            }
            if (first) {
                started.set_value();
                released.wait();
            }
            std::lock_guard<std::mutex> lock(mutex);
            sent << QString::fromUtf8(qUncompress(compressed));
        });
        uploader.upload(false, 2, 3, "alice under way", true);
        started.get_future().wait();
        uploader.upload(true, 2, 3, "alice waiting", false);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
        struct Join
        {
            std::thread& thread;
            ~Join() { thread.join(); }
        } join{releaser};
        uploader.endSession();
        {
            std::lock_guard<std::mutex> lock(mutex);
            QCOMPARE(sent, QStringList({"alice under way"}));
        }
        uploader.upload(false, 2, 3, "bob", true);
        uploader.waitForIdle();
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(sent, QStringList({"alice under way", "bob"}));
    }
};

TRAVEX_QTEST_MAIN(TestIndexUploader)
#include "tst_indexuploader.moc"
