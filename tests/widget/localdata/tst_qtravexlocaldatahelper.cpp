/*
 * Tests for QTravexLocalDataHelper, which turns workgroup folders on disk into an index tree and
 * index JSON text, scans that text at start-up, checks it against the disk and updates a stale
 * index in place. Each test builds its files in a fresh temporary folder under testenv::root() and
 * runs the helper over it. It then compares the result with text written out by hand, with the
 * same data reached by another route (tree, text, scan, LocalIndex entries, the property-tree
 * writer), or with a fresh build. The file and tree helpers come from localdatafixture. Some tests
 * read the log afterwards through logText, so initTestCase must run first.
 */
#include "indexentry.h"
#include "indexfilescan.h"
#include "indexjsonwriter.h"
#include "indexnode.h"
#include "indextimezone.h"
#include "log/logger.h"
#include "qtravexfolderwatcher.h"
#include "qtravexlocaldatahelper.h"
#include "localdatafixture.h"
#include "localdatasetup.h"
#include "testenv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/property_tree/json_parser.hpp>

#include <functional>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace localdatafixture;
using namespace localdatafixture::strict;

// Returns a copy of the path with each "/" turned into "\/", which is how slashes appear in the
// index text; for example "/tmp/t-ab/Team.1" becomes "\/tmp\/t-ab\/Team.1". The copy is needed
// because QString::replace changes the string it is called on.
QString escaped(const QString& path)
{
    QString text = path;
    return text.replace(QLatin1String("/"), QLatin1String("\\/"));
}

}  // namespace

// Qt Test runs each private slot as one test, in the order they are declared;
// compareModifiedTimes_data supplies the rows that compareModifiedTimes is run once for.
class TestLocalDataHelper : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before any test, so every later logText check reads logs written after
    // testenv::useLogDir was called.
    void initTestCase() { testenv::useLogDir(); }

    // The index file of a small tree, byte for byte: key orders, "\/", four-space indentation, an empty
    // folder as "", workgroup and file names holding "." and "|" as single keys, hidden entries and
    // links left out.
    void indexFileOfFixtureTree()
    {
        // The XXXXXX is replaced with a unique suffix, and the folder and everything in it are
        // removed when root goes out of scope.
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        // Group maps hold the parent folder with a trailing slash; the workgroup folder is that
        // parent plus the group name.
        const QString parent = root.path() + "/";
        const QString team = parent + "Team.1/";
        // The name holds "." and "|" to show that the writer keeps such a name as one key instead
        // of splitting it into a path.
        writeFile(team + "a.b|c.txt", "abc");
        writeFile(team + "docs/z.txt", "");
        // The hidden file and the link below are made only to show that neither appears in the
        // expected text.
        writeFile(team + ".hidden", "secret");
        QDir().mkpath(team + "empty");
        QVERIFY(QFile::link(team + "a.b|c.txt", team + "link"));
        // Every modifiedTime in the expected text is kFileTimeText, so folder times are set only
        // after all writes into them, because a later write would move them again.
        setFolderTime(team + "docs");
        setFolderTime(team + "empty");
        setFolderTime(team);

        // The watcher is attached before the build, so the build itself must register every folder
        // it walks; this is checked at the end.
        QTravexFolderWatcher watcher;
        QTravexLocalDataHelper helper;
        helper.setWatcher(&watcher);
        IndexTree index;
        helper.buildPublicData(index, {{QStringLiteral("Team.1"), parent}});
        const QString path = root.path() + "/public.json";
        // save must succeed before the written bytes are compared with the expected text below.
        QVERIFY(helper.save(path, index));

        // The absolute path of the group folder, escaped as the writer escapes it, is the prefix
        // of every remotePath.
        const QString p = escaped(QDir(team).absolutePath());
        // Folder sizes depend on the filesystem, so they are read from disk rather than written
        // into the text; rel "" gives the group folder itself.
        auto size = [&](const QString& rel) { return QString::number(QFileInfo(team + rel).size()); };
        // Key order is isDir, modifiedTime, remotePath, size, then checksum for a file or
        // childrens for a folder. %4 and %6 are the checksums of "abc" and of the empty file
        // z.txt.
        const QString expected = QString(R"({
    "Data": {
        "Team.1": {
            "isDir": "true",
            "modifiedTime": "%1",
            "remotePath": "%2",
            "size": "%3",
            "childrens": {
                "a.b|c.txt": {
                    "isDir": "false",
                    "modifiedTime": "%1",
                    "remotePath": "%2\/a.b|c.txt",
                    "size": "3",
                    "checksum": "%4"
                },
                "docs": {
                    "isDir": "true",
                    "modifiedTime": "%1",
                    "remotePath": "%2\/docs",
                    "size": "%5",
                    "childrens": {
                        "z.txt": {
                            "isDir": "false",
                            "modifiedTime": "%1",
                            "remotePath": "%2\/docs\/z.txt",
                            "size": "0",
                            "checksum": "%6"
                        }
                    }
                },
                "empty": {
                    "isDir": "true",
                    "modifiedTime": "%1",
                    "remotePath": "%2\/empty",
                    "size": "%7",
                    "childrens": ""
                }
            }
        }
    }
}
)")
                                     .arg(kFileTimeText, p, size(""), md5("abc"), size("docs"), md5(""),
                                          size("empty"));
        // Three routes must give the same bytes: the saved file, treeToJson of the built tree, and
        // buildPublicText, which walks the disk without building a tree.
        QCOMPARE(QString::fromStdString(testenv::readFile(path.toStdString())), expected);
        QCOMPARE(helper.treeToJson(index), expected);
        QCOMPARE(QString::fromStdString(helper.buildPublicText({{QStringLiteral("Team.1"), parent}})), expected);

        // Read back: the empty folder is a folder with no children.
        const IndexTree back = parse(expected.toUtf8());
        const IndexTree& empty = at(back, {"Data", "Team.1", "childrens", "empty"});
        QCOMPARE(field(empty, "isDir"), QString("true"));
        QVERIFY(at(empty, {"childrens"}).empty());

        // The group folder is listed in cleanPath form without a trailing slash, followed by its
        // two subfolders; no entry is listed for the hidden file or the link.
        QStringList watched = watcher.directories();
        QCOMPARE(watched, QStringList({QDir::cleanPath(team), team + "docs", team + "empty"}));
    }

    // The index written straight as text is the tree's text, whatever the names hold; the quick
    // start-up scan of that text finds what the tree holds.
    void textBuildAndScanAgreeWithTheTree()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString parent = root.path() + "/";
        // The names hold a quote, a backslash, a tab, a control byte, non-ASCII letters and a
        // slash. The slash cannot be part of a file name, so "sl/ash" becomes folder sl with
        // subfolder ash holding inner.txt.
        const QStringList names{"q\"uote", "back\\slash", "tab\tname", "ctl\x01x", "\u00fcn\u00efcode", "sl/ash"};
        for (const QString& name : names) {
            if (name.contains('/'))
                writeFile(parent + "A/" + name + "/inner.txt", name.toUtf8());
            else
                writeFile(parent + "A/" + name, name.toUtf8());
        }
        writeFile(parent + "A/deep/er/est/f.txt", "f");
        QDir().mkpath(parent + "A/deep/empty");
        QDir().mkpath(parent + "Empty");
        // "Gone" has no folder on disk and "Empty" is an empty folder; all three groups share the
        // same parent.
        const QTravexLocalDataHelper::GroupMap groups{{"A", parent}, {"Empty", parent}, {"Gone", parent}};
        QTravexLocalDataHelper helper;
        helper.setStampSettleMs(0);
        IndexTree index;
        helper.buildPublicData(index, groups);
        QTravexLocalDataHelper::StampGroups stamps;
        // Besides the text, buildPublicText fills stamps with what it saw on disk; matchesDisk
        // needs those stamps later.
        const std::string text = helper.buildPublicText(groups, &stamps);
        // The text built straight from disk must equal the tree's text even with these names,
        // which tests the escaping in both writers.
        QCOMPARE(QString::fromStdString(text), helper.treeToJson(index));

        std::map<QString, IndexFileScan::Group> scanned;
        // The scan gives one entry per group, "Gone" included, so three in all.
        QVERIFY(IndexFileScan::scan(text, scanned));
        QCOMPARE(int(scanned.size()), 3);
        for (const QString& group : groups.keys()) {
            QTravexLocalDataHelper::TimeMap times;
            QTravexLocalDataHelper::SizeMap sizes;
            // modifiedTimes walks a group's childrens and fills times and sizes keyed by path
            // relative to the group, starting from the empty prefix.
            helper.modifiedTimes(QString(), at(index, {"Data", group, "childrens"}), times, true, &sizes);
            // The scan must hold exactly the walked entries, each with the same time and size.
            QCOMPARE(scanned[group].entries.size(), times.size());
            for (auto entry = times.begin(); entry != times.end(); ++entry) {
                const IndexStamps::Stamp* found = scanned[group].entries.find(entry.key().toStdString());
                QVERIFY2(found, qPrintable(entry.key()));
                QCOMPARE(found->time, entry.value());
                QCOMPARE(found->size, sizes[entry.key()]);
            }
            // The group's own time is checked separately, because it is not among the relative
            // entries.
            QCOMPARE(QString::fromStdString(scanned[group].modifiedTime), field(at(index, {"Data", group}), "modifiedTime"));
        }
        // Keys are relative paths joined by "/", so a file three folders down is
        // "deep/er/est/f.txt".
        QVERIFY(scanned["A"].entries.count("deep/er/est/f.txt"));
        QVERIFY(helper.matchesDisk(scanned, groups, stamps));
        writeFile(parent + "A/deep/er/new.txt", "n");  // added
        // One added file deep in the tree must be seen as a change.
        QVERIFY(!helper.matchesDisk(scanned, groups, stamps));
        QVERIFY(QFile::remove(parent + "A/deep/er/new.txt"));
        // Removing the file and restoring the folder time recorded in the scan leaves the folder
        // as it was, so the check passes again.
        setFolderTime(parent + "A/deep/er", QDateTime::fromSecsSinceEpoch(scanned["A"].entries.find("deep/er")->time, Qt::UTC));
        QVERIFY(helper.matchesDisk(scanned, groups, stamps));
        QVERIFY(QFile::remove(parent + "A/deep/er/est/f.txt"));  // removed
        // The folder time is restored here as well, yet the scan still lists f.txt and the disk no
        // longer has it, so the check must fail.
        setFolderTime(parent + "A/deep/er/est",
                      QDateTime::fromSecsSinceEpoch(scanned["A"].entries.find("deep/er/est")->time, Qt::UTC));
        QVERIFY(!helper.matchesDisk(scanned, groups, stamps));
    }

    // The start-up check on a workgroup of many folders (read on several threads) with more entries than
    // its lookups start with: every folder is watched, the disk matches the text, and a file rewritten
    // deep down (same time, another size) or a folder gone is a change. A name twice among one folder's
    // entries is not a text the scan takes.
    void startUpCheckOnManyFolders()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString team = root.path() + "/Team/";
        QStringList folders{QDir::cleanPath(team)};
        // 12 top folders, each with 6 subfolders holding 20 files: 1 + 12 + 72 = 85 folders and
        // 1440 files in all.
        for (int a = 0; a < 12; ++a) {
            folders << team + QString("a%1").arg(a);
            for (int b = 0; b < 6; ++b) {
                folders << team + QString("a%1/b%2").arg(a).arg(b);
                for (int f = 0; f < 20; ++f)
                    writeFile(folders.last() + QString("/f%1.txt").arg(f), QByteArray::number(f));
            }
        }
        // Sorted because the watcher's list must come back in exactly this order.
        folders.sort();
        const QTravexLocalDataHelper::GroupMap groups{{"Team", root.path() + "/"}};
        QTravexLocalDataHelper helper;
        helper.setStampSettleMs(0);
        std::map<QString, IndexFileScan::Group> scanned;
        QTravexLocalDataHelper::StampGroups stamps;
        QVERIFY(IndexFileScan::scan(helper.buildPublicText(groups, &stamps), scanned));
        // The group folder is not one of its own entries, so the count is 84 folders plus 1440
        // files, which is 1524.
        QCOMPARE(int(scanned["Team"].entries.size()), folders.size() - 1 + 12 * 6 * 20);
        QTravexFolderWatcher watcher;
        // The watcher is attached only after the scan, so matchesDisk alone must watch all 85
        // folders.
        helper.setWatcher(&watcher);
        QVERIFY(helper.matchesDisk(scanned, groups, stamps));
        QCOMPARE(watcher.directories(), folders);

        // f19.txt held "19", 2 bytes; "longer" is 6 bytes, so the size differs while the time
        // stays as the test's comment states.
        writeFile(team + "a7/b5/f19.txt", "longer");
        QVERIFY(!helper.matchesDisk(scanned, groups, stamps));
        // As it was, but written again: only the file's stamp shows it.
        writeFile(team + "a7/b5/f19.txt", "19");
        // Size and content are back as before, but the stamps taken at build time still show the
        // file was written again; only a new text and new stamps make the check pass.
        QVERIFY(!helper.matchesDisk(scanned, groups, stamps));
        QVERIFY(IndexFileScan::scan(helper.buildPublicText(groups, &stamps), scanned));
        QVERIFY(helper.matchesDisk(scanned, groups, stamps));
        // The folder time is saved before b2 is removed and then put back, so only the missing
        // folder can show the change.
        const QDateTime a3 = QFileInfo(team + "a3").lastModified();
        QVERIFY(QDir(team + "a3/b2").removeRecursively());
        setFolderTime(team + "a3", a3);
        QVERIFY(!helper.matchesDisk(scanned, groups, stamps));

        // Builds designed text by hand. begin opens an object under a key, value adds a string
        // field, end closes the innermost object and finish completes the text. The three ends
        // after the loop close childrens, Team and Data, in that order.
        auto indexOf = [](const char* first, const char* second) {
            std::string text;
            IndexJsonWriter writer(text);
            writer.begin(IndexKey::Data);
            writer.begin("Team");
            writer.value(IndexKey::IsDir, "true");
            writer.value(IndexKey::ModifiedTime, kFileTimeText.toStdString());
            writer.value(IndexKey::RemotePath, "/home/someone/Team");
            writer.value(IndexKey::Size, "4096");
            writer.begin(IndexKey::Childrens);
            for (const char* name : {first, second}) {
                writer.begin(name);
                writer.value(IndexKey::IsDir, "false");
                writer.value(IndexKey::ModifiedTime, kFileTimeText.toStdString());
                writer.value(IndexKey::RemotePath, std::string("/home/someone/Team/") + name);
                writer.value(IndexKey::Size, "1");
                writer.value(IndexKey::Checksum, md5("1").toStdString());
                writer.end();
            }
            writer.end();
            writer.end();
            writer.end();
            writer.finish();
            return text;
        };
        // Two distinct names give two entries, so the refusal below comes from the repeated name
        // and not from the hand-made form.
        QVERIFY(IndexFileScan::scan(indexOf("one.txt", "two.txt"), scanned));
        QCOMPARE(int(scanned["Team"].entries.size()), 2);
        QVERIFY(!IndexFileScan::scan(indexOf("one.txt", "one.txt"), scanned));
    }

    // The quick writer writes what the property-tree writer does, byte for byte, and leaves it the
    // trees it would write another way.
    void quickWriterMatchesThePropertyTreeWriter()
    {
        // Reference output from boost's write_json with pretty printing, which the quick writer
        // must match byte for byte.
        auto boostText = [](const IndexTree& tree) {
            std::ostringstream stream;
            boost::property_tree::write_json(stream, tree, true);
            return stream.str();
        };
        // Every byte from 1 to 255, so keys and values include control bytes, quotes, backslashes
        // and high bytes; zero is left out.
        std::string every;
        for (int c = 1; c < 256; ++c)
            every += char(c);
        // A fixed-seed linear congruential generator makes the 50 trees the same on every run.
        // pick(n) takes bits 16 and up of the state modulo n.
        quint32 seed = 7;
        auto pick = [&](int n) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % quint32(n));
        };
        for (int round = 0; round < 50; ++round) {
            IndexTree tree;
            std::function<void(IndexTree&, int)> fill = [&](IndexTree& node, int depth) {
                // Each node gets 1 to 4 children, and keys may repeat among siblings.
                const int count = 1 + pick(4);
                for (int i = 0; i < count; ++i) {
                    // Keys start at 0 to 249 and are 1 to 6 bytes long, so they always stay within
                    // the 255 bytes.
                    const std::string key = every.substr(size_t(pick(250)), size_t(1 + pick(6)));
                    IndexTree& child = node.push_back({key, IndexTree()})->second;
                    // Below depth 3, half of the children get children of their own. Of the rest,
                    // two in three get a value of up to 7 bytes and one in three stays empty.
                    if (depth < 3 && pick(2))
                        fill(child, depth + 1);
                    else if (pick(3))
                        child.data() = every.substr(size_t(pick(250)), size_t(pick(8)));
                }
            };
            fill(tree, 0);
            std::string quick;
            QVERIFY(IndexJsonWriter::writeTree(tree, quick));
            QCOMPARE(quick, boostText(tree));
        }
        IndexTree empty;
        std::string quick;
        // A tree with no children and no data must match as well.
        QVERIFY(IndexJsonWriter::writeTree(empty, quick));
        QCOMPARE(quick, boostText(empty));

        IndexTree array;
        IndexTree& items = array.push_back({"list", IndexTree()})->second;
        // A child with an empty key makes "list" a JSON array. The quick writer refuses it, but
        // treeToJson still gives the property-tree writer's text.
        items.push_back({"", IndexTree("a")});
        QVERIFY(!IndexJsonWriter::writeTree(array, quick));
        QTravexLocalDataHelper helper;
        QCOMPARE(helper.treeToJson(array).toStdString(), boostText(array));
        IndexTree mixed;
        // A node holding both a value and a child cannot be written as JSON. The quick writer
        // refuses it, and treeToJson gives an empty string.
        IndexChild::putValue(mixed.push_back({"x", IndexTree("text")})->second, "y", "z");
        QVERIFY(!IndexJsonWriter::writeTree(mixed, quick));
        QCOMPARE(helper.treeToJson(mixed), QString());
    }

    // The index held as entries reads, changes and writes any index text as the tree does: a text in the
    // designed form straight, any other through the tree reader and its repairs, a node it cannot hold
    // as values (keys out of order or unknown, values not as this program writes them, objects,
    // arrays) kept as it was.
    void entriesMatchTheTreeTheyStandFor()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString path = root.path() + "/public.json";
        QTravexLocalDataHelper helper;
        // The same generator as in the previous test, with another seed, so the 120 rounds are
        // fixed.
        quint32 seed = 11;
        auto pick = [&](int n) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % quint32(n));
        };
        // Besides the plain names there is a second "b", an empty name, ".", and a name with a
        // slash.
        const std::vector<std::string> names = {"a.txt", "b", "c d", "\xC5\xBC.txt", "x|y", "t\tab", "q\"/",
                                                "b",     "",  ".",   "s/l"};  // a clash, and names repaired away
        // The first time is in the form this program writes. The rest are before 1970, empty, a
        // day that does not exist, second 60, and not a time at all.
        const std::vector<std::string> times = {"2015-03-10T14:22:05", "1969-12-31T23:59:59", "", "2015-02-30T10:00:00",
                                                "2015-03-10T14:22:60", "later"};
        // Only "0" and "4096" are plain sizes; the rest are negative, zero-padded, followed by a
        // letter, or empty.
        const std::vector<std::string> sizes = {"0", "4096", "-1", "007", "12a", ""};
        const std::vector<std::string> sums = {"", "d41d8cd98f00b204e9800998ecf8427e",
                                               "D41D8CD98F00B204E9800998ECF8427E", "d41d"};
        // rare is true about one time in twelve. odd returns the first, well-formed value unless a
        // rare draw lets any value through.
        auto rare = [&] { return pick(12) == 0; };
        auto odd = [&](const std::vector<std::string>& values) { return values[size_t(rare() ? pick(int(values.size())) : 0)]; };
        // Writes an entry's fields in the program's own order, then now and then breaks that form,
        // so both designed and undesigned nodes are read.
        std::function<void(IndexTree&, int, bool)> entry = [&](IndexTree& node, int depth, bool group) {
            // A group is always a folder; below depth 3, one entry in three is a folder.
            const bool dir = group || (depth < 3 && pick(3) == 0);
            std::vector<std::pair<std::string, IndexTree>> fields = {
                {"isDir", IndexTree(rare() ? (pick(2) ? "maybe" : dir ? "false" : "true") : dir ? "true" : "false")},
                {"modifiedTime", IndexTree(odd(times))},
                {"remotePath", IndexTree("/home/u/" + std::to_string(pick(1000)))},
                {"size", IndexTree(odd(sizes))}};
            if (dir) {
                IndexTree children;
                // Now and then a folder long enough for the lookup by name, its names clashing.
                const bool many = rare();
                // Usually 0 to 3 children. A rare folder has 20 to 29, half of them named n0 to
                // n19, so names clash.
                for (int i = many ? 20 + pick(10) : pick(4); i > 0; --i) {
                    const std::string name =
                        many && pick(2) ? "n" + std::to_string(pick(20)) : names[size_t(pick(int(names.size())))];
                    entry(children.push_back({name, IndexTree()})->second, depth + 1, false);
                }
                // A folder left with no children is rarely given childrens as the text "text"
                // instead.
                if (children.empty() && rare())
                    children.data() = "text";
                fields.push_back({"childrens", children});
            } else {
                fields.push_back({"checksum", IndexTree(odd(sums))});
            }
            // These rare steps swap two fields (possibly the same one), drop a field, add an
            // unknown "action", add an object under "meta" or a second "size", and add an array
            // under "tags".
            if (rare())
                std::swap(fields[size_t(pick(int(fields.size())))], fields[size_t(pick(int(fields.size())))]);
            if (rare())
                fields.erase(fields.begin() + pick(int(fields.size())));
            if (rare())
                fields.insert(fields.begin() + pick(int(fields.size()) + 1), {"action", IndexTree("1")});
            if (rare()) {
                IndexTree nested;
                nested.push_back({"k", IndexTree("v")});
                fields.push_back({pick(2) ? "meta" : "size", nested});
            }
            if (rare()) {
                IndexTree list;
                list.push_back({"", IndexTree("a")});
                list.push_back({"", IndexTree("b")});
                fields.push_back({"tags", list});
            }
            for (auto& field : fields)
                node.push_back({field.first, field.second});
        };

        for (int round = 0; round < 120; ++round) {
            IndexTree written;
            // About one round in ten adds a Version key. Fourteen in fifteen add Data with 0 to 3
            // groups, named G0 to G2 or, one time in eight, ".data".
            if (pick(10) == 0)
                written.push_back({"Version", IndexTree("2")});
            if (pick(15)) {
                IndexTree& data = written.push_back({"Data", IndexTree()})->second;
                for (int i = pick(4); i > 0; --i)
                    entry(data.push_back({pick(8) ? "G" + std::to_string(pick(3)) : ".data", IndexTree()})->second, 0,
                          true);
            }
            std::ostringstream stream;
            // Three texts in four are pretty-printed and the rest are compact, so both layouts are
            // read.
            boost::property_tree::write_json(stream, written, pick(4) != 0);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray::fromStdString(stream.str()));
            file.close();

            IndexTree tree;
            LocalIndex index;
            bool treeRepaired = false;
            bool indexRepaired = false;
            std::string indexText;
            QVERIFY(helper.load(path, tree, &treeRepaired));
            // The index load also returns the bytes it read, which must be the file exactly; both
            // loads must agree on whether they repaired anything.
            QVERIFY(helper.load(path, index, &indexRepaired, &indexText));
            QCOMPARE(indexRepaired, treeRepaired);
            QCOMPARE(indexText, stream.str());
            // The round number is reported on failure, so a failing tree can be rebuilt from the
            // fixed seed.
            QVERIFY2(index.toTree() == tree, qPrintable(QString::number(round)));
            QCOMPARE(helper.treeToJson(index), helper.treeToJson(tree));
            // Half the time both are replaced by the unrepaired tree that was written, so the
            // edits below also meet names that appear twice side by side.
            if (pick(2)) {
                // A tree not repaired: entries of the same name side by side.
                tree = written;
                index = LocalIndex::fromTree(IndexTree(written));
                QVERIFY(index.toTree() == tree);
            }

            // The same edits on both, through the entries and through IndexChild.
            for (int edit = 0; edit < 12; ++edit) {
                // Picks a random group, then may step down into children. The same position works
                // in both because entries keep the tree's order.
                IndexEntries* entries = index.data();
                IndexTree* nodes = IndexChild::find(tree, "Data");
                if (!entries || entries->empty())
                    break;
                int at = pick(int(entries->size()));
                IndexEntry* entryNode = (entries->begin() + at)->get();
                IndexTree* treeNode = &std::next(nodes->begin(), at)->second;
                while (pick(2) && entryNode->children() && !entryNode->children()->empty()) {
                    entries = entryNode->children();
                    nodes = IndexChild::find(*treeNode, "childrens");
                    at = pick(int(entries->size()));
                    entryNode = (entries->begin() + at)->get();
                    treeNode = &std::next(nodes->begin(), at)->second;
                }
                const char* keys[] = {"isDir", "modifiedTime", "size", "checksum", "action", "note"};
                const char* key = keys[pick(6)];
                // Fields with a set of odd values draw from it; the others get "0", "1" or "2".
                const std::string value = key == std::string("size")           ? odd(sizes)
                                          : key == std::string("modifiedTime") ? odd(times)
                                          : key == std::string("checksum")     ? odd(sums)
                                                                               : std::to_string(pick(3));
                // One of four edits, applied the same way to the entries and to the tree: set a
                // field, make a childrens object, erase by name, or put a new entry. After each
                // edit the two must still give the same tree and text.
                switch (pick(4)) {
                case 0:
                    entryNode->setField(key, value);
                    IndexChild::putValue(*treeNode, key, value);
                    break;
                case 1:
                    entryNode->makeChildren();
                    if (!IndexChild::find(*treeNode, "childrens"))
                        treeNode->push_back({"childrens", IndexTree()});
                    break;
                case 2: {
                    const std::string name = entryNode->name();
                    // Both erase calls must report the same result, including when the name
                    // appears twice.
                    QCOMPARE(entries->erase(name), IndexChild::erase(*nodes, name));
                    break;
                }
                default: {
                    IndexNode added;
                    added.isDir = pick(2);
                    added.modifiedTime = kFileTimeText;
                    added.remotePath = QStringLiteral("/r");
                    // New names are either n0 to n19 or one of the first five fixed names, so a
                    // put often hits a name that already exists.
                    const std::string name = pick(2) ? "n" + std::to_string(pick(20)) : names[size_t(pick(5))];
                    entries->put(QTravexLocalDataHelper::entryOf(name, added));
                    IndexChild::put(*nodes, name, added.toTree());
                }
                }
                QVERIFY2(index.toTree() == tree, qPrintable(QString("%1/%2").arg(round).arg(edit)));
                QCOMPARE(helper.treeToJson(index), helper.treeToJson(tree));
            }
        }

        // Texts one step from the designed form, each read as the tree reader and its repairs read it.
        const char* const near[] = {
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"f\": {\"isDir\": \"false\", \"childrens\": \"\"}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"false\", \"childrens\": {\"f\": {\"isDir\": \"true\", \"size\": \"1\"}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"f\": {\"isDir\": \"true\"}, \"f\": {\"isDir\": \"true\"}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"f\": {\"size\": \"1\"}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"f\": {}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": \"x\"}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"\\u0000\": {\"isDir\": \"true\"}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"a\\/b\": {\"isDir\": \"true\"}}}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"childrens\": {\"\\u00e9\": {\"isDir\": \"true\"}}}}}",
            "{\"Data\": {\".data\": {\"isDir\": \"true\"}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\"}, \"G\": {\"isDir\": \"true\"}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"size\": 12}}}",
            "{\"Data\": \"x\"}",
            "{\"Data\": {}, \"Data\": {}}",
            "\xEF\xBB\xBF{\"Data\": \"\"}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"remotePath\": \"\xC3\"}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"remotePath\": \"\xF8\x80\x80\x80\x80\"}}}",
            "{\"Data\": {\"G\": {\"isDir\": \"true\", \"remotePath\": \"a\tb\"}}}",
        };
        for (const char* text : near) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
            file.close();
            IndexTree tree;
            LocalIndex index;
            bool treeRepaired = false;
            bool indexRepaired = false;
            const bool read = helper.load(path, tree, &treeRepaired);
            // Both loaders must agree on whether the text can be read at all; a text neither of
            // them reads is not compared further.
            QCOMPARE(helper.load(path, index, &indexRepaired), read);
            if (!read)
                continue;
            QVERIFY2(indexRepaired == treeRepaired && index.toTree() == tree, text);
            QCOMPARE(helper.treeToJson(index), helper.treeToJson(tree));
        }

        // A long list (found through its lookup) with names twice, as a tree not repaired may hold them:
        // the first of a name goes first, then the next.
        IndexTree folder;
        IndexTree& list = folder.push_back({"childrens", IndexTree()})->second;
        for (int i = 0; i < 30; ++i)
            list.push_back({"n" + std::to_string(i % 17), IndexTree(std::to_string(i))});
        // fromTree takes the entries out of its argument, so it is given a copy and folder stays
        // whole for comparison.
        IndexTree taken = folder;  // fromTree takes the entries out
        IndexEntry entries = IndexEntry::fromTree("F", taken);
        for (int i = 0; i < 30; ++i) {
            // (i * 7) % 17 visits all 17 names for i from 0 to 16, then n0, n7 and so on for i
            // from 17 to 29. The second erase of n0 removes its second copy, and erasing n16 at i
            // = 29 finds nothing; both sides must agree each time.
            const std::string name = "n" + std::to_string((i * 7) % 17);
            QCOMPARE(entries.children()->erase(name), IndexChild::erase(list, name));
            QVERIFY(entries.toTree() == folder);
        }

        // What this program writes is read without the tree reader.
        writeFile(root.path() + "/G/a.txt", "a");
        writeFile(root.path() + "/G/sub/b.txt", "b");
        QDir().mkpath(root.path() + "/G/empty");
        // Text this program writes, with a nested folder and an empty one, must be taken by
        // readDesigned directly and written back unchanged.
        const std::string designed = helper.buildPublicText({{"G", root.path() + "/"}});
        LocalIndex index;
        QVERIFY(LocalIndex::readDesigned(designed.data(), designed.size(), index));
        std::string back;
        QVERIFY(index.write(back));
        QCOMPARE(back, designed);

        // Times are held as wall-clock seconds and written back as the zone writes them.
        const IndexTimeZone zone;
        // Walks UTC seconds from before 1900 to far in the future in uneven steps of about 90
        // days. Converting to wall-clock seconds and writing them must give the same text as the
        // zone does.
        for (qint64 utc = -4000000000LL; utc < 250000000000LL; utc += 7777777 + pick(86400))
            QCOMPARE(IndexTimeZone::wallText(zone.wallSeconds(utc)), zone.text(utc).toStdString());
    }

    void missingWorkgroupFolderAndUnreadableFile()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString parent = root.path() + "/";
        QTravexLocalDataHelper helper;
        IndexTree groups;
        // buildTree on a folder that does not exist still adds a node to groups and returns it.
        // The node has every key of both kinds, isDir "false", size "0" and empty text elsewhere.
        const IndexTree& missing = helper.buildTree(parent + "Gone/", groups);
        QCOMPARE(keysOf(missing), QStringList({"isDir", "modifiedTime", "remotePath", "size", "checksum", "childrens"}));
        QCOMPARE(field(missing, "isDir"), QString("false"));
        QCOMPARE(field(missing, "modifiedTime"), QString());
        QCOMPARE(field(missing, "size"), QString("0"));
        QCOMPARE(field(missing, "checksum"), QString());
        QCOMPARE(field(missing, "childrens"), QString());
        // Exactly one "childrens": "" in the text: the one belonging to the missing folder.
        QCOMPARE(helper.treeToJson(groups).count("\"childrens\": \"\""), 1);

        // Mode 0 does not stop the root user from reading, so there the check below would prove
        // nothing.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        writeFile(parent + "locked.txt", "x");
        QVERIFY(::chmod(QFile::encodeName(parent + "locked.txt").constData(), 0) == 0);
        // The file cannot be opened, so it gets no checksum, but its size still comes from its
        // file information.
        const IndexTree node = helper.makeNode(QFileInfo(parent + "locked.txt"));
        QCOMPARE(field(node, "checksum"), QString());
        QCOMPARE(field(node, "size"), QString("1"));
    }

    void makeNodeKeyOrderWithAction()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        writeFile(root.path() + "/f", "1");
        QTravexLocalDataHelper helper;
        // Passing 1 adds "action" between size and checksum. A folder gets childrens and no
        // checksum.
        QCOMPARE(keysOf(helper.makeNode(QFileInfo(root.path() + "/f"), 1)),
                 QStringList({"isDir", "modifiedTime", "remotePath", "size", "action", "checksum"}));
        QCOMPARE(keysOf(helper.makeNode(QFileInfo(root.path()))),
                 QStringList({"isDir", "modifiedTime", "remotePath", "size", "childrens"}));
    }

    void compareModifiedTimes_data()
    {
        QTest::addColumn<QDateTime>("onDisk");
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<QString>("storedTime");
        QTest::addColumn<bool>("changed");
        // The index holds whole seconds: 14:22:05 and size 10.
        QTest::newRow("same second, fraction on disk") << kFileTime << qint64(10) << kFileTimeText << false;
        QTest::newRow("next second") << kFileTime.addSecs(1) << qint64(10) << kFileTimeText << true;
        QTest::newRow("same second, other size") << kFileTime << qint64(11) << kFileTimeText << true;
        QTest::newRow("earlier second") << kFileTime.addSecs(-60) << qint64(10) << kFileTimeText << true;
        // A stored time not in the written form, with a space instead of "T", or an empty one,
        // always counts as changed.
        QTest::newRow("stored time not a time") << kFileTime << qint64(10) << "2015-03-10 14:22:05" << true;
        QTest::newRow("stored time empty") << kFileTime << qint64(10) << QString() << true;
    }
    void compareModifiedTimes()
    {
        QFETCH(QDateTime, onDisk);
        QFETCH(qint64, diskSize);
        QFETCH(QString, storedTime);
        QFETCH(bool, changed);
        QTravexLocalDataHelper helper;
        // The disk time is converted to wall-clock seconds through the zone, the same form in
        // which the stored text is parsed.
        const qint64 disked = IndexTimeZone().wallSeconds(onDisk.toSecsSinceEpoch());
        const qint64 stored = IndexTimeZone::wallSeconds(storedTime.toStdString());
        // "same" is on both sides, "new" only on disk, and "old" only in the index.
        QTravexLocalDataHelper::TimeMap disk{{"same", disked}, {"new", disked}};
        QTravexLocalDataHelper::TimeMap index{{"same", stored}, {"old", stored}};
        QTravexLocalDataHelper::SizeMap diskSizes{{"same", diskSize}, {"new", 1}};
        QTravexLocalDataHelper::SizeMap indexSizes{{"same", 10}, {"old", 1}};
        // Only names on both sides are compared, and they are removed from both maps, leaving the
        // one-sided names for the caller, as the checks below show.
        const QStringList result = helper.compareModifiedTimes(disk, index, &diskSizes, &indexSizes);
        QCOMPARE(result, changed ? QStringList{"same"} : QStringList{});
        QCOMPARE(disk.keys(), QStringList{"new"});
        QCOMPARE(index.keys(), QStringList{"old"});
    }

    // The start-up update brings a stale index to what a fresh build gives, rehashing only the files
    // that changed: added, edited, or written again with the same size and time (only the stamp shows it).
    void startUpUpdateMatchesFreshBuild()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString parent = root.path() + "/";
        const QString team = parent + "Team/";
        writeFile(team + "keep.txt", "keep");
        writeFile(team + "rewritten.txt", "same");
        writeFile(team + "edit.txt", "before");
        writeFile(team + "gone/inner/deep.txt", "d");
        writeFile(team + "gone/x.txt", "x");
        writeFile(team + "docs/old.txt", "o");
        writeFile(parent + "Other/o.txt", "o");

        QTravexLocalDataHelper helper;
        helper.setStampSettleMs(0);
        LocalIndex built;
        // Both groups are built before the disk changes, giving the stale index.
        helper.buildPublicData(built, {{"Team", parent}, {"Other", parent}});

        // The same size and, per the test's comment, the same time: only the stamp taken at build
        // time can show this rewrite.
        writeFile(team + "rewritten.txt", "SAME");
        // Ten seconds after kFileTime, whose text is 14:22:05, so the stored time becomes
        // 14:22:15.
        writeFile(team + "edit.txt", "after!!", kFileTime.addSecs(10));
        QVERIFY(QDir(team + "gone").removeRecursively());
        writeFile(team + "docs/new/n.txt", "n");
        writeFile(team + "docs/same|second.txt", "s");
        writeFile(parent + "Joined/j.txt", "j");

        // "Other" left the list, "Joined" is new.
        const QTravexLocalDataHelper::GroupMap groups{{"Team", parent}, {"Joined", parent}};
        // filesHashed counts hashes over the helper's life, so the difference gives this update's
        // work: 5, while keep.txt and docs/old.txt are not hashed again.
        const quint64 hashed = helper.filesHashed();
        QVERIFY(helper.updatePublicData(built, groups));
        QCOMPARE(helper.filesHashed() - hashed, quint64(5));  // rewritten, edit, n, same|second, j
        IndexTree index = built.toTree();

        const IndexTree& files = at(index, {"Data", "Team", "childrens"});
        QCOMPARE(field(at(files, {"keep.txt"}), "checksum"), md5("keep"));
        QCOMPARE(field(at(files, {"rewritten.txt"}), "checksum"), md5("SAME"));
        QCOMPARE(field(at(files, {"edit.txt"}), "checksum"), md5("after!!"));
        QCOMPARE(field(at(files, {"edit.txt"}), "size"), QString("7"));
        QCOMPARE(field(at(files, {"edit.txt"}), "modifiedTime"), QString("2015-03-10T14:22:15"));
        QVERIFY(!IndexChild::find(files, "gone"));
        // "Other" is dropped, and "Joined" follows the groups already there.
        QCOMPARE(keysOf(at(index, {"Data"})), QStringList({"Team", "Joined"}));

        // The tree is what a fresh build makes.
        IndexTree fresh;
        helper.buildPublicData(fresh, groups);
        // A reference into index, so the stripping below changes the updated tree itself.
        IndexTree& updatedTeam = IndexChild::find(index, "Data")->get_child("Team");
        // Folder times moved with the edits on disk, and added entries come last; compare what the
        // walk and the hash produce.
        auto strip = [](IndexTree& tree, auto& self) -> void {
            IndexChild::erase(tree, "modifiedTime");
            IndexChild::erase(tree, "size");
            if (IndexTree* children = IndexChild::find(tree, "childrens")) {
                children->sort();
                for (auto& child : *children)
                    self(child.second, self);
            }
        };
        IndexTree freshTeam = fresh.get_child("Data").get_child("Team");
        strip(updatedTeam, strip);
        strip(freshTeam, strip);
        QCOMPARE(helper.treeToJson(updatedTeam), helper.treeToJson(freshTeam));
        QVERIFY(logText("travex").contains("updatePublicData EXC: "));
    }

    // The start-up update keeps every entry's place: an entry that turned from a file into a folder (or
    // back) stays where it was, new entries follow the old ones of their folder in name order, and an
    // entry without a time (not written by this program) is replaced when it is on disk, kept when not.
    void startUpUpdateKeepsPlacesAndTurnsTypes()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString parent = root.path() + "/";
        const QString team = parent + "Team/";
        writeFile(team + "a.txt", "a");
        writeFile(team + "c.txt", "c");
        writeFile(team + "f/inner.txt", "i");
        writeFile(team + "t", "t");
        QTravexLocalDataHelper helper;
        const QTravexLocalDataHelper::GroupMap groups{{"Team", parent}};
        IndexTree index;
        helper.buildPublicData(index, groups);
        IndexTree& children = IndexChild::find(index, "Data")->get_child("Team").get_child("childrens");
        // Two entries as a hand might write them: isDir and an unknown "note", with no time.
        // "hand" will exist on disk and "handgone" will not.
        for (const char* name : {"hand", "handgone"}) {
            IndexTree& hand = IndexChild::put(children, name, IndexTree());
            IndexChild::putValue(hand, "isDir", "false");
            IndexChild::putValue(hand, "note", "by hand");
        }

        // New entries b.txt and d, folder f turned into a file, file t turned into a folder, and
        // hand now on disk.
        writeFile(team + "b.txt", "b");
        writeFile(team + "d/x.txt", "x");
        QVERIFY(QDir(team + "f").removeRecursively());
        writeFile(team + "f", "now a file");
        QVERIFY(QFile::remove(team + "t"));
        writeFile(team + "t/in.txt", "in");
        writeFile(team + "hand", "h");
        QVERIFY(helper.updatePublicData(index, groups));

        const IndexTree& files = at(index, {"Data", "Team", "childrens"});
        // Old entries keep their places, and the new ones, b.txt then d, follow in name order.
        QCOMPARE(keysOf(files), QStringList({"a.txt", "c.txt", "f", "t", "hand", "handgone", "b.txt", "d"}));
        // f, now a file, gets a file's keys with a checksum and no childrens.
        QCOMPARE(keysOf(at(files, {"f"})), QStringList({"isDir", "modifiedTime", "remotePath", "size", "checksum"}));
        QCOMPARE(field(at(files, {"f"}), "checksum"), md5("now a file"));
        QCOMPARE(field(at(files, {"t"}), "isDir"), QString("true"));
        QCOMPARE(keysOf(at(files, {"t", "childrens"})), QStringList({"in.txt"}));
        QCOMPARE(field(at(files, {"hand"}), "checksum"), md5("h"));
        // hand was on disk, so it was replaced by a fresh node and its note is gone; handgone is
        // not on disk and is kept as it was.
        QCOMPARE(field(at(files, {"hand"}), "note"), QString("<missing>"));
        QCOMPARE(field(at(files, {"handgone"}), "note"), QString("by hand"));
        QCOMPARE(keysOf(at(files, {"d", "childrens"})), QStringList({"x.txt"}));
        QCOMPARE(field(at(files, {"d", "childrens", "x.txt"}), "checksum"), md5("x"));
        // A second update on an index already matching the disk must report nothing changed.
        QVERIFY(!helper.updatePublicData(index, groups));  // nothing left to change
    }

    void loadRejectsBrokenFilesAndSaveReplacesAtomically()
    {
        QTemporaryDir root(QString::fromStdString(testenv::root()) + "/t-XXXXXX");
        const QString path = root.path() + "/public.json";
        QTravexLocalDataHelper helper;
        IndexTree tree;
        // A file that does not exist is not an index.
        QVERIFY(!helper.load(path, tree));  // missing

        IndexTree index;
        IndexChild::put(index, "Data", IndexTree());
        IndexChild::putValue(IndexChild::find(index, "Data")->push_back({"G", IndexTree()})->second, "isDir", "true");
        QVERIFY(helper.save(path, index));
        // The inode before and after the second save must differ, meaning a new file took the old
        // one's name. Only public.json may remain in the folder afterwards.
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
        IndexChild::putValue(IndexChild::put(*IndexChild::find(index, "Data"), "H", IndexTree()), "isDir", "false");
        QVERIFY(helper.save(path, index));
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &after) == 0);
        QVERIFY2(before.st_ino != after.st_ino, "the old file must be replaced, not rewritten in place");
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList{"public.json"});

        QVERIFY(helper.load(path, tree));
        QCOMPARE(keysOf(at(tree, {"Data"})), QStringList({"G", "H"}));

        // A truncated file is not an index; the tree keeps what it held.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text breaks off inside an object, so load fails and leaves tree as the previous
        // successful load left it.
        file.write("{\n    \"Data\": {\n        \"G\": {");
        file.close();
        QVERIFY(!helper.load(path, tree));
        QCOMPARE(keysOf(at(tree, {"Data"})), QStringList({"G", "H"}));
        QVERIFY(logText("QTravexLocalDataHelper::load-Exception").contains("ptree_error"));

        // A file nested deep enough to exhaust the stack of a recursive reader is refused the same way.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One million opening brackets, deep enough to exhaust a recursive reader's stack; load
        // must fail and leave the tree untouched.
        file.write("{\"Data\":" + QByteArray(1000000, '['));
        file.close();
        QVERIFY(!helper.load(path, tree));
        QCOMPARE(keysOf(at(tree, {"Data"})), QStringList({"G", "H"}));

        // A folder that does not exist cannot hold the file, so save fails and writes a log line.
        QVERIFY(!helper.save(root.path() + "/no/such/folder/public.json", index));
        QVERIFY(logText("travex").contains("save: cannot save in json "));
    }
};

TRAVEX_QTEST_MAIN(TestLocalDataHelper)
#include "tst_qtravexlocaldatahelper.moc"
