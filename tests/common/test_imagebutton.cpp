// QImageButton rendered into images: which picture and text colour each
// state shows, where the text lands, stretching, cutting, masks, hover
// tracking and the dataclicked signal.
#include "imagebutton.h"

#include <QBitmap>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Every solid test picture gets this size unless a test passes another. Buttons from MakeButton
// are resized to their normal picture, so they render as 100 by 50 images, which stateLook checks.
const QSize kPictureSize(100, 50);
const QRgb kRed = 0xffff0000; // normal picture
const QRgb kGreen = 0xff00ff00; // pressed picture
const QRgb kBlue = 0xff0000ff; // hover picture
const QRgb kYellow = 0xffffff00; // disabled picture
// Cyan and magenta appear in no picture that MakeButton loads. They mark a replacement normal
// picture, and the cut-off part of an oversized pressed picture.
const QRgb kCyan = 0xff00ffff;
const QRgb kMagenta = 0xffff00ff;
const QRgb kBlack = 0xff000000; // default text colour
const QRgb kGrey = 0xff7f7f7f; // default disabled text colour
// The text colours MakeButton sets for the pressed and hover states. They differ from black and
// grey, so ColourBounds finds the text of one state only.
const QRgb kDownText = 0xff800000;
const QRgb kOverText = 0xff000080;

// DisabledChecked combines two states so that a test can check which look wins when both hold.
enum class State { Normal, Hover, Pressed, Checked, Disabled, DisabledChecked };

QImage Render(QWidget& widget)
{
    // Converting to ARGB32 makes pixel() return full ARGB values. These compare directly with the
    // constants above, whatever format grab produced.
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The smallest rectangle holding every pixel of exactly `colour`.
QRect ColourBounds(const QImage& image, QRgb colour)
{
    // The rectangle starts empty and each matching pixel is united into it. An image without the
    // colour yields an empty rectangle, which the tests read as "this colour is absent".
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The match is exact, so blended edge pixels would be missed; this is why MakeButton
            // turns aliasing off.
            if (image.pixel(x, y) == colour)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

void Hover(QWidget& widget)
{
    // A bare Enter event sent straight to the widget, with no mouse movement, is all the button
    // gets as a hover.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&widget, &enter);
}

void Unhover(QWidget& widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
}

// Starts from a fresh button, so each state is reached only by the calls named here.
void Apply(QImageButton& button, State state)
{
    switch (state) {
    case State::Normal:
        break;
    case State::Hover:
        Hover(button);
        break;
    case State::Pressed:
        // setDown changes only the look; no click happens, so no signal is emitted.
        button.setDown(true);
        break;
    case State::Checked:
        // setChecked has no effect on a button that is not checkable, so setCheckable must come
        // first.
        button.setCheckable(true);
        button.setChecked(true);
        break;
    case State::Disabled:
        button.setEnabled(false);
        break;
    case State::DisabledChecked:
        // Checked is applied before Disabled, and stateLook expects the disabled look to win over
        // the checked one.
        Apply(button, State::Checked);
        Apply(button, State::Disabled);
        break;
    }
}

} // namespace

// Registering the enum lets State be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(State)

class TestImageButton : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void missingPicturePaintsPlainButton();
    // Each _data slot fills rows that QTest runs through the slot of the same name, one run per
    // row.
    void stateLook_data();
    void stateLook();
    void textFollowsSetTextPos();
    void textUnderImage_data();
    void textUnderImage();
    void stretch_data();
    void stretch();
    void largerStatePictureIsCut();
    void emptyPathsKeepEarlierPictures();
    void resizeToImage_data();
    void resizeToImage();
    void mask();
    void hoverFollowsMouseAndClickClearsIt();

private:
    // A solid picture saved in the temporary folder; returns its path.
    QString Picture(const QString& name, QRgb colour, QSize size = kPictureSize);
    // A button with text "H" at (10, 8), aliasing off so text pixels carry the exact pen colour.
    std::unique_ptr<QImageButton> MakeButton(bool allPictures);

    // Holds every picture and mask for all test functions. A reused file name overwrites the
    // earlier file, and the folder is deleted together with the test object.
    QTemporaryDir dir_;
};

void TestImageButton::initTestCase()
{
    // Without the folder, every path that Picture returns would be unusable.
    QVERIFY(dir_.isValid());
}

QString TestImageButton::Picture(const QString& name, QRgb colour, QSize size)
{
    const QString path = dir_.filePath(name);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    // A failed save gives an empty path. SetImages treats an empty path as "no picture for this
    // state", as emptyPathsKeepEarlierPictures shows.
    if (!image.save(path))
        return QString();
    return path;
}

std::unique_ptr<QImageButton> TestImageButton::MakeButton(bool allPictures)
{
    auto button = std::make_unique<QImageButton>();
    QFont font = button->font();
    font.setPixelSize(20);
    font.setStyleStrategy(QFont::NoAntialias);
    button->setFont(font);
    button->setText(QStringLiteral("H"));
    // With left and top alignment, the position given to SetTextPos places the text's top left
    // corner, so moves of the text can be measured exactly.
    button->textFlags = Qt::AlignLeft | Qt::AlignTop;
    button->SetTextPos(10, 8);
    button->downColor = kDownText;
    button->overColor = kOverText;
    if (allPictures) {
        // The resize argument is true, so the button takes the normal picture's size,
        // kPictureSize.
        button->SetImages(Picture("normal.png", kRed), Picture("down.png", kGreen), Picture("over.png", kBlue),
            Picture("disabled.png", kYellow), true, false, QString());
    } else {
        // Only the normal picture is given; stateLook's "only normal" rows expect that picture in
        // every state.
        button->SetImages(Picture("normal.png", kRed), QString(), QString(), QString(), true, false, QString());
    }
    return button;
}

void TestImageButton::missingPicturePaintsPlainButton()
{
    QImageButton button;
    // A normal picture that cannot be loaded still lets SetImages report success.
    QVERIFY(button.SetImages(
        dir_.filePath("missing.png"), Picture("down.png", kGreen), QString(), QString(), true, false, QString()));
    button.setText(QStringLiteral("Connect"));
    button.resize(120, 40);
    QPushButton plain;
    plain.setText(QStringLiteral("Connect"));
    plain.resize(120, 40);

    QVERIFY(button.normalImage.isNull());
    // With no normal picture there is nothing to resize to, so the button keeps the size set
    // above.
    QCOMPARE(button.size(), QSize(120, 40));
    // The images must match pixel for pixel: without a normal picture the button paints like a
    // plain QPushButton. The pressed picture alone does not change that, as the next check shows.
    QCOMPARE(Render(button), Render(plain));
    button.setDown(true);
    plain.setDown(true);
    QCOMPARE(Render(button), Render(plain));
}

void TestImageButton::stateLook_data()
{
    QTest::addColumn<bool>("allPictures");
    QTest::addColumn<State>("state");
    QTest::addColumn<QRgb>("picture");
    QTest::addColumn<QRgb>("text");
    QTest::addColumn<bool>("shifted");

    QTest::newRow("normal") << true << State::Normal << kRed << kBlack << false;
    QTest::newRow("hover") << true << State::Hover << kBlue << kOverText << false;
    QTest::newRow("pressed") << true << State::Pressed << kGreen << kDownText << true;
    QTest::newRow("checked") << true << State::Checked << kGreen << kDownText << true;
    QTest::newRow("disabled") << true << State::Disabled << kYellow << kGrey << false;
    QTest::newRow("disabled wins over checked") << true << State::DisabledChecked << kYellow << kGrey << false;
    QTest::newRow("only normal: hover") << false << State::Hover << kRed << kOverText << false;
    QTest::newRow("only normal: pressed") << false << State::Pressed << kRed << kDownText << true;
    QTest::newRow("only normal: checked") << false << State::Checked << kRed << kDownText << true;
    QTest::newRow("only normal: disabled") << false << State::Disabled << kRed << kGrey << false;
}

void TestImageButton::stateLook()
{
    QFETCH(bool, allPictures);
    QFETCH(State, state);
    QFETCH(QRgb, picture);
    QFETCH(QRgb, text);
    QFETCH(bool, shifted);

    // The reference is the black text of an untouched button. Each row compares its own text
    // colour's bounds against it, so only colour and place may differ.
    const QRect reference = ColourBounds(Render(*MakeButton(allPictures)), kBlack);
    QVERIFY(!reference.isEmpty());

    auto button = MakeButton(allPictures);
    Apply(*button, state);
    const QImage image = Render(*button);

    QCOMPARE(image.size(), kPictureSize);
    // The point (95, 45) lies far from the text at (10, 8), so it shows the picture alone.
    QCOMPARE(image.pixel(kPictureSize.width() - 5, kPictureSize.height() - 5), picture);
    const QRect textBounds = ColourBounds(image, text);
    QCOMPARE(textBounds.size(), reference.size());
    QCOMPARE(textBounds.topLeft(), reference.topLeft() + (shifted ? QPoint(1, 1) : QPoint(0, 0)));
}

void TestImageButton::textFollowsSetTextPos()
{
    auto button = MakeButton(true);
    const QRect before = ColourBounds(Render(*button), kBlack);
    // The text moves from (10, 8) to (30, 20), so every text pixel must move by exactly (20, 12).
    button->SetTextPos(30, 20);
    const QRect after = ColourBounds(Render(*button), kBlack);

    QVERIFY(!before.isEmpty());
    QCOMPARE(after, before.translated(20, 12));
}

void TestImageButton::textUnderImage_data()
{
    QTest::addColumn<bool>("under");
    QTest::newRow("text over the picture") << false;
    QTest::newRow("picture over the text") << true;
}

void TestImageButton::textUnderImage()
{
    QFETCH(bool, under);
    auto button = MakeButton(true);
    button->textUnderImage = under;
    const QImage image = Render(*button);

    // When the text is under the image, the opaque picture is painted over it and no black pixel
    // remains.
    QCOMPARE(ColourBounds(image, kBlack).isEmpty(), under);
    // The point (5, 5) lies above and left of the text, so it is red in both rows.
    QCOMPARE(image.pixel(5, 5), kRed);
}

void TestImageButton::stretch_data()
{
    QTest::addColumn<bool>("stretch");
    QTest::newRow("own size") << false;
    QTest::newRow("stretched") << true;
}

void TestImageButton::stretch()
{
    QFETCH(bool, stretch);
    QImageButton button;
    // The picture is 40 by 20 on a 100 by 50 button, and the button is not resized to it.
    button.SetImages(
        Picture("small.png", kRed, QSize(40, 20)), QString(), QString(), QString(), false, stretch, QString());
    button.resize(100, 50);
    const QImage image = Render(button);

    QCOMPARE(image.pixel(0, 0), kRed);
    QCOMPARE(image.pixel(39, 19), kRed);
    // Just outside the picture's own 40 by 20 area, red appears only when the picture is stretched
    // over the button.
    QCOMPARE(image.pixel(41, 21) == kRed, stretch);
    QCOMPARE(image.pixel(99, 49) == kRed, stretch);
}

void TestImageButton::largerStatePictureIsCut()
{
    // A pressed picture twice the normal size: green where it overlaps the
    // normal picture, magenta beyond.
    QImage big(QSize(80, 40), QImage::Format_ARGB32);
    big.fill(kMagenta);
    // The temporary QPainter ends its painting at the end of the statement, before the image is
    // saved.
    QPainter(&big).fillRect(QRect(0, 0, 40, 20), QColor::fromRgba(kGreen));
    const QString bigPath = dir_.filePath("bigdown.png");
    QVERIFY(big.save(bigPath));

    QImageButton button;
    // The normal picture is 40 by 20 and the pressed one 80 by 40. The button is 80 by 40, so it
    // is the picture size, not the button size, that cuts the pressed picture.
    button.SetImages(Picture("small.png", kRed, QSize(40, 20)), bigPath, QString(), QString(), false, false, QString());
    button.resize(80, 40);
    button.setDown(true);
    const QImage image = Render(button);

    QCOMPARE(image.pixel(0, 0), kGreen);
    QCOMPARE(image.pixel(39, 19), kGreen);
    // No magenta pixel means nothing of the pressed picture beyond the normal picture's 40 by 20
    // area is drawn.
    QVERIFY(ColourBounds(image, kMagenta).isEmpty());
}

void TestImageButton::emptyPathsKeepEarlierPictures()
{
    auto button = MakeButton(true);
    // Only the normal and pressed paths are given. The empty hover and disabled paths must leave
    // the blue and yellow pictures from MakeButton in place.
    button->SetImages(
        Picture("normal2.png", kCyan), Picture("down2.png", kMagenta), QString(), QString(), false, false, QString());

    QCOMPARE(Render(*button).pixel(90, 45), kCyan);
    Hover(*button);
    QCOMPARE(Render(*button).pixel(90, 45), kBlue);
    // Leaving first, so the hover look cannot decide what the pressed render shows.
    Unhover(*button);
    button->setDown(true);
    QCOMPARE(Render(*button).pixel(90, 45), kMagenta);
    // Releasing first, so the disabled render is not also pressed.
    button->setDown(false);
    button->setEnabled(false);
    QCOMPARE(Render(*button).pixel(90, 45), kYellow);
}

void TestImageButton::resizeToImage_data()
{
    QTest::addColumn<bool>("resize");
    QTest::addColumn<QString>("normal");
    QTest::addColumn<QSize>("expected");
    // A missing normal picture leaves the size untouched even when resizing is asked for.
    QTest::newRow("resized") << true << "normal.png" << kPictureSize;
    QTest::newRow("kept") << false << "normal.png" << QSize(30, 30);
    QTest::newRow("missing picture, kept") << true << "missing.png" << QSize(30, 30);
}

void TestImageButton::resizeToImage()
{
    QFETCH(bool, resize);
    QFETCH(QString, normal);
    QFETCH(QSize, expected);
    // Written on every row; the "missing" row asks for another name, so this file is not what it
    // loads.
    Picture("normal.png", kRed);
    QImageButton button;
    button.resize(30, 30);

    // SetImages returns true in all three rows, including the one with no picture.
    QVERIFY(button.SetImages(dir_.filePath(normal), QString(), QString(), QString(), resize, false, QString()));
    QCOMPARE(button.size(), expected);
}

void TestImageButton::mask()
{
    // Black is kept, white cut away: the left half stays.
    QImage maskImage(kPictureSize, QImage::Format_RGB32);
    maskImage.fill(Qt::white);
    QPainter(&maskImage).fillRect(QRect(0, 0, 50, 50), Qt::black);
    const QString maskPath = dir_.filePath("mask.png");
    QVERIFY(maskImage.save(maskPath));

    QImageButton button;
    QVERIFY(button.SetImages(Picture("normal.png", kRed), QString(), QString(), QString(), true, false, maskPath));
    // (10, 25) lies in the black left half, which is kept; (90, 25) lies in the white right half,
    // which is cut away.
    QVERIFY(button.mask().contains(QPoint(10, 25)));
    QVERIFY(!button.mask().contains(QPoint(90, 25)));

    QImageButton unmasked;
    QVERIFY(unmasked.SetImages(
        Picture("normal.png", kRed), QString(), QString(), QString(), true, false, dir_.filePath("missing-mask.png")));
    // A mask file that cannot be read leaves the button unmasked without making SetImages fail.
    QVERIFY(unmasked.mask().isEmpty());
}

void TestImageButton::hoverFollowsMouseAndClickClearsIt()
{
    auto button = MakeButton(true);
    button->userData = 7;
    // The spy records every dataclicked emission with its argument.
    QSignalSpy clicked(button.get(), &QImageButton::dataclicked);

    Hover(*button);
    QVERIFY(button->hover);
    QCOMPARE(Render(*button).pixel(90, 45), kBlue);
    Unhover(*button);
    QVERIFY(!button->hover);
    QCOMPARE(Render(*button).pixel(90, 45), kRed);

    Hover(*button);
    // The click lands in the middle of the 100 by 50 button while it is hovered.
    QTest::mouseClick(button.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 25));
    // Normal look after the click although the mouse never left.
    QVERIFY(!button->hover);
    QCOMPARE(Render(*button).pixel(90, 45), kRed);
    QCOMPARE(clicked.size(), 1);
    // The first argument of the first emission must be the userData set above, carried as a
    // quint32.
    QCOMPARE(clicked.at(0).at(0).value<quint32>(), quint32(7));
}

QTEST_MAIN(TestImageButton)
#include "test_imagebutton.moc"
