#include "splashwnd.h"

#include "globalconfig.h"
#include "platformhelpers.h"
#include "programfolder.h"

#include <QKeyEvent>
#include <QToolButton>

namespace {

const char kParagraph[] = "<p style=\"margin:0px; font-size:13px; font-weight:normal; font-style:normal;\">%1</p>";

QString Link(const QString& target, const QString& text)
{
    // Both the address and its shown text are HTML-escaped, so a branded value such as "a&b"
    // becomes "a&amp;b" and cannot break the markup.
    return QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; color:#0000ff;\">%2</span></a>")
        .arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

CSplashWnd::CSplashWnd(QWidget* parent)
    : QSplashScreen(QPixmap())
{
    // Owned by `parent` yet still a window of its own, with the splash
    // screen's flags.
    if (parent)
        setParent(parent, windowFlags());
    setupUi(this);

    QPixmap picture;
    // If the picture does not load, the splash keeps the empty pixmap it was built with.
    if (picture.load(ProgramFile(QStringLiteral("data/images/splash.png"))))
        setPixmap(picture);

    labelTitel->hide();
    // The home label keeps the raw address as its link, while its shown text is the HTML paragraph
    // set below.
    homeLabel->linkUrl = g_config.homeurl;

    versionLabel->setText(GetAppVersion());

    const QString paragraph = QString::fromLatin1(kParagraph);
    homeLabel->setText(paragraph.arg(QStringLiteral("Home Page: ") + Link(g_config.homeurl, g_config.homeurl)));
    labelCopyright->setText(
        paragraph.arg(tr("Copyright &copy; 2026 Pellham Software. %1").arg(g_config.productName.toHtmlEscaped())));
    labelEmail->setText(
        paragraph.arg(QStringLiteral("Email: ") + Link(QStringLiteral("mailto:") + g_config.email, g_config.email)));
}

CSplashWnd* CSplashWnd::ShowAbout(QWidget* mainWindow)
{
    auto* about = new CSplashWnd(mainWindow);
    about->setWindowModality(Qt::ApplicationModal);
    auto* close = new QToolButton(about);
    close->setObjectName(QStringLiteral("aboutCloseButton"));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(tr("Close"));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("QToolButton{color:#1E3A44; background:rgba(255,255,255,170);"
                                        " border:1px solid #9FB6BC; border-radius:3px; font-size:13px;}"));
    close->resize(24, 24);
    // Placed 6 pixels in from the top-right corner, using the window's width after setupUi and the
    // pixmap have sized it.
    close->move(about->width() - close->width() - 6, 6);
    QObject::connect(close, &QToolButton::clicked, about, &QWidget::close);
    if (mainWindow) {
        // Over the window it belongs to, not wherever the system puts it.
        const QRect owner = mainWindow->frameGeometry();
        about->move(owner.center() - about->rect().center());
    }
    about->show();
    about->activateWindow();
    about->setFocus(Qt::OtherFocusReason);
    return about;
}

void CSplashWnd::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Other keys keep the splash screen's own handling.
    QSplashScreen::keyPressEvent(event);
}
