/*
 * Decides before a run whether and how tags are locked after writing, and refuses the run with a
 * problem text if the settings cannot be carried out.
 */
#include "station/taglock.h"

#include <QCoreApplication>

std::optional<LockPlan> LockPlan::load(const LockSettings &settings, bool verified, QString &problem)
{
    // Checked before the mode, since a misread lock setting could otherwise pass for None and
    // leave tags unlocked.
    if (!settings.problem.isEmpty()) {
        problem = settings.problem;
        return std::nullopt;
    }
    LockPlan plan;
    plan.mode = settings.mode;
    plan.killPassword = settings.killPassword;
    // Without a lock, neither verified writing nor a key file is needed.
    if (plan.mode == LockMode::None)
        return plan;
    if (!verified) {
        // The lock follows the read-back, which the plain loop has not.
        problem = QCoreApplication::translate("LockPlan", "写后锁标签需要验证写入（[Write] verify=1），未开始写标签");
        return std::nullopt;
    }
    if (plan.mode == LockMode::Password) {
        // problem must still be empty here, as SiteKey::load() takes any text in it for a failure.
        plan.key = SiteKey::load(settings.keyFile, problem);
        if (!plan.key) {
            problem += QCoreApplication::translate("LockPlan", "；未开始写标签");
            return std::nullopt;
        }
    }
    return plan;
}
