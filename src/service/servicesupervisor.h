// Keeps the local redirect service running: starts it when its running
// mutex is gone, fetches the rules list before the first start of the run,
// and reports a service that keeps dying.
//
// The steps that touch the world come in as actions, so the rules here can
// be tested without a window, a network or a real service.
#pragma once

#include "restartthrottle.h"

#include <functional>

class ServiceSupervisor {
public:
    struct Actions {
        std::function<bool()> serviceRunning; // its running mutex exists
        std::function<void()> reportCrash; // the crash report (modal)
        std::function<void()> updateRules; // the rules list download (modal)
        std::function<void()> launch; // starts the service, detached
    };

    enum class Outcome {
        AlreadyRunning, // the mutex exists: nothing done
        Launched, // a start was attempted
        Ignored, // entered again while a call was in progress
    };

    // One supervision step. The crash report and the rules download keep
    // the event loop turning, so timer slots can call this again before the
    // outer call has launched; such nested calls are ignored: the outer call
    // finishes the start, and nothing is reported, fetched or launched twice.
    Outcome EnsureRunning(const Actions& actions);

    bool InProgress() const { return inProgress_; }
    // True once the rules list download of this run has been attempted.
    bool RulesUpdated() const { return rulesUpdated_; }
    const RestartThrottle& Throttle() const { return throttle_; }

    // Forgets the history and the download: a fresh run.
    void Reset();

    // The state of this process's run, kept for the whole process.
    static ServiceSupervisor& Instance();

private:
    RestartThrottle throttle_;
    bool rulesUpdated_ = false;
    bool inProgress_ = false;
};
