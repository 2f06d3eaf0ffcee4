#include "pages/scale/scale_page.h"

#include "app/app_context.h"
#include "components/info/driver_info.h"
#include "components/info/receipt_info.h"
#include "components/info/scale_info.h"
#include "components/info/vehicle_info.h"
#include "components/lane/lane_panel.h"
#include "components/scale_item/camera_strip.h"
#include "components/scale_item/container_card.h"
#include "components/scale_item/site_vehicles_panel.h"
#include "components/scale_item/trailer_card.h"
#include "components/ui/form_field_frame.h"
#include "components/ui/rounded_box.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "indicator/indicator_connection.h"
#include "lane/lane_controller.h"
#include "localdb/journal.h"
#include "localdb/plate_key.h"
#include "localdb/stored_tares.h"
#include "models/scale_body.h"
#include "outbox/outbox_sender.h"
#include "pages/scale/weighing_draft.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "provider/user_provider.h"
#include "widgets/alert_banner.h"
#include "widgets/first_frame.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace {

// The first weighing's camera pictures go under a name of their own: the receipt's id is not known yet.
const QString kFirstWeighingPictures = QStringLiteral("firstweighing-");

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
    , m_onSiteSettings(OnSiteSettings::fromPreferences(context.preferences))
    , m_form(new FormState(this))
    , m_formHandle(m_form)
    , m_submission(
          new ReceiptSubmission(context.truck, context.outbox, context.vehiclesOnSite, context.storedTares, this))
    , m_redrawTimer(new QTimer(this))
    , m_siteListTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("scalePage"));
    m_redrawTimer->setSingleShot(true);
    m_redrawTimer->setTimerType(Qt::PreciseTimer);
    connect(m_redrawTimer, &QTimer::timeout, this, &ScalePage::_redraw);
    _buildLayout();
    _takeUpDraft();
    _followSubmission();
    _followLane();
    m_siteListTimer->setInterval(siteListRefreshMs);
    connect(m_siteListTimer, &QTimer::timeout, this, &ScalePage::_showVehiclesOnSite);
    // A completion the outbox keeps at its opening (one on its way when the terminal stopped) takes its vehicle
    // off the site.
    connect(&m_context.outbox, &OutboxSender::changed, this, &ScalePage::_showVehiclesOnSite);

    // The page's start: the reading step and the list of vehicles on site (the local database's file opens on
    // its first use) wait for the first frame, and the alert banner (which shows this page's success message)
    // does nothing when tapped.
    runAfterFirstFrame(this, [this] {
        _showVehiclesOnSite();
        m_siteListTimer->start();
        // A page covered before its first frame was drawn never reads.
        if (isVisible())
            _readIndicator();
    });
    m_context.alerts.setTapAction([](const QVariantMap&) {});
}

ScalePage::~ScalePage() {
    if (m_connection)
        m_connection->detach(this);
    // The fields are still there: the page's children go after this.
    _keepDraft();
}

void ScalePage::_keepDraft() {
    if (!m_context.weighingDraft)
        return;
    WeighingDraft& draft = *m_context.weighingDraft;
    const QString operatorName = m_context.userProvider.userName();
    if (operatorName.isEmpty()) {
        draft.drop();
        return;
    }
    draft.operatorName = operatorName;
    draft.values = m_form->values();
    draft.weights = m_vehicleInfo->weightStates();
    draft.chosen = m_chosen;
    draft.carried = m_carried;
}

void ScalePage::_takeUpDraft() {
    if (!m_context.weighingDraft)
        return;
    const WeighingDraft draft = *m_context.weighingDraft;
    if (draft.isEmpty() || draft.operatorName != m_context.userProvider.userName())
        return;
    logLine(QStringLiteral("The weighing page takes up the draft it left"));
    const QList<FormFieldFrame*> fields = m_list->widget()->findChildren<FormFieldFrame*>();
    // The plate first, so that the weights it is followed by keep the plate they belong to.
    for (FormFieldFrame* field : fields) {
        if (field->name() == VehicleInfo::plateKey && draft.values.contains(field->name()))
            field->fill(draft.values.value(field->name()));
    }
    for (FormFieldFrame* field : fields) {
        if (field->name() != VehicleInfo::plateKey && draft.values.contains(field->name()))
            field->fill(draft.values.value(field->name()));
    }
    m_vehicleInfo->restoreWeightStates(draft.weights);
    m_chosen = draft.chosen;
    m_carried = draft.carried;
    _onPlateChanged(m_form->value(VehicleInfo::plateKey).value_or(QString()));
}

void ScalePage::_followLane() {
    LaneController& lane = m_context.lane;
    if (!lane.isConfigured())
        return;
    // Whether a weight may be taken follows the lane; what the lane reports shows in the banner; the cameras'
    // pictures go with the lane's events while this page's cameras play.
    connect(&lane, &LaneController::changed, this, &ScalePage::_scheduleRedraw);
    connect(&lane, &LaneController::reported, this, [this](const LaneEvent& event) {
        if (const QString message = LanePanel::eventMessage(event); !message.isEmpty())
            m_context.alerts.showAlert(AlertKind::warning, LanePanel::title, message);
    });
    lane.setPictureTaker(this, [this](const QString& name) { return m_cameraStrip->saveSnapshots(name); });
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
            connect(&connection, &IndicatorConnection::printKeyPressed, this, &ScalePage::_onPrintKey,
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
    m_weightText = shownText(reading);
    _scheduleRedraw();
    Q_EMIT weightTextChanged(m_weightText);
}

QString ScalePage::shownText(const WeightReading& reading) {
    // The digits of a frame that reports the indicator's own fault mean nothing.
    return reading.noWeight ? ScaleInfo::noWeightShown : reading.text();
}

WeightVerdict ScalePage::_verdict() const {
    if (!m_connection)
        return {};
    WeightVerdict verdict = WeightVerdict::of(m_weightState, m_weightStable, m_reading, m_connection->unit());
    // With a lane, "Жин авах" and the PRINT key take a weight only from a truck in position (or with the lane in
    // manual).
    if (!m_context.lane.canCapture())
        verdict.capturableKg.reset();
    return verdict;
}

void ScalePage::_onPrintKey(const WeightReading& reading) {
    // A covered page takes nothing: the page on screen is the one the operator works in.
    if (!isVisible())
        return;
    const QString field = m_vehicleInfo->chosenWeightField();
    const WeightVerdict verdict = _verdict();
    m_vehicleInfo->setCapturableWeight(verdict.capturableKg);
    if (!m_vehicleInfo->captureInto(field)) {
        logLine(QStringLiteral("PRINT key on the indicator (%1): nothing taken, the weight cannot be taken now")
                    .arg(shownText(reading)));
        return;
    }
    logLine(QStringLiteral("PRINT key on the indicator: %1 kg taken into %2").arg(*verdict.capturableKg).arg(field));
}

void ScalePage::_takeLineState() {
    // A page that takes over a running line starts from its state and newest reading, not from a weight no
    // frame gave.
    if (const std::optional<WeightReading>& last = m_connection->lastReading()) {
        m_reading = *last;
        m_weightText = shownText(*last);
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
    // Where the weights came from as the operator confirms them, for the ticket of this receipt.
    const Ticket::WeightSources sources = m_vehicleInfo->sources();
    const std::optional<OnSiteCompletion> completion = _completion();
    // A receipt number stored or kept today, or the receipt just stored typed again, would store a weighing
    // twice: the operator says first whether that is meant. The very receipt still waiting in the outbox goes
    // under its own key (the server stores it once); anything else goes as a new receipt.
    std::optional<TakenReceipt> taken;
    try {
        taken = m_context.journal.receiptNumberTaken(
            m_form->savedValue(QStringLiteral("receiptNo")).value_or(QString()), QDate::currentDate());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Journal: the receipt number was not looked up: ") + QString::fromUtf8(error.what()));
    }
    if (taken || m_submission->repeatsLastStored(body)) {
        logLine(QStringLiteral("The receipt number was stored or kept today: asking before sending it again"));
        const bool waitsAsIs =
            taken && taken->receipt == JsonText::dump(body).toUtf8() && m_context.outbox.isWaiting(taken->receiptKey);
        m_scaleInfo->askToRepeat([this, body = std::move(body), sources, completion, waitsAsIs] {
            if (m_submission->sendsUnderWay() > 0)
                return;
            if (!waitsAsIs) {
                _send(body, sources, completion);
                return;
            }
            logLine(QStringLiteral("The receipt waits in the outbox: it is sent now under its own key"));
            m_context.outbox.sendNow();
            m_context.alerts.showAlert(AlertKind::success, keptTitle, keptMessage);
            _clearForTheNextTruck();
        });
        return;
    }
    _send(body, sources, completion);
}

void ScalePage::_send(const Json& body, const Ticket::WeightSources& sources,
                      const std::optional<OnSiteCompletion>& completion) {
    // The journal keeps each weight of the confirmation with where it came from.
    const WeightSources journalled{{VehicleInfo::unladedKey, sources.unladed},
                                   {VehicleInfo::fullKey, sources.full},
                                   {VehicleInfo::netKey, sources.net}};
    m_sentSources = sources;
    if (completion) {
        logLine(QStringLiteral("The receipt completes vehicle on site ") + QString::number(completion->vehicle.id));
        m_submission->complete(body, m_context.userProvider.userName(), *completion, journalled);
    } else {
        m_submission->send(body, m_context.userProvider.userName(), journalled);
    }
}

std::optional<OnSiteCompletion> ScalePage::_completion() const {
    const FieldValue plate = m_form->savedValue(VehicleInfo::plateKey);
    if (!m_chosen || !plate || PlateKey::of(*plate) != PlateKey::of(m_chosen->plate))
        return std::nullopt;
    // The saved form passed its checks: the unladed weight is a number.
    const std::optional<qint64> unladed =
        WeightText::kilograms(m_form->savedValue(VehicleInfo::unladedKey).value_or(QString()));
    return OnSiteCompletion{*m_chosen, unladed.value_or(0),
                            m_vehicleInfo->source(VehicleInfo::unladedKey).value_or(WeightSource::typedByHand())};
}

void ScalePage::storeFirstWeighing() {
    logLine(QStringLiteral("First weighing pressed"));
    if (!m_form->validateField(VehicleInfo::plateKey)) {
        _showFocusedField();
        return;
    }
    const std::optional<VehicleInfo::Captured> captured = m_vehicleInfo->capturedWeight();
    if (!captured) {
        // The weight the operator means is the one in a field, when only the full weight holds one.
        const bool fullOnly =
            m_vehicleInfo->source(VehicleInfo::fullKey) && !m_vehicleInfo->source(VehicleInfo::unladedKey);
        m_form->showMessage(fullOnly ? VehicleInfo::fullKey : VehicleInfo::unladedKey, FormMessages::invalid);
        return;
    }
    const QString plate = m_form->value(VehicleInfo::plateKey).value_or(QString());
    try {
        // Asked first, so no camera picture is kept for a weighing that is refused.
        if (m_context.vehiclesOnSite.find(plate)) {
            m_context.alerts.showAlert(AlertKind::error, failureTitle, VehiclesOnSite::alreadyOnSiteMessage);
            return;
        }
        VehicleOnSite vehicle;
        vehicle.plate = plate;
        // This truck's own values and its captured weight in its field, nothing carried over from the last one.
        vehicle.form = _truckValues();
        vehicle.form.insert(captured->fieldName, QString::number(captured->kilograms));
        vehicle.firstWeightKg = captured->kilograms;
        vehicle.weighedAt = captured->source.at;
        vehicle.userName = m_context.userProvider.userName();
        vehicle.snapshots =
            m_cameraStrip->saveSnapshots(kFirstWeighingPictures + QUuid::createUuid().toString(QUuid::Id128));
        const VehiclesOnSite::AddResult result = m_context.vehiclesOnSite.add(vehicle);
        if (result.kind == VehiclesOnSite::AddResult::Kind::alreadyOnSite) {
            m_context.alerts.showAlert(AlertKind::error, failureTitle, VehiclesOnSite::alreadyOnSiteMessage);
            return;
        }
        logLine(QStringLiteral("First weighing stored as vehicle on site ") + QString::number(result.vehicle.id));
        m_context.lane.recordKept();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The first weighing could not be stored: ") + QString::fromUtf8(error.what()));
        m_context.alerts.showAlert(AlertKind::error, failureTitle, firstWeighingNotStoredMessage);
        return;
    }
    _clearForTheNextTruck();
    _showVehiclesOnSite();
}

void ScalePage::chooseVehicle(const VehicleOnSite& vehicle) {
    logLine(QStringLiteral("Vehicle on site chosen: ") + QString::number(vehicle.id));
    // Chosen again: the form holds its first weighing already, with whatever was captured since.
    if (m_chosen && m_chosen->id == vehicle.id &&
        PlateKey::of(m_form->value(VehicleInfo::plateKey).value_or(QString())) == PlateKey::of(vehicle.plate))
        return;
    // The first weight goes back into the field it was captured in. A first weighing that does not say (kept
    // before its field was recorded) is placed by the live weight: weighed lighter on its way in than it stands
    // now, it came in empty; with no live weight to compare, it is taken to have come in loaded.
    QString firstField = vehicle.firstWeightField();
    if (firstField.isEmpty()) {
        const bool live = m_weightState == WeightState::live && m_reading && m_connection;
        const std::optional<qint64> present = live ? m_reading->wholeKilograms(m_connection->unit()) : std::nullopt;
        firstField = present && vehicle.firstWeightKg < *present ? VehicleInfo::unladedKey : VehicleInfo::fullKey;
    }
    _clearForTheNextTruck();
    for (FormFieldFrame* field : m_list->widget()->findChildren<FormFieldFrame*>()) {
        const QString key = field->name();
        // The weights come from this weighing, not from what the form held at the first.
        if (key == VehicleInfo::unladedKey || key == VehicleInfo::fullKey || key == VehicleInfo::netKey ||
            !vehicle.form.contains(key))
            continue;
        field->fill(vehicle.form.value(key));
    }
    m_chosen = vehicle;
    m_vehicleInfo->fillWeight(firstField, vehicle.firstWeightKg,
                              WeightSource::fromFirstWeighing(vehicle.weighedAt, vehicle.firstWeightTyped));
    _onPlateChanged(m_form->value(VehicleInfo::plateKey).value_or(QString()));
}

void ScalePage::takeStoredTare() {
    const QString plate = m_form->value(VehicleInfo::plateKey).value_or(QString());
    std::optional<StoredTare> tare;
    try {
        tare = m_context.storedTares.lookup(plate, QDateTime::currentDateTimeUtc(), m_onSiteSettings.storedTareAge);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
    }
    if (!tare) {
        m_sitePanel->setStoredTareAvailable(false);
        return;
    }
    m_vehicleInfo->fillWeight(VehicleInfo::unladedKey, tare->weightKg, WeightSource::fromStoredTare(tare->weighedAt));
}

void ScalePage::_removeFromSite(const VehicleOnSite& vehicle, const QString& reason) {
    try {
        m_context.vehiclesOnSite.remove(vehicle.id, reason);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
    }
    if (m_chosen && m_chosen->id == vehicle.id)
        m_chosen.reset();
    _showVehiclesOnSite();
    _onPlateChanged(m_form->value(VehicleInfo::plateKey).value_or(QString()));
}

void ScalePage::_clearForm() {
    m_chosen.reset();
    m_vehicleInfo->forgetChosenWeightField();
    for (FormFieldFrame* field : m_list->widget()->findChildren<FormFieldFrame*>())
        field->reset();
}

void ScalePage::_clearForTheNextTruck() {
    m_chosen.reset();
    // The next truck's PRINT key starts from "Ачаагүй жин" again.
    m_vehicleInfo->forgetChosenWeightField();
    for (FormFieldFrame* field : m_list->widget()->findChildren<FormFieldFrame*>()) {
        if (!carriedKeys.contains(field->name()))
            field->reset();
    }
    m_vehicleInfo->clearPlateNotes();
    m_carried.clear();
    for (const QString& key : carriedKeys)
        m_carried.insert(key, m_form->value(key));
}

FormValues ScalePage::_truckValues() const {
    FormValues values = m_form->values();
    for (const QString& key : {VehicleInfo::unladedKey, VehicleInfo::fullKey, VehicleInfo::netKey})
        values.remove(key);
    for (auto carried = m_carried.cbegin(); carried != m_carried.cend(); ++carried) {
        if (values.value(carried.key()) == carried.value())
            values.remove(carried.key());
    }
    return values;
}

void ScalePage::_showVehiclesOnSite() {
    try {
        m_sitePanel->showVehicles(m_context.vehiclesOnSite.list(), QDateTime::currentDateTimeUtc(),
                                  m_onSiteSettings.onSiteLimit);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
    }
}

void ScalePage::_onPlateChanged(const QString& plate) {
    if (m_chosen && PlateKey::of(plate) != PlateKey::of(m_chosen->plate))
        m_chosen.reset();
    std::optional<VehicleOnSite> onSite;
    std::optional<StoredTare> tare;
    if (!PlateKey::of(plate).isEmpty()) {
        try {
            onSite = m_context.vehiclesOnSite.find(plate);
            tare = m_context.storedTares.lookup(plate, QDateTime::currentDateTimeUtc(), m_onSiteSettings.storedTareAge);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
        }
    }
    // The note offers the vehicle on site unless the form holds its first weighing already.
    m_vehicleInfo->setOnSiteNote(onSite && !(m_chosen && m_chosen->id == onSite->id));
    m_sitePanel->setStoredTareAvailable(tare.has_value());
}

void ScalePage::_followSubmission() {
    connect(m_submission, &ReceiptSubmission::sendsChanged, this, [this] {
        m_busy = m_submission->sendsUnderWay() > 0;
        _redraw();
    });
    connect(m_submission, &ReceiptSubmission::stored, this,
            [this](const Receipt& receipt, const QString& userName, const QString& key,
                   const std::optional<JournalMark>& confirmation) {
                showSnackbar();
                // The cameras' pictures of the moment go with the receipt, and the first one onto the driver's
                // ticket, which prints the receipt as weighed with the server's id and time; neither holds up the page.
                m_cameraStrip->keepSnapshots({.receipt = receipt,
                                              .operatorName = userName,
                                              .sources = m_sentSources,
                                              .confirmation = confirmation,
                                              .receiptKey = key},
                                             m_context.tickets);
            });
    connect(m_submission, &ReceiptSubmission::kept, this,
            [this] { m_context.alerts.showAlert(AlertKind::success, keptTitle, keptMessage); });
    connect(m_submission, &ReceiptSubmission::failed, this, [this](const std::optional<QString>& message) {
        if (message)
            m_context.alerts.showAlert(AlertKind::error, failureTitle, *message);
    });
    connect(m_submission, &ReceiptSubmission::ended, this, [this](ReceiptSubmission::Outcome outcome) {
        // A completed vehicle has left the site (a failed one stays), and its unladed weight may now be stored.
        _showVehiclesOnSite();
        try {
            if (m_chosen && !m_context.vehiclesOnSite.find(m_chosen->id))
                m_chosen.reset();
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
        }
        // The truck's record is kept: the lane opens its exit.
        if (outcome != ReceiptSubmission::Outcome::failed)
            m_context.lane.recordKept();
        // A receipt stored or kept is this truck's: its weights, plate and driver must not become the next one's.
        if (outcome != ReceiptSubmission::Outcome::failed)
            _clearForTheNextTruck();
        _onPlateChanged(m_form->value(VehicleInfo::plateKey).value_or(QString()));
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
    const WeightVerdict verdict = _verdict();
    m_scaleInfo->setReadingMarks(verdict.mark, verdict.net);
    m_scaleInfo->setWeightState(m_weightState, m_weightStable);
    m_scaleInfo->setBusy(m_busy);
    // A weight is taken into the form only while it is the scale's, at rest, checked, the load itself (not less
    // a tare taken on the indicator), a whole number of kilograms that is not negative, and the indicator puts
    // no mark of its own on it.
    m_vehicleInfo->setCapturableWeight(verdict.capturableKg);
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

    m_sitePanel = new SiteVehiclesPanel(
        {.onFirstWeighing = [this] { storeFirstWeighing(); },
         .onStoredTare = [this] { takeStoredTare(); },
         .onChosen = [this](const VehicleOnSite& vehicle) { chooseVehicle(vehicle); },
         .onRemove = [this](const VehicleOnSite& vehicle, const QString& reason) { _removeFromSite(vehicle, reason); }},
        content);
    m_sitePanel->setMaximumWidth(panelWidth);
    m_sitePanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addItem(centredPanelRow(m_sitePanel));

    // The lane's panel, with a module configured only.
    if (m_context.lane.isConfigured()) {
        RoundedBox* lanePanel = makePanel(QStringLiteral("laneBox"), content);
        auto* laneLayout = new QVBoxLayout(lanePanel);
        laneLayout->setContentsMargins(0, 0, 0, 0);
        laneLayout->addWidget(new LanePanel(m_context.lane, lanePanel));
        addItem(centredPanelRow(lanePanel));
    }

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
    connect(m_vehicleInfo, &VehicleInfo::plateChanged, this, &ScalePage::_onPlateChanged);
    connect(m_vehicleInfo, &VehicleInfo::weightCaptured, this,
            [this](const QString& fieldName, qint64 kilograms, const WeightSource& source) {
                // Every weight taken from the indicator is on record, whether or not a receipt follows.
                try {
                    m_context.journal.append(
                        Journal::Event::weightCaptured, m_context.userProvider.userName(),
                        Json{{"plate", m_form->value(VehicleInfo::plateKey).value_or(QString()).toStdString()},
                             {"field", fieldName.toStdString()},
                             {"weightKg", kilograms},
                             {"source", Json{{"kind", WeightSource::kindName(source.kind)},
                                             {"at", source.at.toUTC().toString(Qt::ISODateWithMs).toStdString()}}}});
                } catch (const std::exception& error) {
                    logLine(QStringLiteral("Journal: the captured weight was not recorded: ") +
                            QString::fromUtf8(error.what()));
                }
                // With a truck in position the lane holds this weight (a gross above the site's limit holds the exit).
                m_context.lane.weightCaptured(kilograms);
            });
    connect(m_vehicleInfo, &VehicleInfo::onSiteNotePressed, this, [this] {
        try {
            if (const std::optional<VehicleOnSite> vehicle =
                    m_context.vehiclesOnSite.find(m_form->value(VehicleInfo::plateKey).value_or(QString())))
                chooseVehicle(*vehicle);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
        }
    });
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
