/*
 * Builds the operator's settings from the config reader: four keys, each checked alone and then
 * against the others, then volume and mute. A key entry that can't be used keeps its default and
 * is reported, and the messages raised during the load travel back in the settings' own list.
 */
#include "mainwindow/operatorsettings.h"

#include "config/configreader.h"

#include <array>

namespace {

// One key, as Qt names it; anything else (empty, several keys, a name Qt does not know) keeps the default.
QKeySequence keyOf(ConfigReader &config, const QString &key, const QKeySequence &fallback)
{
    const std::optional<QString> text = config.text(QStringLiteral("Keys"), key);
    // No entry at all is not a problem: the default holds without a message.
    if (!text)
        return fallback;
    const QKeySequence sequence = QKeySequence::fromString(text->trimmed(), QKeySequence::PortableText);
    // The count comes first, so sequence[0] is looked at only when there is exactly one key; "F9,
    // F10" counts two and is refused.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || text->trimmed().isEmpty()) {
        config.useDefault(QStringLiteral("Keys"), key, *text, OperatorSettings::tr("不是一个按键"),
                          fallback.toString(QKeySequence::PortableText));
        return fallback;
    }
    return sequence;
}

} // namespace

OperatorSettings OperatorSettings::load(ConfigReader &config)
{
    OperatorSettings s;
    // The reader may already hold problems from earlier; this mark lets the end of the load take
    // only the new ones.
    const std::size_t before = std::size_t(config.problems().size());
    s.writeKey = keyOf(config, QStringLiteral("write"), s.writeKey);
    s.readKey = keyOf(config, QStringLiteral("read"), s.readKey);
    s.stopKey = keyOf(config, QStringLiteral("stop"), s.stopKey);
    s.fullScreenKey = keyOf(config, QStringLiteral("fullscreen"), s.fullScreenKey);
    // Two actions on one key: only the first would ever be reached.
    const std::array<QKeySequence *, 4> keys{&s.writeKey, &s.readKey, &s.stopKey, &s.fullScreenKey};
    const OperatorSettings defaults;
    const std::array<const QKeySequence *, 4> fallbacks{&defaults.writeKey, &defaults.readKey, &defaults.stopKey,
                                                        &defaults.fullScreenKey};
    // Defaults take part too: with write set to F8 and no read entry, keys[1] equals keys[0]. All
    // four then go back, since restoring just one could clash with another configured key.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (*keys[i] == *keys[j]) {
                s.problems << tr("[Keys] 中两个操作用了同一个按键 %1：全部按键恢复默认值")
                                  .arg(keys[i]->toString(QKeySequence::NativeText));
                for (std::size_t k = 0; k < keys.size(); ++k)
                    *keys[k] = *fallbacks[k];
                // Ends the outer loop as well, so one clash gives one message.
                i = keys.size();
                break;
            }
        }
    }
    s.volume = int(config.integer(QStringLiteral("Sound"), QStringLiteral("volume"), 80, 0, 100));
    s.muted = config.choice(QStringLiteral("Sound"), QStringLiteral("mute"), {QStringLiteral("0"), QStringLiteral("1")},
                            0)
              == 1;
    s.problems = config.problems().mid(qsizetype(before)) + s.problems;
    return s;
}
