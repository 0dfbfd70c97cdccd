// The change message: keys that never replace one another, and a text written straight from its entries
// that is byte for byte the property-tree writer's.
#include "indexnode.h"
#include "qtravexlocaldatahelper.h"
#include "localdatafixture.h"
#include "testenv.h"

#include <QtTest>

namespace {

using namespace localdatafixture;
using namespace localdatafixture::strict;

}  // namespace

class TestIndexUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // No entry of a change message replaces another, whatever the names; "name" keeps the real name.
    void changeMessageKeysAreUnique()
    {
        IndexUpdate update("G", "G/docs/");
        IndexNode file;
        update.addAdded(file, "f", "a/");
        update.addAdded(file, "f", "b/");
        update.addAdded(file, "f (2)", "c/");
        update.addRemoved("f");
        update.addChanged("g.txt", false, 1, kFileTimeText, md5("g"));
        const IndexTree message = update.toTree();
        QCOMPARE(keysOf(message), QStringList({"Data", "Update"}));
        const IndexTree& entries = at(message, {"Data", "G", "G/docs/"});
        QCOMPARE(keysOf(entries), QStringList({"f", "f (2)", "f (2) (2)", "f (3)", "g.txt"}));
        QStringList names;
        for (const auto& entry : entries)
            names << field(entry.second, "name") + "@" + field(entry.second, "path");
        QCOMPARE(names, QStringList({"f@a/", "f@b/", "f (2)@c/", "f@<missing>", "g.txt@<missing>"}));
    }

    // The message is written straight from its entries: byte for byte what the property-tree writer makes of
    // the same tree, escapes and empty folders included.
    void changeMessageTextIsTheTreesText()
    {
        IndexUpdate update(QString::fromUtf8("Zespół \"A\""), QString::fromUtf8("Zespół \"A\"/dir/"));
        QCOMPARE(update.text(), QTravexLocalDataHelper().treeToJson(update.toTree()).toStdString());
        IndexNode folder;
        folder.isDir = true;
        folder.modifiedTime = kFileTimeText;
        folder.remotePath = "/home/u/Trav.ex/G/new";
        folder.size = 4096;
        IndexNode file;
        file.modifiedTime = kFileTimeText;
        file.remotePath = QString::fromUtf8("/home/u/Trav.ex/G/new/ż\\x\ty/\"q\".txt");
        file.size = 12;
        file.checksum = md5("x");
        update.addAdded(folder, "new");
        update.addAdded(file, QString::fromUtf8("ż\\x\ty/\"q\".txt"), "new/");
        update.addChanged("old", true, 4096, kFileTimeText, QString());
        update.addChanged("old.txt", false, 3, kFileTimeText, QString());
        update.addRemoved(QString::fromUtf8("\u0001gone"));
        QTravexLocalDataHelper helper;
        QCOMPARE(update.text(), helper.treeToJson(update.toTree()).toStdString());
        QCOMPARE(update.groupLevelText(), helper.treeToJson(update.groupLevel()).toStdString());
        QCOMPARE(keysOf(at(parse(QByteArray::fromStdString(update.text())), {"Data"})),
                 QStringList({QString::fromUtf8("Zespół \"A\"")}));
    }
};

TRAVEX_QTEST_MAIN(TestIndexUpdate)
#include "tst_indexupdate.moc"
