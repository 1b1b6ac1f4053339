// The station's display without a window: which state each report of a run leads to, what it says, and that
// every state can be told from every other by more than its hue. Colours are measured: the contrast of text and
// background, and the backgrounds' difference as seen with protanopia and deuteranopia.
#include "colourvision.h"
#include "mainwindow/stationdisplay.h"

#include <QtTest>

using colourvision::Vision;
using State = StationDisplay::State;

Q_DECLARE_METATYPE(StationDisplay::State)

namespace {

const QString kEpc = QStringLiteral("3012D89B7009DFC000002711");

QString stateName(State s)
{
    static const char *names[] = {"ready",   "place a tag", "take the tag", "several tags", "written",
                                  "void",    "stopped",     "reader alarm", "journal alarm"};
    return QString::fromLatin1(names[int(s)]);
}

// Every background the display shows: each state's, and the written tag's yellow flash.
QList<QPair<QString, StationDisplay::Colours>> allLooks()
{
    QList<QPair<QString, StationDisplay::Colours>> looks;
    for (State s : StationDisplay::states())
        looks.append({stateName(s), StationDisplay::colours(s)});
    looks.append({QStringLiteral("written, flash"), StationDisplay::colours(State::Written, true)});
    return looks;
}

} // namespace

class TestStationDisplay : public QObject
{
    Q_OBJECT

private slots:
    void contrastHelperMatchesTheMeasuredFault();
    void textReadableOnItsBackground_data();
    void textReadableOnItsBackground();
    void statesApartWithoutHue_data();
    void statesApartWithoutHue();
    void everyStateHasItsOwnBadge();
    void voidStandsApart_data();
    void voidStandsApart();
    void reports_data();
    void reports();
    void flashOnlyOnAWrittenTag();
};

// The fault this display replaces: green (85, 255, 0) on the yellow flash measured 1.25:1.
void TestStationDisplay::contrastHelperMatchesTheMeasuredFault()
{
    QCOMPARE(qRound(colourvision::contrast(QColor(85, 255, 0), QColor(255, 255, 0)) * 100), 125);
    QCOMPARE(qRound(colourvision::contrast(Qt::black, Qt::white)), 21);
    // And with protanopia the two are all but one colour.
    QVERIFY(colourvision::difference(QColor(85, 255, 0), QColor(255, 255, 0), Vision::Protanopia) < 10);
    QVERIFY(colourvision::difference(QColor(85, 255, 0), QColor(255, 255, 0), Vision::Normal) > 50);
}

void TestStationDisplay::textReadableOnItsBackground_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    for (const auto &look : allLooks())
        QTest::newRow(qPrintable(look.first)) << look.second.text << look.second.background;
}

// WCAG AA for normal text: 4.5:1, the EPC on the yellow flash included.
void TestStationDisplay::textReadableOnItsBackground()
{
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    const double ratio = colourvision::contrast(text, background);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio, 'f', 2)));
}

void TestStationDisplay::statesApartWithoutHue_data()
{
    QTest::addColumn<int>("vision");
    for (Vision v : {Vision::Normal, Vision::Protanopia, Vision::Deuteranopia})
        QTest::newRow(colourvision::name(v)) << int(v);
}

// Every two backgrounds differ by at least 20 (delta E 1976) as seen with the vision: far more than a colour
// merely noticed as other.
void TestStationDisplay::statesApartWithoutHue()
{
    QFETCH(int, vision);
    const auto looks = allLooks();
    double closest = 1000;
    QString pair;
    for (int i = 0; i < looks.size(); ++i) {
        for (int j = i + 1; j < looks.size(); ++j) {
            const double d =
                colourvision::difference(looks[i].second.background, looks[j].second.background, Vision(vision));
            if (d < closest) {
                closest = d;
                pair = looks[i].first + QStringLiteral(" / ") + looks[j].first;
            }
        }
    }
    qInfo("closest: %s, %.1f", qPrintable(pair), closest);
    QVERIFY2(closest >= 20, qPrintable(pair));
}

void TestStationDisplay::voidStandsApart_data()
{
    statesApartWithoutHue_data();
}

// A void is told at a glance: its ground is far from every other (the measured fault: light grey, 28 from the
// stopped grey), and its frame and its badge's plate are its own.
void TestStationDisplay::voidStandsApart()
{
    QFETCH(int, vision);
    const StationDisplay::Colours own = StationDisplay::colours(State::Void);
    for (const auto &look : allLooks()) {
        if (look.first == stateName(State::Void))
            continue;
        const double d = colourvision::difference(own.background, look.second.background, Vision(vision));
        QVERIFY2(d >= 35, qPrintable(QStringLiteral("%1: %2").arg(look.first).arg(d, 0, 'f', 1)));
        QVERIFY(look.second.frame != own.frame || look.second.frameWidth != own.frameWidth);
        QVERIFY(!look.second.badgeGround.isValid());
    }
    QVERIFY(own.frameWidth >= 6);
    QVERIFY(own.badgeGround.isValid());
    QVERIFY(colourvision::contrast(Qt::white, own.badgeGround) >= 4.5);
    QVERIFY(StationDisplay::styleSheet(own).contains(QStringLiteral("%1px solid %2").arg(own.frameWidth).arg(own.frame.name())));
}

void TestStationDisplay::everyStateHasItsOwnBadge()
{
    QSet<QString> badges;
    for (State s : StationDisplay::states()) {
        const QString badge = StationDisplay::badge(s);
        // A symbol and a word.
        QVERIFY2(badge.size() >= 3 && !badge.at(0).isLetterOrNumber() && badge.at(1) == QLatin1Char(' '),
                 qPrintable(badge));
        badges.insert(badge);
    }
    QCOMPARE(badges.size(), StationDisplay::states().size());
}

// A run's reports, one after another, and the state, text and detail the display shows after the last.
using Step = std::function<void(StationDisplay &)>;
Q_DECLARE_METATYPE(QList<Step>)

void TestStationDisplay::reports_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");

    const Step start = [](StationDisplay &d) { d.runStarted(); };
    const auto wait = [](WaitFor kind, const QString &text) {
        return Step([kind, text](StationDisplay &d) { d.waiting(kind, text); });
    };
    const Step write = [](StationDisplay &d) { d.written(kEpc); };
    const Step early = [](StationDisplay &d) { d.voided(kEpc, QStringLiteral("标签在指示灯亮之前被取走")); };
    const Step readerDown = [](StationDisplay &d) { d.readerAlarm(true, QStringLiteral("读写器无响应"), QStringLiteral("COM1")); };
    const Step readerBack = [](StationDisplay &d) { d.readerAlarm(false, QStringLiteral("读写器已重新连接")); };
    const Step stop = [](StationDisplay &d) { d.stopped(QStringLiteral("已停止写标签")); };
    const QString place = QStringLiteral("请放置标签");
    const QString lampWord = QStringLiteral("连续几个标签在指示灯亮之前被取走：请等指示灯亮了再取走标签");

    QTest::newRow("idle") << QList<Step>{[](StationDisplay &d) { d.ready(QStringLiteral("欢迎使用标签批写软件！")); }}
                          << State::Ready << QStringLiteral("欢迎使用标签批写软件！") << QString();
    QTest::newRow("run begins") << QList<Step>{start} << State::PlaceTag << place << QString();
    QTest::newRow("several tags") << QList<Step>{start, wait(WaitFor::OneTag, QStringLiteral("天线上有多个标签，请只放一个"))}
                                  << State::SeveralTags << QStringLiteral("天线上有多个标签，请只放一个") << QString();
    QTest::newRow("written") << QList<Step>{start, write} << State::Written << kEpc << QString();
    QTest::newRow("take it away") << QList<Step>{start, write, wait(WaitFor::TakeAway, QStringLiteral("请取走已写好的标签"))}
                                  << State::TakeTag << QStringLiteral("请取走已写好的标签") << QString();
    QTest::newRow("waiting for nothing keeps the text") << QList<Step>{start, write, wait(WaitFor::Nothing, QString())}
                                                        << State::Written << kEpc << QString();
    // The fault measured: voids never reached the display. The reason in the display's own type, the EPC under it.
    QTest::newRow("void with its reason") << QList<Step>{start, early} << State::Void
                                          << QStringLiteral("标签在指示灯亮之前被取走") << kEpc;
    QTest::newRow("void stays while the next tag is awaited")
        << QList<Step>{start, early, wait(WaitFor::Tag, place)} << State::Void
        << QStringLiteral("标签在指示灯亮之前被取走") << kEpc;
    QTest::newRow("void, then wait for the lamp")
        << QList<Step>{start, early, early, early, wait(WaitFor::Lamp, lampWord), wait(WaitFor::Lamp, lampWord)}
        << State::Void << QStringLiteral("标签在指示灯亮之前被取走\n") + lampWord << kEpc;
    // The cycle says the word once, then only voids follow (the measured fault: gone from the fourth void on).
    QTest::newRow("the lamp word stays with the voids after it")
        << QList<Step>{start, early, early, early, wait(WaitFor::Lamp, lampWord), early, early}
        << State::Void << QStringLiteral("标签在指示灯亮之前被取走\n") + lampWord << kEpc;
    QTest::newRow("a written tag ends the lamp word")
        << QList<Step>{start, early, wait(WaitFor::Lamp, lampWord), write, early} << State::Void
        << QStringLiteral("标签在指示灯亮之前被取走") << kEpc;
    QTest::newRow("a new run ends the lamp word")
        << QList<Step>{start, early, wait(WaitFor::Lamp, lampWord), stop, start, early} << State::Void
        << QStringLiteral("标签在指示灯亮之前被取走") << kEpc;
    QTest::newRow("wait for the lamp with no void on show")
        << QList<Step>{start, wait(WaitFor::Lamp, lampWord)} << State::PlaceTag << lampWord << QString();
    QTest::newRow("void, then several tags")
        << QList<Step>{start, early, wait(WaitFor::OneTag, QStringLiteral("多"))} << State::SeveralTags
        << QStringLiteral("多") << QString();
    QTest::newRow("written after a void") << QList<Step>{start, early, write} << State::Written << kEpc << QString();
    QTest::newRow("reader alarm") << QList<Step>{start, readerDown} << State::ReaderAlarm
                                  << QStringLiteral("读写器无响应") << QStringLiteral("COM1");
    QTest::newRow("nothing replaces the alarm")
        << QList<Step>{start, readerDown, wait(WaitFor::Tag, place), early} << State::ReaderAlarm
        << QStringLiteral("读写器无响应") << QStringLiteral("COM1");
    QTest::newRow("reader back, run on") << QList<Step>{start, readerDown, readerBack} << State::PlaceTag
                                         << QStringLiteral("读写器已重新连接") << QString();
    QTest::newRow("reader back while idle") << QList<Step>{readerDown, readerBack} << State::Ready
                                            << QStringLiteral("读写器已重新连接") << QString();
    QTest::newRow("stopped") << QList<Step>{start, write, stop} << State::Stopped << QStringLiteral("已停止写标签")
                             << QString();
    QTest::newRow("a stop ends the alarm") << QList<Step>{start, readerDown, stop} << State::Stopped
                                           << QStringLiteral("已停止写标签") << QString();
    QTest::newRow("journal alarm")
        << QList<Step>{start, [](StationDisplay &d) { d.journalAlarm(true, QStringLiteral("写标签记录无法访问")); }}
        << State::JournalAlarm << QStringLiteral("写标签记录无法访问") << QString();
    QTest::newRow("journal back")
        << QList<Step>{start, [](StationDisplay &d) { d.journalAlarm(true, QStringLiteral("x")); },
                       wait(WaitFor::Tag, place),
                       [](StationDisplay &d) { d.journalAlarm(false, QStringLiteral("写标签记录已恢复，继续写标签")); }}
        << State::PlaceTag << QStringLiteral("写标签记录已恢复，继续写标签") << QString();
}

void TestStationDisplay::reports()
{
    QFETCH(QList<Step>, steps);
    QFETCH(State, state);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    StationDisplay display;
    for (const Step &step : steps)
        step(display);
    const StationDisplay::Look look = display.look();
    QCOMPARE(stateName(look.state), stateName(state));
    QCOMPARE(look.text, text);
    QCOMPARE(look.detail, detail);
    QCOMPARE(look.badge, StationDisplay::badge(state));
    QCOMPARE(look.colours.background, StationDisplay::colours(state).background);
}

// The lamp: yellow with dark text while on, the written state's own colours between; on any other state it
// changes nothing.
void TestStationDisplay::flashOnlyOnAWrittenTag()
{
    StationDisplay display;
    display.runStarted();
    display.lamp(true);
    QCOMPARE(display.look().colours.background, StationDisplay::colours(State::PlaceTag).background);
    display.written(kEpc);
    display.lamp(true);
    QCOMPARE(display.look().colours.background, QColor(255, 255, 0));
    QVERIFY(colourvision::contrast(display.look().colours.text, QColor(255, 255, 0)) >= 4.5);
    QCOMPARE(display.look().text, kEpc);
    display.lamp(false);
    QCOMPARE(display.look().colours.background, StationDisplay::colours(State::Written).background);
    // A new state starts without the flash.
    display.lamp(true);
    display.waiting(WaitFor::TakeAway, QStringLiteral("请取走已写好的标签"));
    QCOMPARE(display.look().colours.background, StationDisplay::colours(State::TakeTag).background);
}

QTEST_GUILESS_MAIN(TestStationDisplay)
#include "tst_stationdisplay.moc"
