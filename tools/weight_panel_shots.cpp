// Pictures the weight panel in each state of the live weight, as the weighing page shows it: live and
// stable, live and moving, negative with the indicator's point, faulty (frames fail their check), stale (the
// indicator fell silent) and lost (the line is gone); and with the indicator's own marks: over its range, and a
// net weight (a tare taken on the indicator), not zeroed since power-up, the expanded display, and a fault the
// indicator reports instead of a weight.
//
//   build/korvel_weight_panel_shots --output docs/screenshots
//
// writes weight_panel_live_stable.png, weight_panel_live_moving.png, weight_panel_negative.png,
// weight_panel_faulty.png, weight_panel_stale.png, weight_panel_lost.png, weight_panel_over_range.png,
// weight_panel_net.png, weight_panel_not_zeroed.png, weight_panel_expanded.png and weight_panel_indicator_fault.png
// there.
#include "components/info/scale_info.h"
#include "components/ui/rounded_box.h"
#include "constants/colors.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// The panel's share of the weighing page's middle row at 1920 x 1080.
constexpr QSize kPanelSize{380, 300};

struct Shot {
    const char* file;
    QString weight;
    WeightState state;
    bool stable;
    WeightVerdict::Mark mark = WeightVerdict::Mark::none;
    bool net = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pictures the weight panel in each state."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("output"), QStringLiteral("The folder for the pictures."), QStringLiteral("DIR"),
                      QStringLiteral(".")});
    parser.process(application);

    // The root view's font.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(14);
    QApplication::setFont(font);

    const QDir folder(parser.value(QStringLiteral("output")));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "korvel_weight_panel_shots: cannot make %s\n", qPrintable(folder.path()));
        return 1;
    }
    const Shot shots[] = {
        {"weight_panel_live_stable.png", QStringLiteral("045320"), WeightState::live, true},
        {"weight_panel_live_moving.png", QStringLiteral("031460"), WeightState::live, false},
        {"weight_panel_negative.png", QStringLiteral("-000.020"), WeightState::live, true},
        {"weight_panel_faulty.png", QStringLiteral("045320"), WeightState::faulty, false},
        {"weight_panel_stale.png", QStringLiteral("045320"), WeightState::stale, false},
        {"weight_panel_lost.png", QStringLiteral("045320"), WeightState::lost, false},
        {"weight_panel_over_range.png", QStringLiteral("099999"), WeightState::live, false,
         WeightVerdict::Mark::outOfRange},
        {"weight_panel_net.png", QStringLiteral("030120"), WeightState::live, true, WeightVerdict::Mark::none, true},
        {"weight_panel_not_zeroed.png", QStringLiteral("000180"), WeightState::live, true,
         WeightVerdict::Mark::notZeroed},
        {"weight_panel_expanded.png", QStringLiteral("35000.0"), WeightState::live, true,
         WeightVerdict::Mark::expanded},
        {"weight_panel_indicator_fault.png", ScaleInfo::noWeightShown, WeightState::live, false,
         WeightVerdict::Mark::noWeight},
    };
    for (const Shot& shot : shots) {
        // The panel stands on the page's grey middle panel.
        RoundedBox ground(AppColors::gray101, 0);
        auto* layout = new QVBoxLayout(&ground);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* panel =
            new ScaleInfo({.weightText = shot.weight, .weightState = shot.state, .isStable = shot.stable}, &ground);
        panel->setReadingMarks(shot.mark, shot.net);
        layout->addWidget(panel);
        ground.resize(kPanelSize);
        ground.show();
        if (!QTest::qWaitForWindowExposed(&ground))
            return 1;
        const QString path = folder.filePath(QString::fromLatin1(shot.file));
        if (!ground.grab().save(path)) {
            std::fprintf(stderr, "korvel_weight_panel_shots: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::fprintf(stderr, "korvel_weight_panel_shots: wrote %s\n", qPrintable(path));
    }
    return 0;
}
