#pragma once

#include "station/settings.h"
#include "station/sitekey.h"

#include <QString>

#include <optional>

// What the verified cycle does with a tag once its read-back shows the EPC in it ([Write] lock).
struct LockPlan
{
    LockMode mode = LockMode::None;
    std::optional<SiteKey> key; // a password lock's site key
    bool killPassword = false;  // a kill password derived too, written with the access password

    bool asked() const { return mode != LockMode::None; }
    // The fingerprint the journal keeps with each tag locked by password (empty otherwise).
    QString fingerprint() const { return mode == LockMode::Password && key ? key->fingerprint() : QString(); }

    // The plan of `settings`, its key read for a password lock. Without one, `problem` says why, in the operator's
    // words: writing does not start. A lock needs the verified cycle (`verified`).
    static std::optional<LockPlan> load(const LockSettings &settings, bool verified, QString &problem);
};
