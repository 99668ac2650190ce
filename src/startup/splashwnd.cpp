#include "splashwnd.h"

#include "globalconfig.h"
#include "platformhelpers.h"
#include "programfolder.h"

namespace {

const char kParagraph[] =
    "<p style=\"margin:0px; font-size:13px; font-weight:normal; font-style:normal;\">%1</p>";

QString Link(const QString& target, const QString& text)
{
    return QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; color:#0000ff;\">%2</span></a>")
        .arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

}  // namespace

CSplashWnd::CSplashWnd(QWidget* parent)
    : QSplashScreen(parent, QPixmap())
{
    setupUi(this);

    QPixmap picture;
    if (picture.load(ProgramFile(QStringLiteral("data/images/splash.png"))))
        setPixmap(picture);

    labelTitel->hide();
    homeLabel->linkUrl = g_config.homeurl;

    versionLabel->setText(GetAppVersion());
    versionLabel->move(374, 204);

    const QString paragraph = QString::fromLatin1(kParagraph);
    homeLabel->setText(paragraph.arg(QStringLiteral("Home Page:") + Link(g_config.homeurl, g_config.homeurl)));
    labelCopyright->setText(paragraph.arg(
        tr("Copyright &copy; 2026 Pellham Software. %1").arg(g_config.productName.toHtmlEscaped())));
    labelEmail->setText(paragraph.arg(QStringLiteral("Email: ")
                                      + Link(QStringLiteral("mailto:") + g_config.email, g_config.email)));
}

CSplashWnd* CSplashWnd::ShowAbout(QWidget* mainWindow)
{
    auto* about = new CSplashWnd(mainWindow);
    about->setWindowModality(Qt::ApplicationModal);
    about->show();
    return about;
}
