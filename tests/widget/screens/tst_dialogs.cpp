// The dialogs of the screens and the screen script, in a real window: what each accept runs, when a dialog
// closes, Return in fields with validators, and the texts made safe for rich text.
#include "screenfixture.h"

#include <QQmlComponent>

#include <ctime>

// Each case builds its own ScreenWindow on DialogHost.qml, so no dialog carries state from one
// case to the next. fx is started once for the whole run.
class TestDialogs : public QObject
{
    Q_OBJECT

    CoreFixture fx;

    // Calls the host's open function with a dialog file and its properties. The result is true
    // only when the call succeeds and the host returns a true value, so an open the host refuses
    // fails the caller's QVERIFY.
    static bool open(ScreenWindow& w, const char* file, const QVariantMap& properties)
    {
        QVariant opened;
        return QMetaObject::invokeMethod(w.root(), "open", Q_RETURN_ARG(QVariant, opened),
                                         Q_ARG(QVariant, QString::fromLatin1(file)), Q_ARG(QVariant, properties)) &&
               opened.toBool();
    }

    // The host keeps these three values: whether a dialog is open, how often an accept function
    // ran, and the values accept was given. Cases read them after a dialog closes.
    static bool dialogOpen(ScreenWindow& w) { return w.root()->property("dialogOpen").toBool(); }
    static int accepts(ScreenWindow& w) { return w.root()->property("acceptCount").toInt(); }
    static QStringList accepted(ScreenWindow& w)
    {
        return w.root()->property("acceptedValues").toStringList();
    }

    // Gives this thread's processor time in nanoseconds, as seconds times 10^9 plus the nanosecond
    // part: 2 s and 500 ns give 2000000500. Time spent while other processes run is not counted.
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    // Calls a function of the screen script in a QML context of the engine that runs the screens.
    static QVariant script(ScreenWindow& w, const QString& expression)
    {
        // The component is made on the window's own engine, so the qrc imports of the scripts
        // resolve as they do for the screens.
        QQmlComponent component(w.view->engine());
        // The expression is pasted as the binding of result, and result holds its value once the
        // object is created. The expressions use single quotes, so they fit inside this source
        // text.
        component.setData("import QtQuick 2.15\nimport \"qrc:/qml/travex/utils/TravexUtils.js\" as U\n"
                          "import \"qrc:/qml/travex/utils/Display.js\" as D\n"
                          "QtObject { property var result: " + expression.toUtf8() + " }",
                          QUrl(QStringLiteral("qrc:/qml/travex/scriptcheck.qml")));
        // The unique_ptr deletes the object when the function returns. result is read before that
        // happens.
        std::unique_ptr<QObject> object(component.create());
        // A component that fails to compile logs its errors and gives "<error>". No expected value
        // in the data equals that text, so the comparison fails and the errors are in the log.
        if (!object) {
            qWarning() << component.errors();
            return QVariant(QStringLiteral("<error>"));
        }
        return object->property("result");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(fx.start()); }

    // The accept button runs the accept function once and closes; "Cancel" and a click beside the box close
    // without running it.
    void messageBoxAcceptsOnceOrClosesWithout_data()
    {
        // Each row names the button to click and how often accept must run. The empty name stands
        // for a click beside the box.
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("runs");
        QTest::newRow("accept") << "messageBoxAccept" << 1;
        QTest::newRow("cancel") << "messageBoxCancel" << 0;
        QTest::newRow("outside") << "" << 0;
    }
    void messageBoxAcceptsOnceOrClosesWithout()
    {
        QFETCH(QString, control);
        QFETCH(int, runs);
        // A window is made for each row, so acceptCount starts from nothing every time.
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QVERIFY(w.waitExposed());
        QVERIFY(open(w, "MessageBox.qml", {{"msg", "Are you sure to remove contact <b>Bob</b> ?"},
                                           {"acceptBtnText", "Remove"},
                                           {"acceptBtnColor", "#e0443e"}}));
        QVERIFY(w.waitFor("messageBoxText"));
        QCOMPARE(w.text("messageBoxAccept"), QStringLiteral("Remove"));
        if (control.isEmpty()) {
            // A click at (20, 20) in the window stands for the click beside the box.
            QTest::mouseClick(w.view, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        } else {
            QVERIFY(w.click(control));
        }
        // The dialog must close in all three rows. Only the count of accepts tells them apart.
        QTRY_VERIFY(!dialogOpen(w));
        QCOMPARE(accepts(w), runs);
    }

    // With an e-mail validator, Return still reaches the dialog: a text the accept function refuses keeps it
    // open for correction, an accepted one closes it; an empty field runs nothing.
    void addMessageViewClosesOnlyWhenTheTextIsTaken()
    {
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QVERIFY(w.waitExposed());
        QVariant opened;
        // openEmailDialog opens the dialog with the e-mail validator. The value it returns is not
        // checked here.
        QVERIFY(QMetaObject::invokeMethod(w.root(), "openEmailDialog", Q_RETURN_ARG(QVariant, opened)));
        QVERIFY(w.waitFor("addMessageViewField"));
        QCOMPARE(w.text("addMessageViewTitle"), QStringLiteral("Add contact"));
        QCOMPARE(w.text("addMessageViewAccept"), QStringLiteral("Invite"));
        // Focus must be in the input before Return is sent, or the key would not reach the field.
        QTRY_VERIFY(w.find("addMessageViewFieldInput")->hasActiveFocus());

        // Return on the empty field runs no accept, and the dialog stays open.
        w.key(Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(accepts(w), 0);
        QVERIFY(dialogOpen(w));

        // The host's accept refuses "bob@example". accept runs once, but the dialog stays open for
        // correction.
        QVERIFY(w.type("addMessageViewField", "bob@example"));
        w.key(Qt::Key_Return);
        QTRY_COMPARE(accepts(w), 1);
        QVERIFY(dialogOpen(w));

        QVERIFY(w.type("addMessageViewField", ".com", false));
        w.key(Qt::Key_Return);
        QTRY_VERIFY(!dialogOpen(w));
        // Both attempts are recorded in order, the refused one first.
        QCOMPARE(accepted(w), (QStringList{"bob@example", "bob@example.com"}));
    }

    // Rename hands a non-empty name over and closes; an empty name closes without renaming.
    void renameNeedsAName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("renamed");
        // The host records a non-empty name as given. An empty name leaves acceptedValues empty.
        QTest::newRow("new name") << "notes v2.txt" << QStringList{"notes v2.txt"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void renameNeedsAName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, renamed);
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QVERIFY(w.waitExposed());
        QVERIFY(open(w, "renameFile.qml", {{"msg", "Enter new name:"}, {"fileName", "notes.txt"}}));
        QVERIFY(w.waitFor("renameFileField"));
        QCOMPARE(w.text("renameFileField"), QStringLiteral("notes.txt"));
        // The text is set directly, which lets the empty row test an empty field.
        QVERIFY(w.setProp("renameFileField", "text", name));
        QVERIFY(w.click("renameFileRename"));
        QTRY_VERIFY(!dialogOpen(w));
        QCOMPARE(accepted(w), renamed);
    }

    // "Don't ask me again" followed by "Add" turns the question off and still adds.
    void addFileQuestionCanBeTurnedOff()
    {
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QVERIFY(w.waitExposed());
        // The session asks at first, so the false at the end is a change made by this dialog.
        QVERIFY(w.session()->askForPopup());
        QVERIFY(open(w, "checkAddFileToGroup.qml", {{"title", "Do you want to add file to group <br>Team ?"},
                                                    {"msg", "Once you add file, you will not be <br> able to remove it."}}));
        QVERIFY(w.waitFor("checkAddFileDontAsk"));
        w.grab("add-file-question");
        QVERIFY(w.click("checkAddFileDontAsk"));
        // The box must be ticked before "Add" is clicked, because the turning off goes with the
        // add.
        QVERIFY(w.prop("checkAddFileDontAsk", "checked").toBool());
        QVERIFY(w.click("checkAddFileAdd"));
        QTRY_VERIFY(!dialogOpen(w));
        QCOMPARE(accepts(w), 1);
        // askForPopup is read from the session, not from the dialog.
        QVERIFY(!w.session()->askForPopup());
    }

    // The notice closes on Return as well as on "OK".
    void okBoxClosesOnReturn()
    {
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QVERIFY(w.waitExposed());
        QVERIFY(open(w, "MessageBoxOk.qml", {{"title", "Warning!"}, {"msg", "Connection lost!"}}));
        QVERIFY(w.waitFor("messageBoxOkButton"));
        QCOMPARE(w.text("messageBoxOkTitle"), QStringLiteral("Warning!"));
        // Return closes the notice without a click on its button.
        w.key(Qt::Key_Return);
        QTRY_VERIFY(!dialogOpen(w));
    }

    // The sync tooltip ticks the line that fits the group, and any click closes it.
    void syncTooltipFollowsTheGroup_data()
    {
        // hasStorage becomes the group's HasStorage value. The tooltip ticks syncToBox when it is
        // true and syncWhenAvailable when it is false.
        QTest::addColumn<bool>("hasStorage");
        QTest::newRow("box") << true;
        QTest::newRow("devices") << false;
    }
    void syncTooltipFollowsTheGroup()
    {
        QFETCH(bool, hasStorage);
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QVERIFY(w.waitExposed());
        QVariant opened;
        // The group is passed as a plain map with only HasStorage, nested under "group" in the
        // properties.
        QVariantMap group;
        group.insert("HasStorage", hasStorage);
        QVariantMap properties;
        properties.insert("group", group);
        // openPlain takes the same arguments as open. Its returned value is not checked.
        QVERIFY(QMetaObject::invokeMethod(w.root(), "openPlain", Q_RETURN_ARG(QVariant, opened),
                                          Q_ARG(QVariant, QStringLiteral("SyncTooltip.qml")),
                                          Q_ARG(QVariant, properties)));
        QVERIFY(w.waitFor("syncToBox"));
        QCOMPARE(w.prop("syncToBox", "ticked").toBool(), hasStorage);
        QCOMPARE(w.prop("syncWhenAvailable", "ticked").toBool(), !hasStorage);
        // Clicking a line closes the tooltip, whichever line is ticked.
        QVERIFY(w.click("syncWhenAvailable"));
        QTRY_VERIFY(!dialogOpen(w));
    }

    // The script's helpers: avatar sizes, the encoded reset address, and texts of other users made safe.
    void scriptHelpers_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // imageLink replaces only the first size: s=120 becomes s=42, while the s=5 inside x
        // stays. A link with no s= stays as it is.
        QTest::newRow("imageLink replaces the first size")
            << "U.imageLink('https://a.example/av.png?s=120&x=s=5', 42)" << "https://a.example/av.png?s=42&x=s=5";
        QTest::newRow("imageLink without a size") << "U.imageLink('https://a.example/av.png?q=1', 24)"
                                                  << "https://a.example/av.png?q=1";
        // The user name is percent-encoded in the query: + becomes %2B, & becomes %26 and @
        // becomes %40.
        QTest::newRow("reset address") << "U.passwordResetUrl('a+b&c@x.pl')"
                                       << "https://www.travex.example/password-reset?u=a%2Bb%26c%40x.pl";
        // Only <b> and </b> stay as tags. A bare & becomes &amp;, and any other tag is escaped.
        QTest::newRow("markup escaped") << "U.safeMarkup('<b>Bob</b> & <i>x</i> <script>')"
                                        << "<b>Bob</b> &amp; &lt;i&gt;x&lt;/i&gt; &lt;script&gt;";
        // Entities that are already escaped are kept and not escaped a second time.
        QTest::newRow("entities kept") << "U.safeMarkup('Tom &amp; Jerry &lt;3')" << "Tom &amp; Jerry &lt;3";
        // Bold tags match in either case and are written in lower case. <b x>, &x;, a lone &,
        // &#X41; with a capital X and a tag left unclosed are escaped, while &#x41; and &#65;
        // stay.
        QTest::newRow("bold in either case; look-alikes of tags and entities escaped")
            << "U.safeMarkup('<B>a</B> &lt;b> <b x> &#x41; &#65; &x; & ; &#X41; <<b>> &amp;lt;b&amp;gt; </b')"
            << "<b>a</b> &lt;b&gt; &lt;b x&gt; &#x41; &#65; &amp;x; &amp; ; &amp;#X41; &lt;<b>&gt; &amp;lt;b&amp;gt; &lt;/b";
        QTest::newRow("www link") << "U.linkify('see www.example.com/a?b=1 now')"
                                  << "see <a href=\"http://www.example.com/a?b=1\">www.example.com/a?b=1</a> now";
        QTest::newRow("https link with port")
            << "U.linkify('https://files.example:8443/x')"
            << "<a href=\"https://files.example:8443/x\">https://files.example:8443/x</a>";
        QTest::newRow("ftp link") << "U.linkify('ftp://ftp.example/pub')"
                                  << "<a href=\"ftp://ftp.example/pub\">ftp://ftp.example/pub</a>";
        // A full stop, closing bracket, comma or exclamation mark at a link's end is left outside
        // the link.
        QTest::newRow("sentence punctuation stays out")
            << "U.linkify('end www.example.com/page. (see https://a.example/x), ok? ftp://f.example!')"
            << "end <a href=\"http://www.example.com/page\">www.example.com/page</a>. (see <a "
               "href=\"https://a.example/x\">https://a.example/x</a>), ok? <a "
               "href=\"ftp://f.example\">ftp://f.example</a>!";
        // A bracket pair inside the address stays in the link. So does a trailing &, written as
        // &amp;.
        QTest::newRow("brackets and entities of the address stay in")
            << "U.linkify('https://en.example/Foo_(bar) https://a.example/?a=1&')"
            << "<a href=\"https://en.example/Foo_(bar)\">https://en.example/Foo_(bar)</a> <a "
               "href=\"https://a.example/?a=1&amp;\">https://a.example/?a=1&amp;</a>";
        QTest::newRow("a link ends before an escaped character; a query's & stays in")
            << "U.linkify('see http://a.example/x.png> or <https://b.example/q?a=1&b=2>')"
            << "see <a href=\"http://a.example/x.png\">http://a.example/x.png</a>&gt; or &lt;<a "
               "href=\"https://b.example/q?a=1&amp;b=2\">https://b.example/q?a=1&amp;b=2</a>&gt;";
        // timelineText escapes everything typed, entities too, so "&amp;" shows as "&amp;amp;".
        // Links are made after that.
        QTest::newRow("typed text shows as typed: entities and tags too")
            << "U.timelineText('Tom &amp; Jerry <b>x</b> & www.a.example/i.png>')"
            << "Tom &amp;amp; Jerry &lt;b&gt;x&lt;/b&gt; &amp; <a href=\"http://www.a.example/i.png\">www.a.example/i.png</a>&gt;";
        // These four fixed forms of client messages keep the bold around the name, and their
        // entities are kept.
        QTest::newRow("the clients' own messages keep their bold names")
            << "[U.timelineText('<b>Ann &amp; Bo</b> added file \"a&amp;b.txt\".'), U.timelineText('<b>Ann</b> added 3 "
               "files.'), U.timelineText('<b>Ann</b> left group.'), U.timelineText('<b>Ann</b> joined to group.')].join('|')"
            << "<b>Ann &amp; Bo</b> added file \"a&amp;b.txt\".|<b>Ann</b> added 3 files.|<b>Ann</b> left group.|"
               "<b>Ann</b> joined to group.";
        // Text before or after a fixed form turns the whole message into typed text, bold tags
        // included.
        QTest::newRow("a look-alike of them is typed text")
            << "[U.timelineText('<b>Ann</b> left group. <b>x</b>'), U.timelineText('x <b>Ann</b> left group.')].join('|')"
            << "&lt;b&gt;Ann&lt;/b&gt; left group. &lt;b&gt;x&lt;/b&gt;|x &lt;b&gt;Ann&lt;/b&gt; left group.";
        // Addresses starting with javascript: or file: are left as plain text.
        QTest::newRow("javascript is text") << "U.linkify('javascript:alert(1)')" << "javascript:alert(1)";
        QTest::newRow("file is text") << "U.linkify('file:///etc/passwd')" << "file:///etc/passwd";
        // The link stops at the quote, so the rest is escaped and never reaches the href.
        QTest::newRow("markup in a link stays out")
            << "U.linkify('http://x.example/\"><img src=y>')"
            << "<a href=\"http://x.example/\">http://x.example/</a>\"&gt;&lt;img src=y&gt;";
        QTest::newRow("safe link check") << "[U.isSafeLink('https://a.b'), U.isSafeLink('javascript:x'), "
                                            "U.isSafeLink('file:///x')].join()"
                                         << "true,false,false";
        // fileKind goes by the ending in any case: .PDF is a document, .jpeg an image, .MKV media
        // and .tar.gz an archive. "Makefile" and ".profile" are plain files, and with true the
        // kind is folder whatever the name.
        QTest::newRow("pictures by kind: ending in any case, a name without one, a folder")
            << "[D.fileKind('Report.PDF', false), D.fileKind('sunset.jpeg', false), D.fileKind('talk.MKV', false), "
               "D.fileKind('backup.tar.gz', false), D.fileKind('Makefile', false), D.fileKind('.profile', false), "
               "D.fileKind('notes.txt', true)].join()"
            << "file_document,file_image,file_media,file_archive,file,file,folder";
        // Extra blanks are skipped: "  holiday   photos 2026" gives HP, "x" gives X and the empty
        // string gives an empty one.
        QTest::newRow("initials of a name") << "[D.initials('  holiday   photos 2026'), D.initials('x'), D.initials('')].join()"
                                            << "HP,X,";
        // A blank becomes %20, # becomes %23, % becomes %25 and ? becomes %3F. The dot in Trav.ex
        // stays as it is.
        QTest::newRow("folder address keeps # ? % and blanks in names")
            << "U.localFileUrl('/home/a/Trav.ex/Team #1/50% done?')"
            << "file:///home/a/Trav.ex/Team%20%231/50%25%20done%3F";
    }
    void scriptHelpers()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        // Only the window's engine is used, so the window is not waited for.
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        QCOMPARE(script(w, expression).toString(), expected);
    }

    // Whatever another member writes costs linear time: long runs after a link of what the trimming looks
    // at, and of what it does not, are linkified well within 100 ms each, as a short message would be.
    // R(s, n) is s repeated n times.
    void linkifyStaysLinear_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // Each closing bracket after the link is one the trimming looks at, and all of them end up
        // outside the link.
        QTest::newRow("65,000 ')' after a link")
            << "'see https://a.example/x' + R(')', 65000)"
            << "'see <a href=\"https://a.example/x\">https://a.example/x</a>' + R(')', 65000)";
        QTest::newRow("65,000 '.' after a link")
            << "'https://a.example/x' + R('.', 65000)"
            << "'<a href=\"https://a.example/x\">https://a.example/x</a>' + R('.', 65000)";
        // 20,000 "&x" pairs stay in the link as "&amp;x", and the 25,000 semicolons after them
        // stay outside it.
        QTest::newRow("';' after a run that is almost an entity")
            << "'https://a.example/' + R('&x', 20000) + R(';', 25000)"
            << "'<a href=\"https://a.example/' + R('&amp;x', 20000) + '\">https://a.example/' + R('&amp;x', 20000) + "
               "'</a>' + R(';', 25000)";
        // Letters belong to the address, so the whole run of 65,000 is linked.
        QTest::newRow("65,000 letters after a link")
            << "'https://a.example/' + R('a', 65000)"
            << "'<a href=\"https://a.example/' + R('a', 65000) + '\">https://a.example/' + R('a', 65000) + '</a>'";
        // A run with no link at all must come back unchanged.
        QTest::newRow("65,000 letters") << "R('a', 65000)" << "R('a', 65000)";
    }
    void linkifyStaysLinear()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        ScreenWindow w(200, ScreenWindow::testQml("DialogHost.qml"));
        // The comparison is made inside the script, so only "same" or "differs" comes back, not a
        // text of tens of thousands of characters. R joins n + 1 empty entries with s, so R(')',
        // 3) is ")))".
        const QString check = "(function () { function R(s, n) { return Array(n + 1).join(s) }\n"
                              "var message = %1; var expected = %2;\n"
                              "return U.linkify(message) === expected ? 'same' : 'differs' })()";
        // A short message first, so the scripts are compiled before the clock runs. The clock is this thread's
        // processor time: a busy machine stretches the wall clock, not that.
        QCOMPARE(script(w, check.arg("'x'", "'x'")).toString(), QStringLiteral("same"));
        // Only the second call is timed. It includes building the component for the long
        // expression as well as linkify.
        const qint64 start = threadCpuNs();
        QCOMPARE(script(w, check.arg(message, expected)).toString(), QStringLiteral("same"));
        // Nanoseconds are divided by 10^6 in whole numbers, so 99.9 ms counts as 99 and passes.
        const qint64 ms = (threadCpuNs() - start) / 1000000;
        QVERIFY2(ms < 100, qPrintable(QString::number(ms) + " ms"));
    }
};

TRAVEX_SCREENS_MAIN(TestDialogs)
#include "tst_dialogs.moc"
