/*
 * Builds the settings panel and stores choices as they are made; the save button itself writes
 * nothing and just pushes a new route. The constructor fills the selectors from the saved
 * settings, lays out the scrolling choices above a fixed foot and then connects the handlers,
 * while the saved serial port is read asynchronously after the first frame. Finding the line
 * borrows the port from the indicator connection, runs a detector on it and gives it back at the
 * end or when the drawer is destroyed. What was found is saved only after the operator accepts it.
 * The saving handlers log exceptions instead of passing them on.
 */
#include "components/drawer/settings_drawer.h"

#include "app/app_context.h"
#include "app/route_stack.h"
#include "components/ui/button.h"
#include "components/ui/rounded_box.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "indicator/indicator_connection.h"
#include "indicator/indicator_decoder.h"
#include "indicator/indicator_settings.h"
#include "indicator/line_detector.h"
#include "indicator/serial_port_list.h"
#include "lane/lane_controller.h"
#include "lane/lane_settings.h"
#include "localdb/journal.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/software_identity.h"
#include "printing/ticket_printer.h"
#include "provider/user_provider.h"
#include "widgets/dropdown_field.h"
#include "widgets/first_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <array>

namespace {

const QString kDisconnected = QStringLiteral("Холболт салсан");
// Not a name of the route table, so it opens a splash page, which leads on to a new main page.
const QString kSaveRoute = QStringLiteral("ScalePage");
// Gaps in pixels: kTitleGap separates a title from its field, kSectionGap one group from the next,
// and kLineGap neighbours within a group, both across and down.
constexpr int kTitleGap = 10;
constexpr int kSectionGap = 20;
// The order in which the selector lists them. The first one is also what the selector shows when
// the saved protocol is not in this list.
constexpr std::array kDrawerProtocols{IndicatorProtocol::frame, IndicatorProtocol::statusBytes, IndicatorProtocol::text,
                                      IndicatorProtocol::poll};
constexpr int kLineGap = 10;

// Gives the selector the same look as those built in the constructor. It has no parent yet; the
// layout it is added to passes it to the panel's content widget.
DropdownField* makeSelector(const QString& hint, const char* name) {
    auto* selector =
        new DropdownField(hint, kDisconnected,
                          DropdownField::Look{AppColors::white, AppColors::black, SettingsDrawer::entryPixelSize, 0});
    selector->setObjectName(QString::fromLatin1(name));
    return selector;
}

// What the check-bytes selector offers, in the operator's words.
const std::array<std::pair<CheckBytes, const char*>, 3> kCheckBytesChoices{{
    {CheckBytes::detect, "Автоматаар тодорхойлох"},
    {CheckBytes::yes, "Тийм"},
    {CheckBytes::no, "Үгүй"},
}};

// The labels are for the screen only. What is stored is the name LineSettings gives the value, so
// a label can be reworded without touching saved settings.
const std::array<std::pair<LineParity, const char*>, 3> kParityChoices{{
    {LineParity::none, "Байхгүй"},
    {LineParity::even, "Тэгш"},
    {LineParity::odd, "Сондгой"},
}};

// Selects the entry whose value is `value`, the first one when none has it.
void selectValue(DropdownField* selector, const QVariant& value) {
    // findData() gives -1 for a value that is not listed, which becomes 0 here. Setting the index
    // from code does not emit activated, so the saving handlers do not run.
    selector->setCurrentIndex(std::max(0, static_cast<int>(selector->findData(value))));
}

} // namespace

// The member widgets are made without a parent and become the drawer's descendants through the
// layouts below. The button callbacks capture this, which holds because the buttons are destroyed
// with the drawer.
SettingsDrawer::SettingsDrawer(AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_portSelector(new DropdownField(QStringLiteral("COM Сонгох"), kDisconnected,
                                       DropdownField::Look{AppColors::white, AppColors::black, entryPixelSize, 0}))
    , m_printerSelector(new DropdownField(
          QStringLiteral("Printer Сонгох"), kDisconnected,
          DropdownField::Look{AppColors::white, AppColors::black, entryPixelSize, printerEntryIndent}))
    , m_protocolSelector(new DropdownField(QStringLiteral("Жингийн протокол"), kDisconnected,
                                           DropdownField::Look{AppColors::white, AppColors::black, entryPixelSize, 0}))
    , m_checkBytesSelector(makeSelector(QStringLiteral("Шалгах байт"), "checkBytesSelector"))
    , m_baudSelector(makeSelector(QStringLiteral("Хурд"), "baudSelector"))
    , m_dataBitsSelector(makeSelector(QStringLiteral("Бит"), "dataBitsSelector"))
    , m_paritySelector(makeSelector(QStringLiteral("Паритет"), "paritySelector"))
    , m_stopBitsSelector(makeSelector(QStringLiteral("Стоп бит"), "stopBitsSelector"))
    , m_saveButton(new Button(Button::Params{.label = QStringLiteral("Хадгалах"),
                                             .color = AppColors::white,
                                             .onPressed = [this] { _save(); },
                                             .isLoading = false}))
    , m_laneModbus(new QLineEdit)
    , m_laneUnit(new QLineEdit)
    , m_laneError(new QLabel)
    , m_findLineButton(new Button(Button::Params{.label = findLineCaption,
                                                 .color = AppColors::white,
                                                 .onPressed = [this] { _findLine(); },
                                                 .isLoading = false}))
    , m_lineStatus(new QLabel)
    , m_foundLineAnswers(new QWidget)
    , m_takeFoundLine(new Button(Button::Params{.label = QStringLiteral("Энэ тохиргоог хадгалах"),
                                                .color = AppColors::white,
                                                .onPressed = [this] { _takeFoundLine(); }}))
    , m_dropFoundLine(new Button(Button::Params{.label = QStringLiteral("Болих"),
                                                .color = AppColors::white,
                                                .onPressed =
                                                    [this] {
                                                        // Declining just forgets the result. Nothing has
                                                        // been saved at this point, and the port was already
                                                        // given back when the detection ended.
                                                        m_foundLine.reset();
                                                        m_foundLineAnswers->hide();
                                                        m_lineStatus->setText(lineKeptText);
                                                    }}))
    , m_journalStatus(new QLabel)
    , m_softwareIdentity(new QLabel) {
    setObjectName(QStringLiteral("settingsDrawer"));
    m_portSelector->setObjectName(QStringLiteral("portSelector"));
    m_printerSelector->setObjectName(QStringLiteral("printerSelector"));
    m_protocolSelector->setObjectName(QStringLiteral("protocolSelector"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));

    auto* panel = new RoundedBox(AppColors::gray101, panelRadius, this);
    panel->setObjectName(QStringLiteral("settingsPanel"));
    auto* portTitle =
        makeStyledLabel(QStringLiteral("Пүү сонгох"), titlePixelSize, QFont::Medium, AppColors::black, panel);
    portTitle->setObjectName(QStringLiteral("portTitle"));
    auto* printerTitle = makeStyledLabel(QStringLiteral("Хэвлэх төхөөрөмж сонгох"), titlePixelSize, QFont::Medium,
                                         AppColors::black, panel);
    printerTitle->setObjectName(QStringLiteral("printerTitle"));
    auto* protocolTitle =
        makeStyledLabel(QStringLiteral("Жингийн протокол"), titlePixelSize, QFont::Medium, AppColors::black, panel);
    protocolTitle->setObjectName(QStringLiteral("protocolTitle"));

    auto* checkBytesTitle =
        makeStyledLabel(QStringLiteral("Шалгах байт илгээдэг"), titlePixelSize, QFont::Medium, AppColors::black, panel);
    checkBytesTitle->setObjectName(QStringLiteral("checkBytesTitle"));

    // These three put the saved settings into the selectors before the handlers further down are
    // connected.
    _fillPrinters();
    _fillProtocols();
    _fillLine();

    // The line's four values side by side under the port, each with its caption above it.
    auto* lineRow = new QHBoxLayout;
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(kLineGap);
    // The captions are UTF-8 literals, hence fromUtf8() below; the order here is the order from
    // left to right.
    const std::pair<const char*, DropdownField*> lineFields[] = {{"Хурд (бод)", m_baudSelector},
                                                                 {"Өгөгдлийн бит", m_dataBitsSelector},
                                                                 {"Паритет", m_paritySelector},
                                                                 {"Стоп бит", m_stopBitsSelector}};
    for (const auto& [caption, selector] : lineFields) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(makeStyledLabel(QString::fromUtf8(caption), captionPixelSize, QFont::Normal,
                                          ToolkitColors::grey700, panel));
        // The four share the row, whatever their entries would like.
        selector->setMinimumWidth(0);
        selector->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(selector);
        // Parity gets 3 of the 9 stretch parts and the others 2 each: a row 480 wide has 450 left
        // after its three gaps, so 150 for parity and 100 for each of the rest, as far as the
        // captions allow.
        lineRow->addLayout(column, selector == m_paritySelector ? 3 : 2);
    }
    // The protocol and whether its line sends check bytes, side by side.
    auto* protocolRow = new QHBoxLayout;
    protocolRow->setContentsMargins(0, 0, 0, 0);
    protocolRow->setSpacing(kLineGap);
    const std::pair<QLabel*, DropdownField*> protocolFields[] = {{protocolTitle, m_protocolSelector},
                                                                 {checkBytesTitle, m_checkBytesSelector}};
    for (const auto& [title, selector] : protocolFields) {
        auto* column = new QVBoxLayout;
        column->setSpacing(kTitleGap);
        column->addWidget(title, 0, Qt::AlignLeft);
        // As in the row above, the entries' own widths are ignored, so that the equal stretch can
        // give both columns the same width.
        selector->setMinimumWidth(0);
        selector->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(selector);
        protocolRow->addLayout(column, 1);
    }

    auto* outerPanelLayout = new QVBoxLayout(panel);
    outerPanelLayout->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    outerPanelLayout->setSpacing(0);
    // The choices scroll where the window is too low for them all (1366 x 768); what identifies the software
    // and "Хадгалах" stay at the panel's foot.
    auto* choices = new QScrollArea(panel);
    choices->setObjectName(QStringLiteral("settingsChoices"));
    choices->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long labels wrap. Without this they could run
    // past the edge, where no horizontal scroll bar would reach them.
    choices->setWidgetResizable(true);
    choices->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* choicesContent = new QWidget;
    choicesContent->setObjectName(QStringLiteral("settingsChoicesContent"));
    // The viewport and the content both paint a background of their own, so both need the panel's
    // grey; otherwise the scrolled part would stand out in the default window colour.
    for (QWidget* ground : {static_cast<QWidget*>(choices->viewport()), choicesContent}) {
        QPalette palette = ground->palette();
        palette.setColor(QPalette::Window, AppColors::gray101);
        ground->setPalette(palette);
        ground->setAutoFillBackground(true);
    }
    auto* panelLayout = new QVBoxLayout(choicesContent);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(portTitle, 0, Qt::AlignLeft);
    panelLayout->addSpacing(kTitleGap);
    panelLayout->addWidget(m_portSelector);
    panelLayout->addSpacing(kLineGap);
    panelLayout->addLayout(lineRow);
    panelLayout->addSpacing(kSectionGap);
    panelLayout->addLayout(protocolRow);
    panelLayout->addSpacing(kSectionGap);
    // Finding the line: the button, what it is doing or found, and the installer's answer to a find.
    m_findLineButton->setObjectName(QStringLiteral("findLineButton"));
    m_lineStatus->setObjectName(QStringLiteral("lineDetectionStatus"));
    m_lineStatus->setWordWrap(true);
    // The status carries text from the detector and the port settings; as plain text, a character
    // such as < is not read as markup.
    m_lineStatus->setTextFormat(Qt::PlainText);
    applyTextStyle(m_lineStatus, captionPixelSize + 2, QFont::Normal, AppColors::black);
    m_lineStatus->hide();
    m_takeFoundLine->setObjectName(QStringLiteral("takeFoundLineButton"));
    m_dropFoundLine->setObjectName(QStringLiteral("dropFoundLineButton"));
    auto* answers = new QHBoxLayout(m_foundLineAnswers);
    answers->setContentsMargins(0, 0, 0, 0);
    answers->setSpacing(kLineGap);
    answers->addWidget(m_takeFoundLine, 2);
    answers->addWidget(m_dropFoundLine, 1);
    // The two answers are on screen only while m_foundLine holds a result: finding shows them, and
    // accepting, declining or starting a new search hides them.
    m_foundLineAnswers->hide();
    panelLayout->addWidget(m_findLineButton);
    panelLayout->addSpacing(kLineGap);
    panelLayout->addWidget(m_lineStatus);
    panelLayout->addSpacing(kLineGap);
    panelLayout->addWidget(m_foundLineAnswers);
    panelLayout->addSpacing(kSectionGap);
    panelLayout->addWidget(printerTitle, 0, Qt::AlignLeft);
    panelLayout->addSpacing(kTitleGap);
    panelLayout->addWidget(m_printerSelector);

    // The lane's I/O module: its link and unit id, saved when the field is left and taken by the lane at once.
    panelLayout->addSpacing(kSectionGap);
    auto* laneTitle = makeStyledLabel(QStringLiteral("Зам"), titlePixelSize, QFont::Medium, AppColors::black, panel);
    laneTitle->setObjectName(QStringLiteral("laneTitle"));
    panelLayout->addWidget(laneTitle, 0, Qt::AlignLeft);
    panelLayout->addSpacing(kTitleGap);
    m_laneModbus->setObjectName(QStringLiteral("laneModbus"));
    m_laneModbus->setPlaceholderText(QStringLiteral("tcp://192.168.1.50:502 · rtu:COM5:9600:8N1"));
    m_laneModbus->setAccessibleName(QStringLiteral("Зам: Modbus"));
    // The saved text is shown as it is, even if the check in _saveLane() would refuse it. When
    // nothing is saved the field is empty and the placeholder shows the two accepted forms.
    m_laneModbus->setText(
        m_context.preferences.value(QString::fromLatin1(PreferenceKey::laneModbus)).value_or(QString()));
    m_laneUnit->setObjectName(QStringLiteral("laneUnitId"));
    // With no saved unit id the field stays empty, and the placeholder shows the default.
    m_laneUnit->setPlaceholderText(QString::number(LaneSettings::defaultUnitId));
    m_laneUnit->setAccessibleName(QStringLiteral("Зам: unit id"));
    m_laneUnit->setText(
        m_context.preferences.value(QString::fromLatin1(PreferenceKey::laneUnitId)).value_or(QString()));
    auto* laneRow = new QHBoxLayout;
    laneRow->setSpacing(kLineGap);
    laneRow->addWidget(m_laneModbus, 4);
    laneRow->addWidget(m_laneUnit, 1);
    panelLayout->addLayout(laneRow);
    m_laneError->setObjectName(QStringLiteral("laneError"));
    m_laneError->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(ToolkitColors::error.name()));
    m_laneError->hide();
    panelLayout->addWidget(m_laneError);
    // editingFinished comes on Enter as well as on leaving the field, so one edit can call
    // _saveLane() twice; the second call finds nothing changed and returns.
    for (QLineEdit* field : {m_laneModbus, m_laneUnit})
        connect(field, &QLineEdit::editingFinished, this, &SettingsDrawer::_saveLane);
    {
        // The administrator's setting (the installer's SERVER_URL, or --server): shown, not editable here.
        auto* serverLabel = makeStyledLabel(QStringLiteral("Сервер: ") + m_context.serverAddress, logPathPixelSize,
                                            QFont::Normal, ToolkitColors::grey700, panel);
        serverLabel->setObjectName(QStringLiteral("serverAddress"));
        serverLabel->setWordWrap(true);
        serverLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        panelLayout->addSpacing(kSectionGap);
        panelLayout->addWidget(serverLabel);
    }
    if (const QString logPath = logFilePath(); !logPath.isEmpty()) {
        // Where to look when something went wrong; a path may break after any of its separators.
        QString shown = logPath;
        // A zero-width space after each separator lets the label wrap there: "/var/log" gets two
        // such places. The text inserted by the first replacement has no backslash, so the second
        // does not touch it.
        shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"))
            .replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
        auto* logLabel = makeStyledLabel(QStringLiteral("Лог файл: ") + shown, logPathPixelSize, QFont::Normal,
                                         ToolkitColors::grey700, panel);
        logLabel->setObjectName(QStringLiteral("logFilePath"));
        logLabel->setWordWrap(true);
        // The tooltip has the path without the inserted characters.
        logLabel->setToolTip(logPath);
        panelLayout->addSpacing(kTitleGap);
        panelLayout->addWidget(logLabel);
    }
    // Takes up the spare height of a tall window, so that the groups stay together at the top.
    panelLayout->addStretch(1);
    // The content already has its layout here, as QScrollArea needs in order to show it. The area
    // owns the content from now on.
    choices->setWidget(choicesContent);
    outerPanelLayout->addWidget(choices, 1);
    outerPanelLayout->addSpacing(kTitleGap);
    m_journalStatus->setObjectName(QStringLiteral("journalStatus"));
    m_journalStatus->setWordWrap(true);
    // Stays hidden until there is the result of a journal check to show.
    m_journalStatus->hide();
    m_softwareIdentity->setObjectName(QStringLiteral("softwareIdentity"));
    m_softwareIdentity->setWordWrap(true);
    m_softwareIdentity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* small : {m_journalStatus, m_softwareIdentity}) {
        QFont font = small->font();
        font.setPixelSize(logPathPixelSize);
        small->setFont(font);
    }
    m_softwareIdentity->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(ToolkitColors::grey700.name()));
    outerPanelLayout->addWidget(m_journalStatus);
    outerPanelLayout->addSpacing(kTitleGap);
    outerPanelLayout->addWidget(m_softwareIdentity);
    outerPanelLayout->addSpacing(kSectionGap);
    outerPanelLayout->addWidget(m_saveButton);

    // The drawer fills the window's height; the panel keeps 30 from every edge, so it is the window's
    // height less 60.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    layout->addWidget(panel);

    // QComboBox emits activated only for a choice by the user, including the entry that is already
    // current. Filling or selecting from code therefore saves nothing.
    connect(m_portSelector, &QComboBox::activated, this, &SettingsDrawer::_onPortActivated);
    connect(m_printerSelector, &QComboBox::activated, this, [this](int index) {
        // Saved at once, as the port is; the first entry, "Printer", means no tickets.
        const QString choice = m_printerSelector->itemData(index).toString();
        try {
            // The first entry's data is an empty string, which is turned into "no printer" here.
            m_context.tickets.choosePrinter(choice.isEmpty() ? std::nullopt : std::optional<QString>(choice));
        } catch (const std::exception& error) {
            logLine(QStringLiteral("The printer choice was not saved: ") + QString::fromUtf8(error.what()));
        }
        // This also lists the serial ports anew, so one plugged in since the last redraw appears.
        _redraw();
    });

    // Each is saved at once; the weighing page that "Хадгалах" opens reads them with the other indicator settings.
    const std::pair<DropdownField*, const char*> indicatorChoices[] = {
        {m_protocolSelector, PreferenceKey::indicatorProtocol},
        {m_checkBytesSelector, PreferenceKey::indicatorCheckBytes},
        {m_baudSelector, PreferenceKey::indicatorBaudRate},
        {m_dataBitsSelector, PreferenceKey::indicatorDataBits},
        {m_paritySelector, PreferenceKey::indicatorParity},
        {m_stopBitsSelector, PreferenceKey::indicatorStopBits}};
    // The selector and the key are copied into the handler, because the array they come from is
    // gone once the constructor returns.
    for (const auto& [selector, key] : indicatorChoices) {
        connect(selector, &QComboBox::activated, this, [this, selector = selector, key = key](int index) {
            _saveIndicatorPreference(key, selector->itemData(index).toString());
        });
    }

    // The journal may have been checked before this drawer existed, so the last result is shown
    // now; later ones arrive through the signal.
    if (const std::optional<JournalCheck>& check = m_context.journal.lastCheck())
        _showJournalCheck(*check);
    connect(&m_context.journal, &Journal::verified, this, &SettingsDrawer::_showJournalCheck);
    // Connected before the hash is requested, so that an answer given during the request is not
    // missed. Until it comes, _showIdentity() shows an ellipsis in its place.
    connect(&m_context.identity, &SoftwareIdentity::sha256Read, this, &SettingsDrawer::_showIdentity);
    _showIdentity();
    m_context.identity.requestSha256();

    _redraw();
    // The redraw above runs before the saved port has been read; _readSavedPort() redraws once
    // more when it has the answer.
    runAfterFirstFrame(this, [this] { _readSavedPort(); });
}

// Checks both fields together and saves neither when one is wrong. An empty field is valid and
// removes its preference.
void SettingsDrawer::_saveLane() {
    const QString link = m_laneModbus->text().trimmed();
    const QString unit = m_laneUnit->text().trimmed();
    bool unitOk = unit.isEmpty();
    if (!unitOk) {
        // toInt() clears unitOk for text such as "1a". A number must then also lie between 1 and
        // the largest TCP unit id, so "0" is refused as well.
        const int value = unit.toInt(&unitOk);
        unitOk = unitOk && value >= 1 && value <= LaneSettings::largestTcpUnitId;
    }
    if ((!link.isEmpty() && !LaneLink::parse(link)) || !unitOk) {
        m_laneError->setText(QStringLiteral("Алдаа! tcp://HOST:PORT эсвэл rtu:PORT:BAUD:8N1"));
        m_laneError->show();
        return;
    }
    m_laneError->hide();
    try {
        const auto save = [this](const char* key, const QString& value) {
            if (value.isEmpty())
                m_context.preferences.remove(QString::fromLatin1(key));
            else
                m_context.preferences.setValue(QString::fromLatin1(key), value);
        };
        // A missing preference counts as empty text. Leaving a field without changing it thus
        // neither writes the file nor configures the lane again.
        const std::optional<QString> before =
            m_context.preferences.value(QString::fromLatin1(PreferenceKey::laneModbus));
        const std::optional<QString> unitBefore =
            m_context.preferences.value(QString::fromLatin1(PreferenceKey::laneUnitId));
        if (before.value_or(QString()) == link && unitBefore.value_or(QString()) == unit)
            return;
        save(PreferenceKey::laneModbus, link);
        save(PreferenceKey::laneUnitId, unit);
        m_context.preferences.flush();
        // Reached only when saving and flushing threw nothing, so a failed write does not
        // configure the lane.
        m_context.lane.configure(LaneSettings::fromPreferences(m_context.preferences));
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The lane's module was not saved: ") + QString::fromUtf8(error.what()));
    }
}

// Deletes the detector directly instead of with deleteLater(), since it must be finished with the
// port before giveBack(). If the port was asked for but not yet lent, there is no detector, but
// m_borrowsPort is already set and the loan is still returned.
SettingsDrawer::~SettingsDrawer() {
    // The detector's thread ends within one short read; then the connection may open the port again.
    delete m_lineDetector;
    m_lineDetector = nullptr;
    if (m_borrowsPort)
        m_context.indicator.giveBack();
}

bool SettingsDrawer::isFindingLine() const {
    // True from the moment the port is asked for, so the wait for the connection to release it
    // counts too.
    return m_borrowsPort;
}

// Builds the sentence shown after a find. sendsCheckBytes has three states: yes and no each add
// their own words, and unknown adds nothing.
QString SettingsDrawer::foundLineText(const LineFound& found) {
    QString line = QStringLiteral("Олдлоо: %1, %2").arg(IndicatorProtocols::name(found.protocol), found.line.text());
    if (found.sendsCheckBytes)
        line += *found.sendsCheckBytes ? QStringLiteral(", шалгах байттай") : QStringLiteral(", шалгах байтгүй");
    // A reading that names no unit is labelled as kilograms: "12500" is shown as "12500 кг". Only
    // the label depends on this; the number is not converted.
    const WeightUnit unit = found.reading.namedUnit.value_or(WeightUnit::kilogram);
    return line +
           QStringLiteral(". Уншсан жин: %1 %2.")
               .arg(found.reading.text(), unit == WeightUnit::tonne ? QStringLiteral("т") : QStringLiteral("кг"));
}

void SettingsDrawer::_findLine() {
    // One search at a time: a second would ask for the port while the first still has it on loan.
    if (m_borrowsPort)
        return;
    // A port picked in this drawer comes before the saved one, as in _redraw().
    const std::optional<QString> port = m_chosenPort ? m_chosenPort : m_selectedPort;
    // An earlier result is dropped first, so that it cannot be accepted after a new search has
    // begun.
    m_foundLine.reset();
    m_foundLineAnswers->hide();
    m_lineStatus->show();
    if (!port || port->isEmpty()) {
        m_lineStatus->setText(noPortToFindText);
        return;
    }
    // Set before the request, so that a drawer destroyed while waiting still gives the port back.
    m_borrowsPort = true;
    m_findLineButton->setLoading(true);
    m_lineStatus->setText(QStringLiteral("Пүүг чөлөөлж байна…"));
    logLine(QStringLiteral("Line detection on %1 started").arg(*port));
    // The detection opens the port itself, once the connection's reader has let go of it.
    m_context.indicator.lendPort(this, [this, port = *port] {
        m_lineDetector = new LineDetector(port, this);
        connect(m_lineDetector, &LineDetector::trying, this, [this](const LineSettings& line, int step, int steps) {
            m_lineStatus->setText(
                QStringLiteral("Шугам сонсож байна: %1 (%2/%3)…").arg(line.text()).arg(step).arg(steps));
        });
        connect(m_lineDetector, &LineDetector::found, this, [this](const LineFound& found) {
            logLine(QStringLiteral("Line detection found %1 at %2 (%3 frames)")
                        .arg(IndicatorProtocols::name(found.protocol), found.line.text())
                        .arg(found.frames));
            // Stored before _endLineDetection(), which emits lineDetectionEnded, so that a
            // listener already finds the result in place.
            m_foundLine = found;
            _endLineDetection(foundLineText(found));
            m_foundLineAnswers->show();
        });
        connect(m_lineDetector, &LineDetector::nothingFound, this, [this] {
            logLine(QStringLiteral("Line detection found no setting whose frames pass their checks"));
            _endLineDetection(lineNotFoundText);
        });
        connect(m_lineDetector, &LineDetector::failed, this, [this](const QString& why) {
            logLine(QStringLiteral("Line detection failed: ") + why);
            _endLineDetection(portNotOpenedText);
        });
        // Started after the four connections are made, so that an early signal from the detector
        // is not lost.
        m_lineDetector->start();
    });
}

// The common end for a find, an empty search and a failure; the caller supplies just the text to
// show.
void SettingsDrawer::_endLineDetection(const QString& status) {
    // This runs inside one of the detector's own signals, so the detector may not be deleted until
    // control is back in the event loop.
    m_lineDetector->deleteLater();
    m_lineDetector = nullptr;
    m_findLineButton->setLoading(false);
    m_lineStatus->setText(status);
    if (m_borrowsPort) {
        // Cleared before the port goes back, so that the destructor cannot return the same loan a
        // second time.
        m_borrowsPort = false;
        m_context.indicator.giveBack();
    }
    // Emitted once the button, the status text and the loan are settled. After a find, the answer
    // buttons are shown just after this.
    Q_EMIT lineDetectionEnded();
}

void SettingsDrawer::_takeFoundLine() {
    if (!m_foundLine)
        return;
    // Taking the value empties m_foundLine, so a second press returns at the check above.
    const LineFound found = *std::exchange(m_foundLine, std::nullopt);
    m_foundLineAnswers->hide();
    // Saved only now, at the installer's word; the connection takes it at once.
    try {
        PreferenceStore& preferences = m_context.preferences;
        preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol),
                             IndicatorProtocols::name(found.protocol));
        found.line.save(preferences);
        // When the detector could not tell about check bytes, the saved choice is left as it was.
        if (found.sendsCheckBytes)
            preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorCheckBytes),
                                 CheckBytesSetting::name(*found.sendsCheckBytes ? CheckBytes::yes : CheckBytes::no));
        preferences.flush();
        // The settings are read back from the preferences, so the connection also gets the
        // indicator values that the detection did not set. An exception before this point leaves
        // the connection with what it had.
        m_context.indicator.setSettings(IndicatorSettings::fromPreferences(preferences));
        logLine(QStringLiteral("Line detection: the installer saved %1 at %2")
                    .arg(IndicatorProtocols::name(found.protocol), found.line.text()));
        m_lineStatus->setText(
            QStringLiteral("Хадгаллаа: %1, %2.").arg(IndicatorProtocols::name(found.protocol), found.line.text()));
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The line found was not saved: ") + QString::fromUtf8(error.what()));
        m_lineStatus->setText(QStringLiteral("Тохиргоог хадгалж чадсангүй."));
    }
    // Done after success and failure alike, so that the selectors again follow what the
    // preferences hold.
    _fillProtocols();
    _fillLine();
}

// A sound journal is described by its number of entries, a broken one by the number of its first
// bad entry.
QString SettingsDrawer::journalLine(const JournalCheck& check) {
    if (check.ok())
        return QStringLiteral("Журнал бүтэн: %1 мөр").arg(check.entries);
    return journalBrokenText + QStringLiteral(" (№ %1-р мөр)").arg(check.firstBad);
}

// Text, tooltip and colour are set together on each call, so a check that passes after a failed
// one also takes the error colour away.
void SettingsDrawer::_showJournalCheck(const JournalCheck& check) {
    m_journalStatus->setText(journalLine(check));
    m_journalStatus->setToolTip(check.summary());
    m_journalStatus->setStyleSheet(QStringLiteral("QLabel { color: %1; }")
                                       .arg((check.ok() ? ToolkitColors::grey700 : ToolkitColors::error).name()));
    m_journalStatus->show();
}

void SettingsDrawer::_showIdentity() {
    const SoftwareIdentity& identity = m_context.identity;
    // The hash may break anywhere: it is one word of 64 digits.
    QString hash = identity.sha256().value_or(QStringLiteral("…"));
    // Works from the end towards the start, so that an insertion does not shift the positions
    // still to come: 64 digits are split at 48, 32 and 16. The one-character ellipsis starts at
    // -15 and skips the loop.
    for (qsizetype at = hash.size() - 16; at > 0; at -= 16)
        hash.insert(at, QChar(0x200B));
    m_softwareIdentity->setText(
        QStringLiteral("Хувилбар %1 · %2\nSHA-256 %3").arg(identity.version(), identity.sourceRevision(), hash));
}

void SettingsDrawer::_fillPrinters() {
    // Clearing and adding entries moves the current index; the blocker keeps those changes from
    // being signalled.
    const QSignalBlocker blocker(m_printerSelector);
    m_printerSelector->clear();
    m_printerSelector->addItem(QStringLiteral("Printer"), QString());
    for (const QString& name : TicketPrinter::systemPrinters())
        m_printerSelector->addItem(name, name);
    m_printerSelector->addItem(TicketPrinter::pdfEntry, TicketPrinter::pdfChoice);
    const std::optional<QString> chosen = m_context.tickets.chosenPrinter();
    // Without a saved choice this is index 0, the entry that stands for no tickets. A saved name
    // that is not listed gives -1.
    const int index = chosen ? m_printerSelector->findData(*chosen) : 0;
    // A printer chosen before and gone since shows as "Printer"; a ticket for it fails with the reason.
    m_printerSelector->setCurrentIndex(std::max(index, 0));
}

void SettingsDrawer::_fillProtocols() {
    const QSignalBlocker blocker(m_protocolSelector);
    m_protocolSelector->clear();
    for (const IndicatorProtocol protocol : kDrawerProtocols) {
        const QString name = IndicatorProtocols::name(protocol);
        m_protocolSelector->addItem(name, name);
    }
    // This value stays in use if the settings cannot be read.
    IndicatorProtocol saved = IndicatorProtocol::frame;
    try {
        saved = IndicatorSettings::fromPreferences(m_context.preferences).protocol;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The indicator protocol cannot be read: ") + QString::fromUtf8(error.what()));
    }
    // A saved protocol that the drawer does not offer shows as the first entry. Showing it changes
    // nothing; the saved value stays until the operator picks one.
    m_protocolSelector->setCurrentIndex(
        std::max(0, static_cast<int>(m_protocolSelector->findData(IndicatorProtocols::name(saved)))));
}

void SettingsDrawer::_fillLine() {
    // Only the operator's choice (`activated`) saves: filling them again changes nothing.
    for (DropdownField* selector :
         {m_checkBytesSelector, m_baudSelector, m_dataBitsSelector, m_paritySelector, m_stopBitsSelector})
        selector->clear();
    for (const auto& [setting, text] : kCheckBytesChoices)
        m_checkBytesSelector->addItem(QString::fromUtf8(text), CheckBytesSetting::name(setting));
    for (const int baud : LineSettings::baudRates)
        m_baudSelector->addItem(QString::number(baud), QString::number(baud));
    for (const int bits : LineSettings::dataBitChoices)
        m_dataBitsSelector->addItem(QString::number(bits), QString::number(bits));
    for (const auto& [parity, text] : kParityChoices)
        m_paritySelector->addItem(QString::fromUtf8(text), LineSettings::parityName(parity));
    for (const int bits : LineSettings::stopBitChoices)
        m_stopBitsSelector->addItem(QString::number(bits), QString::number(bits));

    // If reading throws, these default values are the ones selected below.
    IndicatorSettings saved;
    try {
        saved = IndicatorSettings::fromPreferences(m_context.preferences);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The indicator's line settings cannot be read: ") + QString::fromUtf8(error.what()));
    }
    selectValue(m_checkBytesSelector, CheckBytesSetting::name(saved.checkBytes));
    // The entries hold their numbers as text, the same text that is saved when one is picked, so
    // the saved number is turned into text before it is looked up. One that is not listed shows as
    // the first entry.
    selectValue(m_baudSelector, QString::number(saved.line.baudRate));
    selectValue(m_dataBitsSelector, QString::number(saved.line.dataBits));
    selectValue(m_paritySelector, LineSettings::parityName(saved.line.parity));
    selectValue(m_stopBitsSelector, QString::number(saved.line.stopBits));
}

// Writes the setting to the store at once but does not tell the running connection, unlike
// _takeFoundLine(), which also calls setSettings(). After a failure the selector still shows what
// was picked.
void SettingsDrawer::_saveIndicatorPreference(const char* key, const QString& value) {
    try {
        m_context.preferences.setValue(QString::fromLatin1(key), value);
        m_context.preferences.flush();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The indicator setting %1 was not saved: %2")
                    .arg(QLatin1String(key), QString::fromUtf8(error.what())));
    }
}

void SettingsDrawer::_redraw() {
    // The ports are asked for anew at each redraw, so the list follows what the source reports
    // now.
    const QStringList ports = m_context.portNames();
    const std::optional<QString> shown = m_chosenPort ? m_chosenPort : m_selectedPort;

    const QSignalBlocker blocker(m_portSelector);
    m_portSelector->clear();
    for (const QString& port : ports)
        m_portSelector->addItem(port, port);
    // indexOf() gives -1 for a port that is no longer there, which leaves the selector without a
    // selection, as when no port is known. With COM3 and COM5 listed and COM5 shown, the index is
    // 1.
    m_portSelector->setCurrentIndex(shown ? static_cast<int>(ports.indexOf(*shown)) : -1);
    // With no ports to offer, the selector cannot be opened.
    m_portSelector->setEnabled(!ports.isEmpty());
    m_portSelector->update();
    m_printerSelector->update();
    for (DropdownField* selector : {m_protocolSelector, m_checkBytesSelector, m_baudSelector, m_dataBitsSelector,
                                    m_paritySelector, m_stopBitsSelector})
        selector->update();
}

QCoro::Task<> SettingsDrawer::_readSavedPort() {
    // The drawer can be destroyed while the coroutine waits; this pointer then turns null, and
    // members must not be touched after the wait without testing it.
    const QPointer<SettingsDrawer> self(this);
    UserProvider& provider = m_context.userProvider;
    try {
        std::optional<QString> saved = co_await provider.getSelectedSerialPort();
        if (!self)
            co_return;
        // If the operator picked a port during the wait, m_chosenPort still takes precedence in
        // _redraw(), so the late answer does not replace it on screen.
        m_selectedPort = std::move(saved);
        _redraw();
    } catch (const std::exception& error) {
        // Nothing is shown to the operator; the selected port stays as it was.
        logLine(QStringLiteral("The saved serial port cannot be read: ") + QString::fromUtf8(error.what()));
    }
    // Sent after a failed read as well, so a listener waiting for the end of the read is not left
    // hanging.
    if (self)
        Q_EMIT savedPortRead();
}

void SettingsDrawer::_onPortActivated(int index) {
    const QString port = m_portSelector->itemData(index).toString();
    // An entry without data has no port to save.
    if (port.isEmpty())
        return;
    // Remembered before the save begins, so redraws and a line search use the new port even while
    // the save is under way or if it fails.
    m_chosenPort = port;
    // The returned task is not awaited: the coroutine starts at once and finishes on its own,
    // reporting through portChangeEnded.
    onChangeSerialPort(port);
}

// The port is taken by value because the coroutine uses it again after its wait, when a caller's
// string could be gone.
QCoro::Task<> SettingsDrawer::onChangeSerialPort(QString port) {
    const QPointer<SettingsDrawer> self(this);
    UserProvider& provider = m_context.userProvider;
    try {
        co_await provider.setSelectedSerialPort(port);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The serial port choice was not saved: ") + QString::fromUtf8(error.what()));
    }
    // Emitted whether or not the save succeeded; it tells that the attempt is over, not that the
    // port was stored.
    if (self)
        Q_EMIT portChangeEnded(port);
}

// Each press pushes one more page, since the route stack does not remove the ones beneath.
void SettingsDrawer::_save() {
    // The port was saved when it was chosen; the drawer stays open beneath the new screens.
    m_context.routes.push(kSaveRoute);
}
