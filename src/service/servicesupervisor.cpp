#include "servicesupervisor.h"

#include "runtimelog.h"
#include "tickclock.h"

#include "contract/names.h"

namespace {

class InProgressFlag {
public:
    explicit InProgressFlag(bool& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~InProgressFlag() { flag_ = false; }
    InProgressFlag(const InProgressFlag&) = delete;
    InProgressFlag& operator=(const InProgressFlag&) = delete;

private:
    bool& flag_;
};

} // namespace

ServiceSupervisor::Outcome ServiceSupervisor::EnsureRunning(const Actions& actions)
{
    if (inProgress_)
        return Outcome::Ignored;
    InProgressFlag busy(inProgress_);

    if (actions.serviceRunning && actions.serviceRunning())
        return Outcome::AlreadyRunning;

    WriteRuntimeLog(QStringLiteral("StartServer start %1 ").arg(QLatin1String(contract::kServiceMutexName)));

    // The start goes ahead even when it is reported: a report is no reason
    // to leave the user without a service.
    if (throttle_.RecordStart(tickclock::Now()) && actions.reportCrash)
        actions.reportCrash();

    if (!rulesUpdated_) {
        rulesUpdated_ = true; // one attempt per run, whatever its outcome
        if (actions.updateRules)
            actions.updateRules();
    }

    if (actions.launch)
        actions.launch();
    return Outcome::Launched;
}

void ServiceSupervisor::Reset()
{
    throttle_.Clear();
    rulesUpdated_ = false;
}

ServiceSupervisor& ServiceSupervisor::Instance()
{
    static ServiceSupervisor supervisor;
    return supervisor;
}
