/*
 * Wraps the platform activation listener in a QObject. Listen starts listening for requests aimed
 * at a window handle and, when the platform offers a descriptor, adds a read notifier so the event
 * loop calls ServePending. The callback emits activationRequested for the activation message and
 * answers with the reply code. Any other message gets 0.
 */
#include "activationlistener.h"

#include "contract/names.h"
#include "platform/platform.h"

#include <QSocketNotifier>

ActivationListener::ActivationListener(QObject* parent)
    : QObject(parent)
    , listener_(new platform::ActivationListener)
{
}

ActivationListener::~ActivationListener()
{
    Close();
}

bool ActivationListener::Listen(std::uint32_t windowHandle)
{
    // Closing first lets Listen be called again for a new handle without an old notifier still
    // watching the previous descriptor.
    Close();
    if (!listener_->Listen(windowHandle))
        return false;
    const int fd = listener_->Descriptor();
    // With no descriptor, no notifier is made and ServePending is never driven from here, yet
    // Listen still reports success.
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &ActivationListener::ServePending);
    }
    return true;
}

void ActivationListener::Close()
{
    delete notifier_;
    notifier_ = nullptr;
    listener_->Close();
}

bool ActivationListener::IsActivationMessage(const void* nativeMessage)
{
    return platform::IsWindowMessage(nativeMessage, contract::kActivateInstanceMessage);
}

void ActivationListener::ServePending()
{
    listener_->ServePending([this](unsigned message) -> long {
        if (message != contract::kActivateInstanceMessage)
            return 0;
        emit activationRequested();
        return contract::kActivateReply;
    });
}
