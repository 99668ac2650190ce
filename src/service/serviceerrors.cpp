/*
 * Turns the service's error codes and the shared data block into text. Short names come from the
 * contract's name table through a static buffer, and the long texts single out the TCP and UDP
 * bind codes, taking the port from the block. The crash report joins translated framing with those
 * texts and the support address.
 */
#include "serviceerrors.h"

#include "sharedobjects.h"

#include "contract/serviceerrors.h"

#include <QCoreApplication>
#include <cstring>

const char* serviceErrorName(int code)
{
    // Callers keep the pointer, not a copy: the buffer has to outlive the call.
    static char buffer[32];
    // Copying at most size minus one characters and then forcing the terminator caps a name at 31
    // characters, cutting any longer name.
    std::strncpy(buffer, contract::ServiceErrorName(code), sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

QString ServiceErrorText(int code, const contract::ShareData* block)
{
    // For example, ServiceErrorText(-1, nullptr) reads no block and describes code 0.
    if (code < 0)
        code = block ? block->errorCode : 0;
    const QString name = QString::fromLatin1(serviceErrorName(code));
    QString text;
    if (code == contract::ToCode(contract::ServiceError::TcpBind))
        text = QStringLiteral(" tcp failed bind to 127.0.0.1 port:%1").arg(block ? block->tcpBindPort : 0);
    else if (code == contract::ToCode(contract::ServiceError::UdpBind))
        text = QStringLiteral(" udp failed bind to 127.0.0.1 port:%1").arg(block ? block->udpBindPort : 0);
    else
        text = QStringLiteral("Unkown Error.");
    return text + QStringLiteral(" inernal error: ") + name;
}

QString serviceErrorText(int code)
{
    return ServiceErrorText(code, GetShareData(false));
}

QString ServiceCrashReport(const contract::ShareData* block, const QString& email)
{
    // A null block gives code 0 both in the report's first sentence and in the error text.
    const int code = block ? block->errorCode : 0;
    return QCoreApplication::translate("MainWindow", "Sorry, Tarnwick Local Server crashed with error code:%1. ")
               .arg(code)
        + ServiceErrorText(code, block)
        + QCoreApplication::translate(
            "MainWindow", " \r\n Please restart your Tarnwick. if this issue still exists, please contact us at ")
        + email + QCoreApplication::translate("MainWindow", " . thank you very much.");
}
