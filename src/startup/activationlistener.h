// Receives the activation request of a second instance (the window message
// on Windows arrives through the window's nativeEvent instead; see
// IsActivationMessage).
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class QSocketNotifier;
namespace platform {
class ActivationListener;
}

class ActivationListener : public QObject {
    Q_OBJECT
public:
    explicit ActivationListener(QObject* parent = nullptr);
    ~ActivationListener() override;

    // Listens for requests addressed to the published window handle.
    bool Listen(std::uint32_t windowHandle);
    void Close();

    // For a native event of the window: true when it is the activation message.
    static bool IsActivationMessage(const void* nativeMessage);

signals:
    // Emitted (synchronously, while the sender waits) for each request; the
    // sender is answered 2 once the slots have run.
    void activationRequested();

private:
    void ServePending();

    std::unique_ptr<platform::ActivationListener> listener_;
    QSocketNotifier* notifier_ = nullptr;
};
