#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>

class QSoundEffect;

// The station's sounds: one short sound per event the operator must hear without looking. Every event asks here,
// and the request is kept (requests(), requested()), whether or not a sound comes out: muted, at volume 0, or with
// no audio device, nothing plays, yet what was asked for is known.
class StationSounds : public QObject
{
    Q_OBJECT

public:
    enum class Sound { Written, Void, SeveralTags, ReaderAlarm, ListEnd };
    static constexpr int kCount = int(Sound::ListEnd) + 1;

    explicit StationSounds(QObject *parent = nullptr);
    ~StationSounds() override;

    // 0 (silent) to 100.
    void setVolume(int percent);
    int volume() const { return m_volume; }
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

    void play(Sound sound);

    // The sounds asked for since the last clearRequests(), in order.
    const QList<Sound> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // The resource of a sound's file (a short WAV).
    static QString resource(Sound sound);

signals:
    void requested(StationSounds::Sound sound);

private:
    QSoundEffect *effect(Sound sound);

    int m_volume = 80;
    bool m_muted = false;
    QList<Sound> m_requests;
    std::array<QSoundEffect *, kCount> m_effects{};
};
