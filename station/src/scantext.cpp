/*
 * Turns the outcome of a scan check into a sentence for the operator. scanRefusalText prepares the
 * texts of the result through shownScan, which makes them printable and limits their length, then
 * picks the sentence by r.error and fills them in. What r.what and r.expected hold depends on that
 * error: a byte count and its limit for one, a GTIN and its right check digit for another.
 */
#include "station/scantext.h"

#include <QCoreApplication>

namespace {

// The context must be the one given to QT_TRANSLATE_NOOP below, or the sentences stay
// untranslated.
QString text(const char *source)
{
    return QCoreApplication::translate("ScanText", source);
}

// Latin-1 gives one character for each byte, so no byte sequence can fail to decode, and the
// explicit size keeps a zero byte from ending the text.
QString latin(const std::string &s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

QString shownScan(const std::string &scanned, size_t limit)
{
    return latin(gs1::printableScan(scanned, limit));
}

QString scanRefusalText(const gs1::ScanResult &r)
{
    using gs1::ScanError;
    const QString read = shownScan(r.text);
    // Every part that came from the scan goes through shownScan: none of its bytes reaches the window as it is.
    const QString what = shownScan(r.what, 40);
    const QString ai = shownScan(r.ai, 8);
    const QString expected = shownScan(r.expected, 40);
    switch (r.error) {
    case ScanError::None:
        // An empty text means that there was no refusal.
        return {};
    case ScanError::Empty:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描为空：没有读到任何内容。"));
    // The scan is cut to 40 here, as its length is the very problem; what and expected carry the
    // two byte counts.
    case ScanError::TooLong:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”太长：读到 %2 字节，最多 %3 字节。"))
            .arg(shownScan(r.text, 40), what, expected);
    case ScanError::BadCharacter:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”含有条码不会发送的字符 %2。")).arg(read, what);
    case ScanError::NotAScan:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”既不是 GTIN，也不是 GS1 元素串。")).arg(read);
    case ScanError::GtinLength:
        // Counted on r.what itself: the shown form is limited and could give another length.
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”有 %2 位数字：GTIN 应为 8、12、13 或 14 位。"))
            .arg(read)
            .arg(r.what.size());
    case ScanError::GtinCheckDigit:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”中 GTIN %2 的校验位不对：应为 %3。"))
            .arg(read, what, expected);
    case ScanError::SsccCheckDigit:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”中 SSCC %2 的校验位不对：应为 %3。"))
            .arg(read, what, expected);
    case ScanError::UnknownAi:
        return text(QT_TRANSLATE_NOOP("ScanText",
                                      "扫描“%1”在“%2”处不是已知的 GS1 应用标识符（AI），无法确定字段的长度。"))
            .arg(read, what);
    case ScanError::BadAiValue:
        // One arg call with several texts fills the places in a single pass, so a %3 inside the
        // scanned text stays as it is.
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”中 (%2) 的值“%3”不符合其格式 %4。"))
            .arg(read, ai, what, expected);
    case ScanError::MissingSeparator:
        // Takes the same four parts as BadAiValue, but the value runs past its format, as happens
        // when the next field follows without a separator.
        return text(QT_TRANSLATE_NOOP("ScanText",
                                      "扫描“%1”中 (%2) 的值“%3”超出其格式 %4 的长度：是否缺少分隔符（GS/FNC1）？"))
            .arg(read, ai, what, expected);
    case ScanError::RepeatedAi:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”中 (%2) 出现了不止一次。")).arg(read, ai);
    case ScanError::SerialNotNumeric:
        return text(QT_TRANSLATE_NOOP("ScanText",
                                      "扫描“%1”中的序列号 (21)“%2”含有非数字字符：SGTIN-96 只能存放数字序列号。"))
            .arg(read, what);
    case ScanError::SerialLeadingZero:
        return text(QT_TRANSLATE_NOOP("ScanText",
                                      "扫描“%1”中的序列号 (21)“%2”以 0 开头：SGTIN-96 的序列号是不带前导零的数。"))
            .arg(read, what);
    case ScanError::SerialTooLarge:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”中的序列号 (21)“%2”太大：SGTIN-96 最大为 %3。"))
            .arg(read, what, expected);
    case ScanError::SerialWithoutGtin:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”有序列号 (21)“%2”，但没有 GTIN (01)。")).arg(read, what);
    case ScanError::NoIdentity:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”既没有 GTIN (01) 也没有 SSCC (00)：不知道要写哪个产品。"))
            .arg(read);
    case ScanError::BothGtinAndSscc:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”同时含有 GTIN (01) 和 SSCC (00)：不知道要写哪一个。"))
            .arg(read);
    case ScanError::BadCount:
        // The upper limit comes from the constant, not from r.expected, so the sentence follows a
        // change of MaxScanCount.
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”末尾的标签数量“*%2”无效：应为 *1 到 *%3。"))
            .arg(read, what)
            .arg(gs1::MaxScanCount);
    case ScanError::AiCheckDigit:
        return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”中 (%2) 的值“%3”的校验位不对：应为 %4。"))
            .arg(read, ai, what, expected);
    }
    // Reached only by an error value without a case above. With no default in the switch, a
    // compiler can warn when a new ScanError has no sentence yet.
    return text(QT_TRANSLATE_NOOP("ScanText", "扫描“%1”未被接受。")).arg(read);
}
