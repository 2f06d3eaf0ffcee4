// Lays the weighing form's sections and cards out at 1920 x 1080 in the weighing page's order, validates
// every field once and writes a PNG, so a reviewer can check spacing, colours and messages by eye.
//
//   korvel_form_gallery --output gallery.png   write the picture and quit
//   korvel_form_gallery                        keep the window open (idle measurements)
//   --untouched   leave every field empty      --busy   show the confirm button's spinner
//   --full        picture the whole scrolled list instead of the window
#include "components/info/driver_info.h"
#include "components/info/receipt_info.h"
#include "components/info/vehicle_info.h"
#include "components/scale_item/camera_card.h"
#include "components/scale_item/container_card.h"
#include "components/scale_item/trailer_card.h"
#include "components/ui/button.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_text_field.h"
#include "components/ui/rounded_box.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_state.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {

constexpr QSize kWindowSize{1920, 1080};
constexpr int kSideBarWidth = 72;
constexpr int kGap = 20;
constexpr int kPanelWidth = 1180;
constexpr int kPanelRadius = 10;
constexpr int kPanelPadding = 20;

void applyTerminalLook() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(QApplication::style()->standardPalette());
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(14);
    QApplication::setFont(font);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

QWidget* centredRow(const QList<QWidget*>& items, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    layout->addStretch();
    for (QWidget* item : items)
        layout->addWidget(item, 0, Qt::AlignTop);
    layout->addStretch();
    return row;
}

RoundedBox* panel(QLayout* content, QWidget* parent) {
    auto* box = new RoundedBox(AppColors::gray101, kPanelRadius, parent);
    // The list is wider than the panel in this window, so the panel has its full width.
    box->setFixedWidth(kPanelWidth);
    content->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    box->setLayout(content);
    return box;
}

// The weight panel's place in the middle row; the gallery's own stand-in, so the row has its real shape.
QWidget* weightPanel(bool busy, QWidget* parent) {
    auto* box = new RoundedBox(AppColors::colorYellow, kPanelRadius, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    layout->setSpacing(kGap);
    QColor translucent = AppColors::white;
    translucent.setAlphaF(0.4f);
    auto* weightBox = new RoundedBox(translucent, kPanelRadius, box);
    auto* weightLayout = new QVBoxLayout(weightBox);
    weightLayout->addWidget(makeStyledLabel(QStringLiteral("000000"), 56, QFont::Medium, AppColors::black, weightBox),
                            0, Qt::AlignCenter);
    layout->addWidget(weightBox);
    layout->addWidget(new Button(
        {.label = QStringLiteral("Баталгаажуулах"), .color = AppColors::white, .onPressed = [] {}, .isLoading = busy},
        box));
    layout->addStretch();
    return box;
}

void fillSample(QWidget* page) {
    const auto type = [page](const QString& key, const QString& text) {
        if (auto* field = page->findChild<FormTextField*>(key))
            field->input()->setText(text);
    };
    // A mix of valid and wrong values, so both looks show after validation.
    type(QStringLiteral("receiptNo"), QStringLiteral("R-2024-0017"));
    type(QStringLiteral("contractNo"), QStringLiteral("CN-88"));
    type(QStringLiteral("supplierName"), QStringLiteral("   "));
    type(QStringLiteral("vehiclePlateNo"), QStringLiteral("1234УБА"));
    type(QStringLiteral("fullWeight"), QStringLiteral("35000"));
    type(QStringLiteral("unladedWeight"), QStringLiteral("12,5"));
    type(QStringLiteral("driverRegisterNo"), QStringLiteral("УБ99112233"));
    type(QStringLiteral("driverName"), QStringLiteral("Bat Erdene"));
    type(QStringLiteral("driverPdlNumber"), QStringLiteral("12345"));
    type(QStringLiteral("containerNumber_0_4"), QStringLiteral("ABCD"));
    type(QStringLiteral("containerNumber_0_7"), QStringLiteral("1234567"));
    type(QStringLiteral("containerNumber_1_4"), QStringLiteral("ABC"));
    type(QStringLiteral("trailerPlateNumber_0"), QStringLiteral("12АБВГ"));
    type(QStringLiteral("trailerPlateNumber_1"), QStringLiteral("12АБВГД"));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Write the picture and quit."),
                                    QStringLiteral("png"));
    const QCommandLineOption untouched(QStringLiteral("untouched"), QStringLiteral("Leave every field empty."));
    const QCommandLineOption busy(QStringLiteral("busy"), QStringLiteral("Show the confirm button's spinner."));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Picture the whole scrolled list instead of the window."));
    parser.addOptions({output, untouched, busy, full});
    parser.process(application);
    applyTerminalLook();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Weighing form gallery"));
    window.setFixedSize(kWindowSize);
    auto* windowLayout = new QHBoxLayout(&window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    auto* sideBar = new RoundedBox(AppColors::primary, 0, &window);
    sideBar->setFixedWidth(kSideBarWidth);
    windowLayout->addWidget(sideBar);

    auto* scroll = new QScrollArea(&window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    windowLayout->addWidget(scroll, 1);

    auto* page = new QWidget;
    FormState form(page);
    auto* list = new QVBoxLayout(page);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(kGap);

    // 1. The camera strip: 0.14 of the window's width high, scrolling sideways.
    auto* strip = new QScrollArea(page);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar would take its height from the cards; the strip still scrolls by wheel and drag.
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setFixedHeight(CameraCard::sizeFor(kWindowSize.width()).height());
    auto* cameras = new QWidget;
    auto* cameraRow = new QHBoxLayout(cameras);
    cameraRow->setContentsMargins(0, 0, 0, 0);
    cameraRow->setSpacing(kGap);
    // Without an address a card has no player, so its priority is never used.
    for (int i = 0; i < 4; ++i)
        cameraRow->addWidget(new CameraCard(0, {}, QThread::IdlePriority, cameras));
    strip->setWidget(cameras);
    list->addWidget(strip);

    // 2-3. Container and trailer rows.
    const QColor tags[] = {AppColors::colorBlue, AppColors::colorRed, AppColors::colorGreen, AppColors::colorYellow};
    QList<QWidget*> containers;
    for (int i = 0; i < 4; ++i)
        containers.append(new ContainerCard(form, i, tags[i], page));
    list->addWidget(centredRow(containers, page));
    list->addWidget(centredRow({new TrailerCard(form, 0, page), new TrailerCard(form, 1, page)}, page));

    // 4. Vehicle, weight and driver side by side in equal widths.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(kGap);
    middle->addWidget(new VehicleInfo(form, page), 1, Qt::AlignTop);
    middle->addWidget(weightPanel(parser.isSet(busy), page), 1, Qt::AlignTop);
    middle->addWidget(new DriverInfo(form, page), 1, Qt::AlignTop);
    list->addWidget(panel(middle, page), 0, Qt::AlignHCenter);

    // 5. The receipt panel.
    auto* receipt = new QVBoxLayout;
    receipt->addWidget(new ReceiptInfo(form, page));
    list->addWidget(panel(receipt, page), 0, Qt::AlignHCenter);
    list->addStretch();
    scroll->setWidget(page);

    if (!parser.isSet(untouched)) {
        fillSample(page);
        if (auto* date = page->findChild<FormDateField*>(QStringLiteral("receiptDate"))) {
            date->input()->setText(QStringLiteral("2024-02-29"));
            form.setValue(QStringLiteral("receiptDate"), QStringLiteral("2024-02-29"));
        }
    }
    form.saveAndValidate();

    window.show();
    if (!parser.isSet(output))
        return application.exec();

    int status = 0;
    // A moment of animation first, so the spinners show an arc rather than their starting dot.
    constexpr int kSettleMilliseconds = 600;
    QTimer::singleShot(kSettleMilliseconds, &window, [&] {
        // Each settled layout may ask its parent to lay out again; let the requests run up to the window.
        for (int pass = 0; pass < 16; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPixmap picture = parser.isSet(full) ? page->grab() : window.grab();
        if (!picture.save(parser.value(output), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(output)));
            status = 1;
        }
        application.quit();
    });
    application.exec();
    return status;
}
