#include "download.h"

#include "runtimelog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

int g_stallMs = kDownloadStallMs;

// Why a reply ended without a usable body; checked in this order.
enum class Refusal {
    None,
    Stalled,
    TooLarge,
    Compressed,
    Status,
};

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
        // Asked for by name, Qt leaves any encoding to us instead of
        // inflating the reply before a size could be checked.
        request.setRawHeader("Accept-Encoding", "identity");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        reply_ = manager_->get(request);
        if (!reply_)
            return false;
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &context_, [this] { CheckHeaders(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, &context_, [this] { TakeBody(); });
        QObject::connect(reply_, &QNetworkReply::finished, &context_, [this] { stallTimer_.stop(); });
        stallTimer_.setSingleShot(true);
        QObject::connect(&stallTimer_, &QTimer::timeout, &context_, [this] { Refuse(Refusal::Stalled); });
        stallTimer_.start(DownloadStallMs());
        return true;
    }

    // Pumps events until the reply ends; false when the user cancelled (or
    // the dialog was destroyed meanwhile). The reply's end ends the wait at
    // once; a tick every 10 ms moves the dialog on and looks for a cancel.
    bool WaitWithDialog(QProgressDialog* dialog)
    {
        QPointer<QProgressDialog> guard(dialog);
        const bool labelWasEmpty = dialog->labelText().isEmpty();
        bool stopped = false;
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (!guard || dialog->wasCanceled()) {
                stopped = true;
                loop.quit();
                return;
            }
            dialog->setMaximum(dialog->maximum() + 1);
            dialog->setValue(dialog->value() + 1);
            if (labelWasEmpty)
                dialog->setLabelText(QCoreApplication::translate("DownloadHttpFile", "Downloading: ") + url_);
        });
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        tick.start(10);
        if (reply_->isRunning())
            loop.exec();
        return !stopped && guard && !reply_->isRunning();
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
        CheckHeaders(); // the reply may have ended before they were looked at
        switch (refusal_) {
        case Refusal::Stalled:
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile stalled: no progress for %1 ms.").arg(DownloadStallMs()));
            return QString();
        case Refusal::TooLarge:
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile body too large."));
            return QString();
        case Refusal::Compressed:
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile refused a compressed reply (%1).")
                                .arg(QString::fromLatin1(reply_->rawHeader("Content-Encoding").left(64))));
            return QString();
        case Refusal::Status:
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile HTTP status %1.").arg(Status()));
            return QString();
        case Refusal::None:
            break;
        }
        TakeBody();
        if (body_.isEmpty() || reply_->error() != QNetworkReply::NoError) {
            WriteRuntimeLog(QStringLiteral("DownloadHttpFile Read Empty file."));
            return QString();
        }
        const int nul = body_.indexOf('\0');
        if (nul >= 0)
            body_.truncate(nul);
        return QString::fromUtf8(body_);
    }

private:
    int Status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    // Ends the reply at once when its headers say it cannot count.
    void CheckHeaders()
    {
        if (refusal_ != Refusal::None)
            return;
        const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
        const int status = Status();
        if (reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBodyBytes_)
            Refuse(Refusal::TooLarge);
        else if (!encoding.isEmpty() && encoding != "identity")
            Refuse(Refusal::Compressed);
        else if (status != 0 && (status < 200 || status > 299))
            Refuse(Refusal::Status);
    }

    // Moves what has arrived into the body, counting it as progress.
    void TakeBody()
    {
        if (refusal_ != Refusal::None || !reply_)
            return;
        const qint64 waiting = reply_->bytesAvailable();
        if (waiting <= 0)
            return;
        if (waiting > maxBodyBytes_ - body_.size()) {
            Refuse(Refusal::TooLarge);
            return;
        }
        const QByteArray chunk = reply_->read(waiting);
        body_ += chunk;
        sinceProgress_ += chunk.size();
        if (sinceProgress_ >= kDownloadMinProgressBytes) {
            sinceProgress_ = 0;
            stallTimer_.start(DownloadStallMs());
        }
    }

    void Refuse(Refusal why)
    {
        if (refusal_ != Refusal::None)
            return;
        refusal_ = why;
        stallTimer_.stop();
        body_.clear();
        if (reply_->isRunning())
            reply_->abort();
    }

    const QString url_;
    const qint64 maxBodyBytes_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    QNetworkReply* reply_ = nullptr;
    QByteArray body_;
    qint64 sinceProgress_ = 0;
    Refusal refusal_ = Refusal::None;
    QTimer stallTimer_;
    // Declared last so it goes first: the checks end before the reply does.
    QObject context_;
};

} // namespace

int DownloadStallMs()
{
    return g_stallMs;
}

void SetDownloadStallMs(int ms)
{
    g_stallMs = ms > 0 ? ms : kDownloadStallMs;
}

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
