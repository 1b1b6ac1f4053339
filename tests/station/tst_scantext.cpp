// Why a scan was refused, in both languages: each refusal has its own text, naming what was read and the part
// at fault, with the scanned bytes made printable; the English one has no Chinese left in it.
#include "station/scantext.h"
#include "station/translation.h"

#include <QSet>
#include <QtTest>

namespace {

// Besides ideographs the ranges cover CJK and full-width punctuation, so a lone U+3002 or U+FF0C
// left in an English text is found too. Going through UCS-4 joins surrogate pairs; single QChars
// could never reach the range from 0x20000.
bool hasCjk(const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    for (uint c : chars)
        if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
            (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF))
            return true;
    return false;
}

// Ends a value of variable length inside an element string; a std::string so that it can be joined
// with the scans below.
const std::string GS(1, gs1::GroupSeparator);

// The scan is kept as raw bytes because it may hold separators or bytes that are not ASCII; named
// holds their printable form.
struct Refusal {
    gs1::ScanError error;
    std::string text;
    QStringList named; // what the message must show, in either language
};

// One real scan for every refusal.
QList<Refusal> refusals()
{
    using E = gs1::ScanError;
    // A valid GTIN, so the scans built on it are refused for what is added to it.
    const std::string gtin = "09506000134352";
    // Most rows name the value found and the value wanted. In the MissingSeparator row, nothing
    // ends the serial after 12345, so 10ABC... runs into it and makes 25 characters where AI 21
    // takes at most 20. 4006381333932 should end in 1, and 2512 has four of the six digits N6 asks
    // for. 274877906944 is 2^38, one past the largest serial.
    return {
        {E::Empty, "\r\n", {}},
        {E::TooLong, std::string(600, '4'), {QString(40, QLatin1Char('4')) + QStringLiteral("..."), "600", "512"}},
        {E::BadCharacter, "400638133393\xC3\xA9", {"400638133393\\xC3\\xA9", "\\xC3"}},
        {E::NotAScan, "hello", {"hello"}},
        {E::GtinLength, "03600029145", {"03600029145", "11"}},
        {E::GtinCheckDigit, "4006381333932", {"4006381333932", "1"}},
        {E::SsccCheckDigit, "]C100106141412345678907", {"]C100106141412345678907", "8"}},
        {E::UnknownAi, "]C101" + gtin + "2391", {"]C101095060001343522391", "2391"}},
        {E::BadAiValue, "(01)" + gtin + "(17)2512", {"(17)2512", "2512", "N6"}},
        {E::MissingSeparator, "]C101" + gtin + "211234510ABCDEFGHIJKLMNOPQR", {"1234510ABCDEFGHIJKLMNOPQR", "21", "X..20"}},
        {E::RepeatedAi, "(01)" + gtin + "(21)1(21)2", {"(21)1(21)2", "(21)"}},
        {E::SerialNotNumeric, "]C101" + gtin + "21AB" + GS + "10X", {"21AB<GS>10X", "AB"}},
        {E::SerialLeadingZero, "(01)" + gtin + "(21)0123", {"(21)0123", "0123"}},
        {E::SerialTooLarge, "(01)" + gtin + "(21)274877906944", {"274877906944", "274877906943"}},
        {E::SerialWithoutGtin, "(21)5", {"(21)5"}},
        {E::NoIdentity, "(10)ABC", {"(10)ABC"}},
        {E::BothGtinAndSscc, "(01)" + gtin + "(00)106141412345678908", {"(00)106141412345678908"}},
        {E::BadCount, gtin + "*0", {"09506000134352*0", "*0", "*1", "10000"}},
        {E::AiCheckDigit, "(01)" + gtin + "(410)9506000134353", {"(410)9506000134353", "(410)", "2"}},
    };
}

} // namespace

class TestScanText : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and data row, also after a failed one, so an English row
    // cannot leave its language to the next.
    void cleanup() { installStationTranslation(QLocale(QLocale::Chinese, QLocale::China)); }
    void eachRefusalSaysWhatAndWhy_data();
    void eachRefusalSaysWhatAndWhy();
    void everyRefusalHasItsOwnText();
    void acceptedScanHasNoText();
};

// A row carries only an index, which spares making Refusal a type QTest can store; refusals()
// returns the same order on each call, so the index finds the same entry again.
void TestScanText::eachRefusalSaysWhatAndWhy_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("index");
    const QList<Refusal> all = refusals();
    for (int english = 0; english < 2; ++english)
        for (int i = 0; i < all.size(); ++i)
            QTest::addRow("%s %d", english ? "en" : "zh", int(all[i].error)) << bool(english) << i;
}

void TestScanText::eachRefusalSaysWhatAndWhy()
{
    QFETCH(bool, english);
    QFETCH(int, index);
    const Refusal refusal = refusals().at(index);
    // The call returns true for English and false for Chinese, so the result doubles as a check
    // that the translation was really loaded.
    QCOMPARE(installStationTranslation(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                               : QLocale(QLocale::Chinese, QLocale::China)),
             english);
    const gs1::ScanResult r = gs1::parseScan(refusal.text);
    QCOMPARE(int(r.error), int(refusal.error));
    const QString message = scanRefusalText(r);
    QVERIFY(!message.isEmpty());
    // One check for both languages: a Chinese message must contain CJK characters, an English one
    // must not.
    QVERIFY2(hasCjk(message) != english, qPrintable(message));
    for (const QString &part : refusal.named)
        QVERIFY2(message.contains(part), qPrintable(part + QStringLiteral(" not in: ") + message));
    // The scanned bytes never reach the window as they are.
    for (QChar c : message)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F, qPrintable(message));
}

void TestScanText::everyRefusalHasItsOwnText()
{
    for (bool english : {false, true}) {
        installStationTranslation(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                          : QLocale(QLocale::Chinese, QLocale::China));
        // Emptied for each language, since texts need to differ only within one language.
        QSet<QString> seen;
        QSet<int> errors;
        for (const Refusal &refusal : refusals()) {
            gs1::ScanResult r = gs1::parseScan(refusal.text);
            // The same scan under each reason: the texts differ by the reason alone.
            r.error = refusal.error;
            // With equal fields in every result, two reasons that share a text produce the same
            // message and are caught; different scans would hide that.
            r.text = "4006381333931";
            r.what = "X";
            r.ai = "10";
            r.expected = "Y";
            const QString message = scanRefusalText(r);
            QVERIFY2(!seen.contains(message), qPrintable(message));
            seen.insert(message);
            errors.insert(int(refusal.error));
        }
        // Every reason there is was tried.
        QCOMPARE(errors.size(), int(gs1::ScanError::AiCheckDigit));
    }
}

void TestScanText::acceptedScanHasNoText()
{
    // A GTIN with a numeric serial that has no leading zero and is within range, so none of the
    // refusals applies and the text must be empty.
    const gs1::ScanResult r = gs1::parseScan("(01)09506000134352(21)12");
    QVERIFY(r.ok());
    QVERIFY(scanRefusalText(r).isEmpty());
}

QTEST_GUILESS_MAIN(TestScanText)
#include "tst_scantext.moc"
