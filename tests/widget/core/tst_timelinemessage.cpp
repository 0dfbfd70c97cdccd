// The timeline message text members exchange, the received page parser and the texts built from them.
#include "markuptext.h"
#include "timelinemessage.h"

#include "testenv.h"

#include <QApplication>
#include <QtTest>

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace {

// One page entry: a message JSON as a JSON string.
QString entry(const char* userId, const char* name, const char* msg)
{
    // Each entry is a JSON string whose content is a message object, with its quotes escaped once
    // for C++ and once for the outer JSON string; entry("1", "A", "one") gives
    // "{\"userId\":\"1\",\"name\":\"A\",\"time\":\"t\",\"msg\":\"one\"}" with the outer quotes, so
    // the page parser must read the string and then parse its content again.
    return QStringLiteral("\"{\\\"userId\\\":\\\"%1\\\",\\\"name\\\":\\\"%2\\\",\\\"time\\\":\\\"t\\\",\\\"msg\\\":\\\"%3\\\"}\"")
        .arg(QLatin1String(userId), QLatin1String(name), QLatin1String(msg));
}

}  // namespace

class TestTimelineMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { testenv::useLogDir(); }

    void writesTheKeysInOrderAsStrings()
    {
        TimelineMessage m;
        // The id is set as a number, but the check below looks for it written as the string
        // "10000042".
        m.userId = 10000042;
        m.name = QStringLiteral("Ada \"the\" Lovelace");
        m.time = QStringLiteral("2026-12-12T18:00:00Z");
        // The slash, ampersand and tags check two things: the writer escapes "/" as "\/", and the
        // text read back equals what was set.
        m.msg = QStringLiteral("see /tmp/a & <b>b</b>");
        bool ok = false;
        const std::string json = m.toJson(ok);
        QVERIFY(ok);
        // Gives the position of the quoted key in the written text; the order check compares these
        // positions.
        const auto at = [&json](const char* key) { return json.find(std::string("\"") + key + "\""); };
        QVERIFY(at("userId") < at("name") && at("name") < at("time") && at("time") < at("msg"));
        QVERIFY(json.find("\"10000042\"") != std::string::npos);
        QVERIFY(json.find("\\/tmp\\/a") != std::string::npos);
        QVERIFY(json.find('\n') != std::string::npos);  // indented
        // Read back by the same parser a member uses.
        VariantMapList list;
        // Wraps the written message as the one string element of an array, which is the shape of a
        // page, so parseList must read the array and then the JSON inside the string.
        boost::property_tree::ptree array, entry;
        entry.put("", json);
        array.push_back({"", entry});
        std::ostringstream page;
        boost::property_tree::write_json(page, array);
        QVERIFY(TimelineMessage::parseList(page.str(), list));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].value("userId").toString(), QStringLiteral("10000042"));
        QCOMPARE(list[0].value("name").toString(), m.name);
        QCOMPARE(list[0].value("time").toString(), m.time);
        QCOMPARE(list[0].value("msg").toString(), m.msg);
    }

    void parsesPagesSkippingBadEntries_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QStringList>("messages");
        const QString a = entry("1", "A", "one");
        const QString b = entry("2", "B", "two");
        // Values of an object page count as entries just like array elements; a string that is not
        // JSON is skipped while the rest of the page still parses; only text that is not JSON at
        // all makes parseList return false.
        QTest::newRow("array") << "[" + a + "," + b + "]" << true << QStringList{"one", "two"};
        QTest::newRow("object of strings") << "{\"x\":" + a + ",\"y\":" + b + "}" << true << QStringList{"one", "two"};
        QTest::newRow("empty page") << "[]" << true << QStringList{};
        QTest::newRow("bad entry skipped") << "[" + a + ",\"not json\"," + b + "]" << true << QStringList{"one", "two"};
        QTest::newRow("not json") << "[oops" << false << QStringList{};
    }
    void parsesPagesSkippingBadEntries()
    {
        QFETCH(QString, page);
        QFETCH(bool, parsed);
        QFETCH(QStringList, messages);
        VariantMapList list;
        QCOMPARE(TimelineMessage::parseList(page.toStdString(), list), parsed);
        QStringList texts;
        for (const QVariantMap& m : list)
            texts << m.value("msg").toString();
        QCOMPARE(texts, messages);
    }

    void addedNotificationEscapesPeerText()
    {
        // A name inside the leading bold tags keeps its tags, and only its content is escaped; the
        // group name is escaped whole; the closing "." becomes " to group" and the quoted group
        // name.
        QCOMPARE(TimelineMessage::addedNotification("<b>Bob</b> added 3 files.", "Team"),
                 QStringLiteral("<b>Bob</b> added 3 files to group \"Team\""));
        QCOMPARE(TimelineMessage::addedNotification("<b><img src=x>&</b> added file \"a\".", "<i>T</i>"),
                 QStringLiteral("<b>&lt;img src=x&gt;&amp;</b> added file \"a\" to group \"&lt;i&gt;T&lt;/i&gt;\""));
        // The names the clients escaped are not escaped twice; what someone typed shows as typed.
        QCOMPARE(TimelineMessage::addedNotification("<b>Tom &amp; Jerry</b> added file \"a&amp;b &lt;1&gt;\".", "Team"),
                 QStringLiteral("<b>Tom &amp; Jerry</b> added file \"a&amp;b &lt;1&gt;\" to group \"Team\""));
        // Text not shaped as a bold name followed by "added" is escaped whole, so "&amp;" that was
        // already there becomes "&amp;amp;".
        QCOMPARE(TimelineMessage::addedNotification("I added &amp; <b>x</b>!", "Team"),
                 QStringLiteral("I added &amp;amp; &lt;b&gt;x&lt;/b&gt; to group \"Team\""));
        // By these cases, an id of 10000000 is accepted with the bold-name text and 9999999 is
        // not, and "Added" with a capital letter does not match.
        QVERIFY(TimelineMessage::isAddedByUser(10000000, "<b>Bob</b> added 3 files."));
        QVERIFY(!TimelineMessage::isAddedByUser(9999999, "<b>Bob</b> added 3 files."));
        QVERIFY(!TimelineMessage::isAddedByUser(10000001, "<b>Bob</b> Added 3 files."));
    }

    void markup()
    {
        // escape replaces <, > and &; bold escapes its argument and then wraps it in <b> tags.
        QCOMPARE(MarkupText::escape("a<b>&c"), QStringLiteral("a&lt;b&gt;&amp;c"));
        QCOMPARE(MarkupText::bold("x<y"), QStringLiteral("<b>x&lt;y</b>"));
    }
};

TRAVEX_QTEST_MAIN(TestTimelineMessage)
#include "tst_timelinemessage.moc"
