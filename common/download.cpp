/*
 * Runs one HTTP GET through HttpFileDownload, which DownloadHttpFile drives in a fixed order:
 * Start, then WaitWithDialog or WaitWithTimeout, then Result. While the reply runs, its signals
 * call CheckHeaders and TakeBody, which move the body in chunks under the size cap and restart the
 * stall timer after each kDownloadMinProgressBytes. Refuse records the first reason a reply cannot
 * count, clears the body and aborts the reply, which ends either wait. Result turns a refusal, an
 * unfinished reply or an empty body into a logged failure, and otherwise the body into text. The
 * stall limit is one process-wide value shared by every download.
 */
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

// Read each time a stall timer starts or restarts, so a change reaches a running download at its
// next restart.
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
        // The manager owns the reply, so reply_ is never deleted by hand.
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
        // Bound to context_, these connections end before stallTimer_ and the manager are
        // destroyed. metaDataChanged lets a reply that is too large, compressed or not 2xx be
        // aborted before its body is read.
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, &context_, [this] { CheckHeaders(); });
        QObject::connect(reply_, &QNetworkReply::readyRead, &context_, [this] { TakeBody(); });
        // A finished reply can then never be refused as stalled.
        QObject::connect(reply_, &QNetworkReply::finished, &context_, [this] { stallTimer_.stop(); });
        stallTimer_.setSingleShot(true);
        QObject::connect(&stallTimer_, &QTimer::timeout, &context_, [this] { Refuse(Refusal::Stalled); });
        // This first period covers the wait for the headers as well as the first kilobyte of the
        // body.
        stallTimer_.start(DownloadStallMs());
        return true;
    }

    // Waits until the reply ends; false when the user cancelled (or the
    // dialog was destroyed meanwhile).
    bool WaitWithDialog(QProgressDialog* dialog)
    {
        QPointer<QProgressDialog> guard(dialog);
        // Already ended, for instance aborted by a refusal: Result reads the outcome.
        if (!reply_->isRunning())
            return true;
        if (dialog->labelText().isEmpty())
            dialog->setLabelText(QCoreApplication::translate("DownloadHttpFile", "Downloading: ") + url_);
        QEventLoop loop;
        // A dialog cancelled before the call skips the loop, and the call reports a cancel.
        bool cancelled = dialog->wasCanceled();
        const auto stop = [&loop, &cancelled] {
            cancelled = true;
            loop.quit();
        };
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(dialog, &QProgressDialog::canceled, &loop, stop);
        // After destruction guard reads null, so the tick does nothing and the return is false.
        QObject::connect(dialog, &QObject::destroyed, &loop, stop);
        QTimer busy;
        // cancel() called on the dialog (rather than its button pressed)
        // emits no signal: the tick notices it.
        QObject::connect(&busy, &QTimer::timeout, &loop, [&guard, &stop] {
            if (!guard)
                return;
            if (guard->wasCanceled()) {
                stop();
                return;
            }
            // Value and maximum move together, so the gap between them stays as it was while the
            // bar keeps changing.
            guard->setMaximum(guard->maximum() + 1);
            guard->setValue(guard->value() + 1);
        });
        busy.start(10);
        if (!cancelled)
            loop.exec();
        // A cancel made after the last tick is still caught here.
        return !cancelled && guard && !guard->wasCanceled();
    }

    void WaitWithTimeout(int timeoutMs)
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A negative timeout counts as 0: the timer fires as soon as the loop runs, and Result
        // then reports a timeout.
        timer.start(qMax(0, timeoutMs));
        if (reply_->isRunning())
            loop.exec();
    }

    DownloadResult Result()
    {
        // A stall or refusal aborts and so ends the reply; a running one here means the timeout
        // ran out first.
        if (reply_->isRunning())
            return Fail(QStringLiteral("DownloadHttpFile TimeOUT ."));
        // A refusal it finds here aborts nothing (the reply has ended) but still picks the failure
        // below.
        CheckHeaders(); // the reply may have ended before they were looked at
        switch (refusal_) {
        case Refusal::Stalled:
            return Fail(QStringLiteral("DownloadHttpFile stalled: no progress for %1 ms.").arg(DownloadStallMs()));
        case Refusal::TooLarge:
            return Fail(QStringLiteral("DownloadHttpFile body too large."));
        case Refusal::Compressed:
            return Fail(QStringLiteral("DownloadHttpFile refused a compressed reply (%1).")
                            .arg(QString::fromLatin1(reply_->rawHeader("Content-Encoding").left(64))));
        case Refusal::Status:
            return Fail(QStringLiteral("DownloadHttpFile HTTP status %1.").arg(Status()));
        case Refusal::None:
            break;
        }
        // Takes bytes that arrived after the last readyRead. A last chunk that passes the cap here
        // clears the body, so this fails as empty.
        TakeBody();
        if (body_.isEmpty() || reply_->error() != QNetworkReply::NoError)
            return Fail(QStringLiteral("DownloadHttpFile Read Empty file."));
        // For example "ab\0cd" is returned as "ab".
        const int nul = body_.indexOf('\0');
        if (nul >= 0)
            body_.truncate(nul);
        return { QString::fromUtf8(body_), QString(), false };
    }

private:
    static DownloadResult Fail(const QString& why)
    {
        WriteRuntimeLog(why);
        return { QString(), why, false };
    }

    // 0 while no status is known; CheckHeaders lets 0 pass.
    int Status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    // Ends the reply at once when its headers say it cannot count.
    void CheckHeaders()
    {
        if (refusal_ != Refusal::None)
            return;
        // Trimmed and lowercased: " GZip " is refused, "Identity" passes.
        const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
        const int status = Status();
        // A missing Content-Length reads as 0 and passes; TakeBody still enforces the cap as the
        // body arrives.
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
        // Compared with the room left rather than a sum, which cannot overflow: with a 32 MiB cap
        // and 31 MiB held, 2 MiB waiting is refused.
        if (waiting > maxBodyBytes_ - body_.size()) {
            Refuse(Refusal::TooLarge);
            return;
        }
        const QByteArray chunk = reply_->read(waiting);
        body_ += chunk;
        // Small chunks add up: four of 300 bytes restart the timer on the fourth (1200 ≥ 1024),
        // and the extra 176 bytes are not carried over.
        sinceProgress_ += chunk.size();
        if (sinceProgress_ >= kDownloadMinProgressBytes) {
            sinceProgress_ = 0;
            stallTimer_.start(DownloadStallMs());
        }
    }

    void Refuse(Refusal why)
    {
        // The first reason wins; later calls change nothing.
        if (refusal_ != Refusal::None)
            return;
        refusal_ = why;
        stallTimer_.stop();
        // Nothing read before a refusal is ever returned.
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
    // For example 0 or -5 gives 30000.
    g_stallMs = ms > 0 ? ms : kDownloadStallMs;
}

DownloadResult DownloadHttpFile(const QString& url, QProgressDialog* dialog, int timeoutMs, qint64 maxBodyBytes)
{
    HttpFileDownload download(url, maxBodyBytes);
    // Fails only when the manager gives no reply.
    if (!download.Start())
        return { QString(), QStringLiteral("the request could not be made"), false };
    if (dialog) {
        // A cancel returns no error and logs nothing.
        if (!download.WaitWithDialog(dialog))
            return { QString(), QString(), true };
    } else {
        download.WaitWithTimeout(timeoutMs);
    }
    return download.Result();
}
