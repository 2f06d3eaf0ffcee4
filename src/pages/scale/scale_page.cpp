#include "pages/scale/scale_page.h"

#include "app/app_context.h"
#include "components/info/driver_info.h"
#include "components/info/receipt_info.h"
#include "components/info/scale_info.h"
#include "components/info/vehicle_info.h"
#include "components/scale_item/camera_strip.h"
#include "components/scale_item/container_card.h"
#include "components/scale_item/trailer_card.h"
#include "components/ui/rounded_box.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "indicator/indicator_connection.h"
#include "models/scale_body.h"
#include "outbox/receipt_submission.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "provider/user_provider.h"
#include "widgets/alert_banner.h"
#include "widgets/first_frame.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace {

constexpr int kContainerCount = 4;
constexpr int kTrailerCount = 2;
const QColor kContainerTagColors[] = {AppColors::colorBlue, AppColors::colorRed, AppColors::colorGreen,
                                      AppColors::colorYellow};

// A row of fixed-width cards, centred, 20 apart.
QHBoxLayout* centredRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ScalePage::itemGap);
    return row;
}

// A grey panel, at most `ScalePage::panelWidth` wide and narrower only when the list is.
RoundedBox* makePanel(const QString& name, QWidget* parent) {
    auto* panel = new RoundedBox(AppColors::gray101, ScalePage::panelRadius, parent);
    panel->setObjectName(name);
    panel->setMaximumWidth(ScalePage::panelWidth);
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return panel;
}

// The panel takes the row's width up to its maximum; what is left is shared by the two sides.
QHBoxLayout* centredPanelRow(QWidget* panel) {
    QHBoxLayout* row = centredRow();
    row->setSpacing(0);
    row->addStretch(0);
    row->addWidget(panel, 1);
    row->addStretch(0);
    return row;
}

// Makes the panel's sections share its width equally, whatever their contents would like.
void addEqualShare(QHBoxLayout* row, QWidget* section) {
    section->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(section, 1, Qt::AlignTop);
}

} // namespace

ScalePage::ScalePage(AppContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_form(new FormState(this))
    , m_formHandle(m_form)
    , m_submission(new ReceiptSubmission(context.truck, context.outbox, this))
    , m_redrawTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("scalePage"));
    m_redrawTimer->setSingleShot(true);
    m_redrawTimer->setTimerType(Qt::PreciseTimer);
    connect(m_redrawTimer, &QTimer::timeout, this, &ScalePage::_redraw);
    _buildLayout();
    _followSubmission();

    // The page's start: the reading step waits for the first frame, and the alert banner (which shows
    // this page's success message) does nothing when tapped.
    runAfterFirstFrame(this, [this] {
        // A page covered before its first frame was drawn never reads.
        if (isVisible())
            _readIndicator();
    });
    m_context.alerts.setTapAction([](const QVariantMap&) {});
}

ScalePage::~ScalePage() {
    if (m_connection)
        m_connection->detach(this);
}

QCoro::Task<> ScalePage::_readIndicator() {
    const QPointer<ScalePage> self(this);
    try {
        const std::optional<QString> portName = co_await m_context.userProvider.getSelectedSerialPort();
        if (self && !portName) {
            m_weightState = WeightState::lost;
            _redraw();
        }
        if (self && portName) {
            IndicatorConnection& connection = m_context.indicator;
            connection.setSettings(IndicatorSettings::fromPreferences(m_context.preferences));
            // The connection keeps the frame buffer, so a page that takes over a running reader stays in
            // step with the frames on the line. A port that cannot be opened yet is tried again by the
            // connection, and the page shows its frames once it answers.
            connection.attach(this, [this](const WeightReading& reading) { _onReading(reading); });
            m_connection = &connection;
            connect(&connection, &IndicatorConnection::weightStateChanged, this, &ScalePage::_onWeightState,
                    Qt::UniqueConnection);
            try {
                connection.open(*portName);
            } catch (...) {
                _takeLineState();
                throw;
            }
            _takeLineState();
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
    }
    if (self)
        Q_EMIT readingStepEnded();
}

void ScalePage::_onReading(const WeightReading& reading) {
    // A covered page keeps its last weight; only the page on screen follows the line.
    if (!isVisible() || reading == m_reading)
        return;
    m_reading = reading;
    m_weightText = reading.text();
    _scheduleRedraw();
    Q_EMIT weightTextChanged(m_weightText);
}

void ScalePage::_takeLineState() {
    // A page that takes over a running line starts from its state and newest reading, not from a weight no
    // frame gave.
    if (const std::optional<WeightReading>& last = m_connection->lastReading()) {
        m_reading = *last;
        m_weightText = last->text();
    }
    m_weightState = m_connection->state();
    m_weightStable = m_connection->isStable();
    _redraw();
}

void ScalePage::_onWeightState() {
    if (!m_connection)
        return;
    const WeightState state = m_connection->state();
    const bool stable = m_connection->isStable();
    if (state == m_weightState && stable == m_weightStable)
        return;
    m_weightState = state;
    m_weightStable = stable;
    _scheduleRedraw();
}

void ScalePage::_scheduleRedraw() {
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : shortestRedrawIntervalMs;
    if (since >= shortestRedrawIntervalMs) {
        m_redrawTimer->stop();
        _redraw();
        return;
    }
    // Too soon: on a running line the next frame, a frame's time later, redraws; the timer is for a line that
    // goes quiet, so that its last weight shows too. The screen is not woken for nothing 25 times a second.
    if (!m_redrawTimer->isActive())
        m_redrawTimer->start(static_cast<int>(shortestRedrawIntervalMs - since) + quietLineGraceMs);
}

void ScalePage::onSubmit() {
    if (m_submission->sendsUnderWay() > 0)
        return;
    _submit();
}

void ScalePage::_submit() {
    // The receipt's personal data reaches the log once: as the body the request layer traces.
    logLine(QStringLiteral("Receipt confirmation pressed"));
    if (!m_form->saveAndValidate()) {
        _showFocusedField();
        return;
    }
    Json body = ScaleBody::fromForm(m_form->savedValues()).toJson();
    // The form keeps its values after a send, so a second press would store the same weighing twice: the
    // operator says first whether that is meant.
    if (m_submission->repeatsLastStored(body)) {
        logLine(QStringLiteral("The receipt is the one just stored: asking before sending it again"));
        m_scaleInfo->askToRepeat([this, body = std::move(body)]() mutable {
            if (m_submission->sendsUnderWay() == 0)
                m_submission->send(std::move(body), m_context.userProvider.userName());
        });
        return;
    }
    m_submission->send(std::move(body), m_context.userProvider.userName());
}

void ScalePage::_followSubmission() {
    connect(m_submission, &ReceiptSubmission::sendsChanged, this, [this] {
        m_busy = m_submission->sendsUnderWay() > 0;
        _redraw();
    });
    connect(m_submission, &ReceiptSubmission::stored, this, [this](const Receipt& receipt, const QString& userName) {
        showSnackbar();
        // The cameras' pictures of the moment go with the receipt, and the first one onto the driver's ticket,
        // which is printed from what the server stored; neither holds up the page.
        m_cameraStrip->keepSnapshots(receipt, userName, m_context.tickets);
    });
    connect(m_submission, &ReceiptSubmission::kept, this,
            [this] { m_context.alerts.showAlert(AlertKind::success, keptTitle, keptMessage); });
    connect(m_submission, &ReceiptSubmission::failed, this, [this](const std::optional<QString>& message) {
        if (message)
            m_context.alerts.showAlert(AlertKind::error, failureTitle, *message);
    });
    connect(m_submission, &ReceiptSubmission::ended, this, [this](ReceiptSubmission::Outcome outcome) {
        Q_EMIT submissionEnded(outcome == ReceiptSubmission::Outcome::stored);
    });
}

void ScalePage::_showFocusedField() {
    // Validation put the focus on the first failing field, which may lie outside the list's view. Its
    // message has just appeared, so the list scrolls once the new messages are laid out.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QWidget* focused = m_list->widget()->focusWidget();
            if (focused && m_list->widget()->isAncestorOf(focused))
                m_list->ensureWidgetVisible(focused->parentWidget(), 0, focusedFieldMargin);
        },
        Qt::QueuedConnection);
}

void ScalePage::showSnackbar() {
    m_context.alerts.showAlert(AlertKind::success, successTitle, successMessage,
                               {{QStringLiteral("data"), QStringLiteral("content")}});
}

void ScalePage::_redraw() {
    m_sinceRedraw.start();
    m_scaleInfo->setWeightText(m_weightText);
    m_scaleInfo->setWeightState(m_weightState, m_weightStable);
    m_scaleInfo->setBusy(m_busy);
    // A weight is taken into the form only while it is the scale's, at rest, checked, and a whole number of
    // kilograms that is not negative.
    const bool capturable = m_weightState == WeightState::live && m_weightStable && m_reading && m_connection;
    m_vehicleInfo->setCapturableWeight(capturable ? m_reading->wholeKilograms(m_connection->unit()) : std::nullopt);
}

void ScalePage::_buildLayout() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    // The grey panels and cards stand on white.
    QPalette listPalette = m_list->palette();
    listPalette.setColor(QPalette::Window, AppColors::white);
    m_list->setPalette(listPalette);
    outer->addWidget(m_list);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("listContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto addItem = [column](auto item) {
        if constexpr (std::is_convertible_v<decltype(item), QWidget*>)
            column->addWidget(item);
        else
            column->addLayout(item);
        column->addSpacing(itemGap);
    };

    m_cameraStrip = new CameraStrip(m_context.cameras);
    addItem(m_cameraStrip);

    QHBoxLayout* containers = centredRow();
    containers->addStretch();
    for (int i = 0; i < kContainerCount; ++i)
        containers->addWidget(new ContainerCard(*m_form, i, kContainerTagColors[i], content));
    containers->addStretch();
    addItem(containers);

    QHBoxLayout* trailers = centredRow();
    trailers->addStretch();
    for (int i = 0; i < kTrailerCount; ++i)
        trailers->addWidget(new TrailerCard(*m_form, i, content));
    trailers->addStretch();
    addItem(trailers);

    RoundedBox* middle = makePanel(QStringLiteral("middlePanel"), content);
    auto* sections = new QHBoxLayout(middle);
    sections->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    sections->setSpacing(itemGap);
    m_scaleInfo = new ScaleInfo({.weightText = m_weightText,
                                 .onConfirm = [this] { onSubmit(); },
                                 .isBusy = m_busy,
                                 .weightState = m_weightState,
                                 .isStable = m_weightStable},
                                middle);
    m_vehicleInfo = new VehicleInfo(*m_form, middle);
    addEqualShare(sections, m_vehicleInfo);
    addEqualShare(sections, m_scaleInfo);
    addEqualShare(sections, new DriverInfo(*m_form, middle));
    addItem(centredPanelRow(middle));

    RoundedBox* receipt = makePanel(QStringLiteral("receiptPanel"), content);
    auto* receiptLayout = new QVBoxLayout(receipt);
    receiptLayout->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    receiptLayout->addWidget(new ReceiptInfo(*m_form, receipt));
    addItem(centredPanelRow(receipt));

    // A window taller than the form leaves the free space below it.
    column->addStretch();
    m_list->setWidget(content);
}
