// The splash screen shown during start-up, and the About window (the same
// form over the same picture).
#pragma once

#include "ui_splash.h"

#include <QSplashScreen>

class CSplashWnd : public QSplashScreen, public Ui_splash {
    Q_OBJECT
public:
    explicit CSplashWnd(QWidget* parent = nullptr);

    // The About window: a new one per call, application-modal, shown
    // without waiting, over `mainWindow`; a click, Escape or its close
    // button closes it. It lives until `mainWindow` is destroyed.
    static CSplashWnd* ShowAbout(QWidget* mainWindow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
