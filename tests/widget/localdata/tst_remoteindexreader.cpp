// The program's reader of members' indexes against the property-tree reader it replaced: for sound
// indexes, change messages, odd but valid JSON and malformed texts alike, both give the same maps, drop
// the same entries, end the same scopes and refuse the same texts.
#include "ptreeindexreference.h"
#include "remoteindexparser.h"

#include "logcapture.h"
#include "log/logger.h"
#include "testenv.h"

#include <QDir>
#include <QtTest>

namespace {

// Both readers are given this name for their dump, and dumpCount reads the log of the same name,
// so any dump either reader writes for a text shows up in Outcome.dumps.
const char* const kDump = "reader-test-Exception";

// What one reader did with one text; bothReadersAgree compares every field between the two
// readers. When a text is not read, withReference returns before parsing, so its maps stay empty
// and dropped stays 0.
struct Outcome
{
    // True when the reader took the text as JSON; the table's read column is checked against the
    // reference's value.
    bool read = false;
    QList<QVariantMap> maps;
    // The parser's droppedCount after the run, covering entries left out without ending the whole
    // text.
    int dropped = 0;
    // The number of new "ended" lines in the errors capture during this run only. observe takes
    // the difference, so lines from earlier rows are not counted.
    int endedLines = 0;
    // The number of new "&e:" markers in the dump log during this run, also taken as a difference.
    int dumps = 0;
};

// Counts every "&e:" in the whole dump log. The count grows over the run of rows, so it is only
// meaningful as a before/after difference, as observe uses it.
int dumpCount()
{
    const std::string text = testenv::readFile(LogRegistry::LogDir() + "/" + kDump + ".log");
    int count = 0;
    // Each search starts one byte past the last match; "&e:" cannot overlap itself, so every
    // marker is counted once.
    for (auto at = text.find("&e:"); at != std::string::npos; at = text.find("&e:", at + 1))
        ++count;
    return count;
}

// Both readers get the same workgroups. ".." maps to a folder but is no folder name, and
// "Stranger" is absent, so rows that name either one test what each reader does with such
// workgroups.
QMap<QString, QString> groups()
{
    return {{"Team", "/home/u/Trav.ex/"}, {"Other", "/home/u/elsewhere/"}, {"..", "/home/u/"}};
}

// Wraps one reader's run with counts taken before and after. The before-counts must be read before
// run is called, or the run's own lines and dumps would cancel out.
template <typename Run>
Outcome observe(Run run)
{
    LogCapture& errors = LogCapture::Of("errors");
    const int endedBefore = errors.Count("ended");
    const int dumpsBefore = dumpCount();
    Outcome outcome;
    run(outcome);
    outcome.endedLines = errors.Count("ended") - endedBefore;
    outcome.dumps = dumpCount() - dumpsBefore;
    return outcome;
}

// The reference first reads the whole text into a property tree. Only if that succeeds does it
// parse, and isUpdate on the tree chooses between the full-index and change-message paths.
Outcome withReference(const QByteArray& text)
{
    return observe([&](Outcome& out) {
        boost::property_tree::ptree tree;
        out.read = PtreeIndexReference::readTree(text.toStdString(), tree, kDump);
        // A refused text yields no maps. The own reader's maps for the same text must then be
        // empty too, or the comparison fails.
        if (!out.read)
            return;
        PtreeIndexReference parser(groups(), "node-1", "Anna", false);
        // Every map the reference emits is appended in order, so the comparison also checks the
        // order of emission.
        parser.parse(tree, PtreeIndexReference::isUpdate(tree), [&](const RemoteFileMap& map) { out.maps << map; });
        out.dropped = parser.droppedCount();
    });
}

// The own reader reads and parses in one pass over the bytes. Whether the text was read comes back
// in the Result, not from a separate step.
Outcome withOwnReader(const QByteArray& text)
{
    return observe([&](Outcome& out) {
        RemoteIndexParser parser(groups(), "node-1", "Anna", false);
        RemoteIndexParser::Sinks sinks;
        sinks.map = [&](const RemoteFileMap& map) { out.maps << map; };
        // The size is passed explicitly, so a text with an embedded NUL byte or no terminator is
        // read in full.
        out.read = parser.parse(text.constData(), size_t(text.size()), kDump, sinks).read;
        out.dropped = parser.droppedCount();
    });
}

// Builds `"name": {fields}` with no escaping. Rows therefore write JSON escapes, and invalid
// bytes, into name and fields themselves, and they reach both readers as written.
QByteArray entry(const QByteArray& name, const QByteArray& fields)
{
    return "\"" + name + "\": {" + fields + "}";
}

// The name goes into both the key and the remotePath, so an escape or odd byte in a name appears
// twice in the text.
QByteArray file(const QByteArray& name)
{
    return entry(name, "\"isDir\": \"false\", \"modifiedTime\": \"2015-03-10T14:22:05\", \"remotePath\": \"\\/r\\/" +
                           name + "\", \"size\": \"7\", \"checksum\": \"6f5902ac237024bdd0c176cb93063dc4\"");
}

// A full index of Team whose folder holds `children`.
QByteArray full(const QByteArray& children, const QByteArray& teamFields = "\"isDir\": \"true\", \"size\": \"4096\"")
{
    // teamFields is inserted before childrens. Rows can replace it to test the workgroup's own
    // fields, for example an empty isDir.
    return "{\"Data\": {\"Team\": {" + teamFields + ", \"childrens\": {" + children + "}}}}";
}

// A change message in Team's folder `folder` with `entries`.
QByteArray change(const QByteArray& entries, const QByteArray& folder = "Team\\/")
{
    // The default folder key is Team's root, written with an escaped slash. Update comes after
    // Data, the order a change message takes in the table rows.
    return "{\"Data\": {\"Team\": {\"" + folder + "\": {" + entries + "}}}, \"Update\": \"true\"}";
}

}  // namespace

class TestRemoteIndexReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any row. The dump log that dumpCount reads is found through
    // LogRegistry::LogDir().
    void initTestCase()
    {
        testenv::useLogDir();
    }

    void bothReadersAgree_data()
    {
        // The rows fall into four groups: sound texts, valid JSON the designed form does not use,
        // texts where a value ends its scope, and texts refused whole.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");

        // Two complete file entries, reused as the body of the first row.
        const QByteArray two = file("a.txt") + ", " + file("b.txt");
        // Sound indexes and change messages.
        QTest::newRow("full index") << full(two + ", " + entry("sub", "\"isDir\": \"true\", \"childrens\": {" +
                                                                         file("c.txt") + "}"))
                                    << true;
        // Here an empty folder's childrens is an empty string, not an object.
        QTest::newRow("full index as written, with empty folders")
            << QByteArray("{\n    \"Data\": {\n        \"Team\": {\n            \"isDir\": \"true\",\n"
                          "            \"childrens\": {\n                \"e\": {\n                    \"isDir\": \"true\",\n"
                          "                    \"childrens\": \"\"\n                }\n            }\n        }\n    }\n}\n")
            << true;
        // Entries with actions 0, 1 and 2. One of them carries a path below the changed folder, so
        // both the entry's own path and the folder path are used.
        QTest::newRow("change message")
            << change(entry("n", "\"isDir\": \"true\", \"childrens\": \"\", \"action\": \"0\", \"name\": \"n\"") + ", " +
                      entry("i", "\"isDir\": \"false\", \"size\": \"5\", \"action\": \"0\", \"name\": \"i\", \"path\": \"n\\/d\\/\"") +
                      ", " + entry("c", "\"size\": \"20\", \"action\": \"1\", \"name\": \"c\"") + ", " +
                      entry("o", "\"name\": \"o\", \"action\": \"2\""))
            << true;
        // The folder keys name Other, which is listed, and Stranger, which is not, both inside
        // Team's scope.
        QTest::newRow("change filed under another workgroup")
            << QByteArray("{\"Data\": {\"Team\": {\"Other\\/x\\/\": {\"g\": {\"name\": \"g\", \"action\": \"2\"}}, "
                          "\"Stranger\\/\": {\"s\": {\"name\": \"s\", \"action\": \"2\"}}}}, \"Update\": \"true\"}")
            << true;
        QTest::newRow("workgroups listed or not, and one that is no folder name")
            << QByteArray("{\"Data\": {\"Stranger\": {\"isDir\": \"true\"}, \"..\": {\"isDir\": \"true\"}, "
                          "\"Other\": {\"isDir\": \"true\", \"childrens\": {" + file("o.txt") + "}}}}")
            << true;

        // Valid JSON the designed form does not use.
        QTest::newRow("fields in another order, unknown fields, duplicates")
            << full(entry("d", "\"childrens\": {" + file("x") + "}, \"extra\": {\"a\": [1, 2]}, \"isDir\": \"true\", "
                               "\"isDir\": \"false\", \"childrens\": {" + file("y") + "}") + ", " + file("a.txt") + ", " +
                    file("a.txt"))
            << true;
        QTest::newRow("keys spelt with escapes")
            << QByteArray("{\"D\\u0061ta\": {\"T\\u0065am\": {\"is\\u0044ir\": \"true\", \"child\\u0072ens\": {") +
                   entry("e", "\"isDir\": \"true\", \"children\\u0073\": {" + file("in\\u0073ide") + "}") + "}}}}"
            << true;
        QTest::newRow("a workgroup's own fields twice, and a changed folder in a full index")
            << QByteArray("{\"Data\": {\"Team\": {\"isDir\": \"true\", \"Team\\/\": {\"x\": {\"name\": \"x\"}}, "
                          "\"childrens\": {") + file("first") + "}, \"isDir\": \"maybe\", \"childrens\": {" + file("second") +
                   "}, \"size\": \"1\", \"size\": \"2\"}}}"
            << true;
        QTest::newRow("JSON literals and numbers as values")
            << full(entry("t", "\"isDir\": true, \"size\": 12, \"modifiedTime\": null, \"checksum\": -0.5e+3") + ", " +
                    entry("u", "\"isDir\": 1, \"size\": 1.0E10") + ", " + entry("v", "\"isDir\": \" 0 \"") + ", " +
                    entry("w", "\"isDir\": \"+1\"") + ", " + entry("x", "\"remotePath\": {\"a\": \"b\"}"))
            << true;
        QTest::newRow("childrens of every kind")
            << full(entry("a", "\"isDir\": \"true\", \"childrens\": []") + ", " +
                    entry("b", "\"isDir\": \"true\", \"childrens\": [\"x\", {\"y\": 1}, [2]]") + ", " +
                    entry("c", "\"childrens\": \"text\"") + ", " + entry("d", "\"childrens\": null") + ", " +
                    entry("e", "\"childrens\": {}") + ", \"f\": [1], \"g\": \"plain\", \"h\": 3")
            << true;
        QTest::newRow("escapes and UTF-8 in names")
            << full(file("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87") + ", " + file("\\u0105\\u00e9 \\ud83d\\ude00") + ", " +
                    file("q\\\"t") + ", " + file("back\\\\slash") + ", " + file("line\\nbreak") + ", " + file("sl\\/ash") +
                    ", " + file("nul\\u0000") + ", " + file("\xf4\x8f\xbf\xbf"))
            << true;
        // Byte sequences the reference accepts. The own reader must accept them in the same way
        // and not refuse the text.
        QTest::newRow("lead bytes taken as the reference takes them")
            << full(file("over\xc0\x80long") + ", " + file("\xf7\xbf\xbf\xbf") + ", " + file("del\x7f")) << true;
        // Thirty entries whose name is no folder name come before one sound file. Drop counts and
        // ended lines must match for all of them.
        QTest::newRow("no folder names, a flood of them")
            << full(QByteArray(file("..") + ", ").repeated(30) + file("ok.txt")) << true;
        QTest::newRow("Update read as a bool")
            << QByteArray("{\"Data\": {\"Team\": {\"Team\\/\": {\"x\": {\"name\": \"x\", \"action\": \"2\"}}}}, \"Update\": \"1\"}")
            << true;
        // In this text only Update has the value "true", so the replace changes just that value.
        QTest::newRow("Update that is no bool") << change(entry("x", "\"name\": \"x\"")).replace("\"true\"", "\"yes\"")
                                                << true;
        // Update and Data each appear twice, the first Update being an object. The readers must
        // pick the same one of each pair.
        QTest::newRow("Update object, first of two Update and Data")
            << QByteArray("{\"Update\": {}, \"Data\": {\"Team\": {\"isDir\": \"true\"}}, \"Update\": \"true\", "
                          "\"Data\": {\"Other\": {}}}")
            << true;
        QTest::newRow("change entries of every kind")
            << change(entry("k", "\"name\": \"other\", \"action\": \" 2 \", \"path\": \"\"") + ", \"arr\": [1], " +
                      entry("p", "\"name\": \"p\", \"action\": \"0\", \"path\": \"..\\/\"") + ", \"s\": \"text\", " +
                      entry("q", "\"name\": \"q\", \"isDir\": true, \"action\": 0, \"name\": \"z\""))
            << true;
        QTest::newRow("changed folders of every kind")
            << QByteArray("{\"Data\": {\"Team\": {\"isDir\": \"x\", \"Team\\/a\\/\": [{\"name\": \"x\"}], "
                          "\"Team\\/b\\/\": \"t\", \"Team\": {}, \"Team\\/\": {\"ok\": {\"name\": \"ok\"}}}}, "
                          "\"Update\": \"true\"}")
            << true;
        QTest::newRow("workgroup as array, as text; Data as array") << QByteArray(
            "{\"Data\": {\"Team\": [1, {\"isDir\": \"true\"}], \"Other\": \"text\"}, \"x\": {\"Data\": 1}}") << true;
        QTest::newRow("Data an array") << QByteArray("{\"Data\": [{\"Team\": {}}]}") << true;
        QTest::newRow("no Data") << QByteArray("{\"Update\": \"false\"}") << true;
        QTest::newRow("root an array") << QByteArray("[{\"Data\": {}}]") << true;
        QTest::newRow("root a string") << QByteArray("\"Data\"") << true;
        QTest::newRow("root a number, blanks around") << QByteArray(" \r\n\t-12.5e-3 \n") << true;
        QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + full(file("a.txt")) << true;
        // The depth stays within the limit. The root, Data, Team and childrens give 4 levels, the
        // 400 entries each add an entry object and a childrens object (800), and the leaf adds 1,
        // for 805 in all.
        QTest::newRow("deep but within the limit")
            << full(QByteArray("\"d\": {\"isDir\": \"true\", \"childrens\": {").repeated(400) + file("leaf") +
                    QByteArray("}}").repeated(400))
            << true;

        // Read, but a value ends its scope.
        QTest::newRow("full index: isDir maybe") << full(file("a") + ", " + entry("b", "\"isDir\": \"maybe\"") + ", " + file("c"))
                                                 << true;
        // Each workgroup holds one entry with a bad isDir, so each scope ends on its own.
        QTest::newRow("full index: isDir 2, null, an object, blank")
            << "{\"Data\": {\"Team\": {\"childrens\": {" + entry("b", "\"isDir\": \"2\"") + "}}, \"Other\": {\"childrens\": {" +
                   entry("c", "\"isDir\": null") + "}}}}"
            << true;
        QTest::newRow("full index: isDir an object") << full(entry("b", "\"isDir\": {}")) << true;
        QTest::newRow("full index: workgroup's own isDir") << full(file("a"), "\"isDir\": \"\"") << true;
        // The bad action sits between two sound ones, so the row shows whether the entries after
        // it are still taken.
        QTest::newRow("change: action two") << change(entry("x", "\"name\": \"x\", \"action\": \"2\"") + ", " +
                                                      entry("y", "\"name\": \"y\", \"action\": \"two\"") + ", " +
                                                      entry("z", "\"name\": \"z\", \"action\": \"2\""))
                                            << true;
        QTest::newRow("change: action 2.5") << change(entry("y", "\"name\": \"y\", \"action\": \"2.5\"")) << true;
        QTest::newRow("change: action out of range") << change(entry("y", "\"name\": \"y\", \"action\": \"99999999999\""))
                                                     << true;
        QTest::newRow("change: isDir wrong") << change(entry("y", "\"name\": \"y\", \"isDir\": \"tru\"")) << true;

        // Not JSON, or not UTF-8: refused whole.
        const QByteArray sound = full(file("a.txt"));
        // From here on every row is refused by the reference, and the own reader must refuse it as
        // well.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("blanks") << QByteArray(" \n ") << false;
        QTest::newRow("open brace") << QByteArray("{") << false;
        QTest::newRow("cut short") << sound.left(sound.size() - 3) << false;
        QTest::newRow("trailing comma") << QByteArray("{\"Data\": {},}") << false;
        QTest::newRow("no colon") << QByteArray("{\"Data\" {}}") << false;
        QTest::newRow("key not a string") << QByteArray("{Data: {}}") << false;
        QTest::newRow("single quotes") << QByteArray("{'Data': {}}") << false;
        QTest::newRow("raw tab in a string") << full(file("a\tb")) << false;
        QTest::newRow("unknown escape") << full(file("a\\xb")) << false;
        QTest::newRow("short \\u") << full(file("a\\u12")) << false;
        QTest::newRow("lone low surrogate") << full(file("a\\udc00")) << false;
        QTest::newRow("high surrogate alone") << full(file("a\\ud800b")) << false;
        QTest::newRow("high surrogate, then no low one") << full(file("a\\ud800\\u0041")) << false;
        QTest::newRow("stray trailing byte") << full(file("a\x80")) << false;
        QTest::newRow("five-byte lead") << full(file("a\xf8\x80\x80\x80\x80")) << false;
        QTest::newRow("multi-byte cut short") << full(file("a\xe2\x82")) << false;
        QTest::newRow("leading zero") << QByteArray("{\"Data\": 01}") << false;
        QTest::newRow("minus alone") << QByteArray("{\"Data\": -}") << false;
        QTest::newRow("fraction without digits") << QByteArray("{\"Data\": 1.}") << false;
        QTest::newRow("exponent without digits") << QByteArray("{\"Data\": 1e+}") << false;
        QTest::newRow("tru") << QByteArray("{\"Data\": tru}") << false;
        QTest::newRow("Null") << QByteArray("{\"Data\": Null}") << false;
        QTest::newRow("text after the data") << sound + "x" << false;
        QTest::newRow("two roots") << QByteArray("{} {}") << false;
        QTest::newRow("byte-order mark and garbage") << QByteArray("\xef\xbb\xbfx") << false;
        // 1001 nested arrays exceed the limit, while the next row's 1000 are read. Together they
        // fix the limit at exactly 1000 levels.
        QTest::newRow("nested one level too deep")
            << QByteArray("[").repeated(1001) + QByteArray("]").repeated(1001) << false;
        QTest::newRow("just within the nesting limit")
            << QByteArray("[").repeated(1000) + QByteArray("]").repeated(1000) << true;
        // 5000 nested objects fail on depth alone; the text is otherwise valid JSON.
        QTest::newRow("deep object chain") << QByteArray("{\"a\":").repeated(5000) + "1" + QByteArray("}").repeated(5000)
                                           << false;
    }
    // Each reader runs inside its own observe, so the ended lines and dumps of one are never
    // counted for the other.
    void bothReadersAgree()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        const Outcome reference = withReference(text);
        const Outcome own = withOwnReader(text);
        QCOMPARE(reference.read, read);  // the table says what the row is about
        QCOMPARE(own.read, reference.read);
        QCOMPARE(own.maps, reference.maps);
        QCOMPARE(own.dropped, reference.dropped);
        QCOMPARE(own.endedLines, reference.endedLines);
        QCOMPARE(own.dumps, reference.dumps);
    }

    // The own reader's extra: a refusal names the line where the text went wrong, a byte-order mark or not.
    void aRefusalNamesItsLine_data()
    {
        // Lines are numbered from 1 by counting newlines. A byte-order mark does not shift the
        // count.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("line");
        const QByteArray deep = QByteArray("[").repeated(1001) + QByteArray("]").repeated(1001);
        QTest::newRow("garbage") << QByteArray("{\n\"Data\":\n x}") << QByteArray("line 3: not a value");
        QTest::newRow("too deep") << "{\"Data\":\n\n" + deep + "}" << QByteArray("line 3: nested deeper");
        QTest::newRow("too deep after a byte-order mark")
            << "\xef\xbb\xbf{\"Data\":\n\n" + deep + "}" << QByteArray("line 3: nested deeper");
        QTest::newRow("byte-order mark and garbage") << QByteArray("\xef\xbb\xbf\n\nx") << QByteArray("line 3: not a value");
    }
    void aRefusalNamesItsLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, line);
        LogCapture& errors = LogCapture::Of("errors");
        // Cleared first, so Contains sees only the line this text produced.
        errors.Clear();
        RemoteIndexParser parser(groups(), "node-1", "Anna", false);
        RemoteIndexParser::Sinks sinks;
        sinks.map = [](const RemoteFileMap&) {};
        // The sink drops every map, since only the refusal and its log line are checked.
        QVERIFY(!parser.parse(text.constData(), size_t(text.size()), kDump, sinks).read);
        QVERIFY2(errors.Contains("Remote index text not read: " + line.toStdString()), errors.Text().c_str());
    }

    // The own reader's extras: the workgroups of a full index are framed, and a workgroup an error ended
    // says so.
    void fullIndexWorkgroupsAreFramed()
    {
        // Team holds a sound file a and then b with an isDir of "maybe". Other holds only its own
        // fields.
        const QByteArray text = "{\"Data\": {\"Team\": {\"isDir\": \"true\", \"childrens\": {" + file("a") + ", " +
                                entry("b", "\"isDir\": \"maybe\"") + "}}, \"Other\": {\"isDir\": \"true\"}}}";
        QStringList events;
        RemoteIndexParser parser(groups(), "node-1", "Anna", false);
        RemoteIndexParser::Sinks sinks;
        sinks.map = [&](const RemoteFileMap& map) { events << map.value("name").toString(); };
        sinks.groupBegin = [&](const QString& group) { events << "begin " + group; };
        sinks.groupEnd = [&](const QString& group, bool complete) {
            events << QString("end %1 %2").arg(group, complete ? "complete" : "cut");
        };
        // The Result reports whether the text was read, whether it was a change message, and how
        // many maps were emitted.
        const RemoteIndexParser::Result result = parser.parse(text.constData(), size_t(text.size()), kDump, sinks);
        QVERIFY(result.read);
        QVERIFY(!result.isUpdate);
        // Three maps: Team's own, a, and Other's own. b is not emitted.
        QCOMPARE(result.emitted, 3);
        // Each workgroup's own map comes straight after its begin. Team ends "cut" because b ended
        // its scope, while Other still begins and ends complete.
        QCOMPARE(events, (QStringList{"begin Team", "Team", "a", "end Team cut", "begin Other", "Other",
                                      "end Other complete"}));
    }
};

TRAVEX_QTEST_MAIN(TestRemoteIndexReader)
#include "tst_remoteindexreader.moc"
