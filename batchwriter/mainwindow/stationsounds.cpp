#include "mainwindow/stationsounds.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <algorithm>

StationSounds::StationSounds(QObject *parent) : QObject(parent) {}

StationSounds::~StationSounds() = default;

QString StationSounds::resource(Sound sound)
{
    static const char *const names[kCount] = {"written", "void", "several", "alarm", "listend"};
    return QStringLiteral(":/Resource/sounds/%1.wav").arg(QLatin1String(names[int(sound)]));
}

void StationSounds::setVolume(int percent)
{
    m_volume = std::clamp(percent, 0, 100);
    for (QSoundEffect *e : m_effects) {
        if (e)
            e->setVolume(m_volume / 100.0);
    }
}

void StationSounds::setMuted(bool muted)
{
    m_muted = muted;
}

QSoundEffect *StationSounds::effect(Sound sound)
{
    QSoundEffect *&e = m_effects[size_t(sound)];
    if (!e) {
        // Made on first use: a station that never sounds (muted, or no speaker) opens no audio output.
        e = new QSoundEffect(this);
        e->setSource(QUrl(QLatin1String("qrc") + resource(sound)));
        e->setVolume(m_volume / 100.0);
    }
    return e;
}

void StationSounds::play(Sound sound)
{
    m_requests.append(sound);
    emit requested(sound);
    if (m_muted || m_volume == 0 || QMediaDevices::defaultAudioOutput().isNull())
        return;
    QSoundEffect *e = effect(sound);
    // A new event cuts its own sound short rather than queue behind it.
    e->stop();
    e->play();
}
