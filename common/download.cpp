#include "download.h"

#include "runtimelog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

// One GET with a manager of its own. Destroying the download destroys the
// manager, which aborts and deletes the reply: nothing outlives the call.
class HttpFileDownload {
public:
    HttpFileDownload(const QString& url, qint64 maxBodyBytes)
        : url_(url)
        , maxBodyBytes_(maxBodyBytes)
    {
    }

    bool Start()
    {
        manager_ = std::make_unique<QNetworkAccessManager>();
        QNetworkRequest request(QUrl(url_, QUrl::TolerantMode));
        request.setRawHeader("User-Agent", "ie");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        reply_ = manager_->get(request);
        if (!reply_)
            return false;
        reply_->setReadBufferSize(0);
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &context_, [this] { AbortIfTooLarge(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, &context_, [this] { AbortIfTooLarge(); });
        return true;
    }

    // Pumps events until the reply ends; false when the user cancelled (or
    // the dialog was destroyed meanwhile).
    bool WaitWithDialog(QProgressDialog* dialog)
    {
        QPointer<QProgressDialog> guard(dialog);
        const bool labelWasEmpty = dialog->labelText().isEmpty();
        while (reply_->isRunning()) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
            if (!guard)
                return false;
            dialog->setMaximum(dialog->maximum() + 1);
            dialog->setValue(dialog->value() + 1);
            if (labelWasEmpty)
                dialog->setLabelText(QCoreApplication::translate("DownloadHttpFile", "Downloading: ") + url_);
            if (dialog->wasCanceled())
                return false;
        }
        return true;
    }

    void WaitWithTimeout(int timeoutMs)
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        timer.start(qMax(0, timeoutMs));
        if (reply_->isRunning())
            loop.exec();
    }

    QString Result()
    {
        if (reply_->isRunning()) {
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile TimeOUT ."));
            return QString();
        }
        if (tooLarge_) {
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile body too large."));
            return QString();
        }
        QByteArray body = reply_->readAll();
        if (body.isEmpty()) {
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile Read Empty file."));
            return QString();
        }
        const int nul = body.indexOf('\0');
        if (nul >= 0)
            body.truncate(nul);
        return QString::fromUtf8(body);
    }

private:
    // Stops as soon as the announced or the buffered size passes the cap.
    void AbortIfTooLarge()
    {
        if (tooLarge_)
            return;
        const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > maxBodyBytes_ || reply_->bytesAvailable() > maxBodyBytes_) {
            tooLarge_ = true;
            reply_->abort();
        }
    }

    const QString url_;
    const qint64 maxBodyBytes_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    QNetworkReply* reply_ = nullptr;
    bool tooLarge_ = false;
    // Declared last so it goes first: the size checks end before the reply does.
    QObject context_;
};

} // namespace

QString DownloadHttpFile(const QString& url, QProgressDialog* dialog, int timeoutMs, qint64 maxBodyBytes)
{
    HttpFileDownload download(url, maxBodyBytes);
    if (!download.Start())
        return QString();
    if (dialog) {
        if (!download.WaitWithDialog(dialog))
            return QString();
    } else {
        download.WaitWithTimeout(timeoutMs);
    }
    return download.Result();
}
