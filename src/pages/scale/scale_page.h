#pragma once

#include "indicator/weight_reading.h"
#include "indicator/weight_verdict.h"
#include "localdb/on_site_settings.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/receipt_submission.h"
#include "parts/json.h"
#include "printing/ticket.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class CameraStrip;
class FormState;
class IndicatorConnection;
class QScrollArea;
class QTimer;
class ScaleInfo;
class SiteVehiclesPanel;
class VehicleInfo;
struct AppContext;

// The weighing page. Its state is the weight text that the weight panel shows with whether it can be
// trusted (live, stale or lost, and stable), the busy flag of the confirm control and the handle of its
// form. After its first frame it reads the saved scale indicator port once and, from then on, takes each
// frame's weight while it is the page on screen. Confirming validates the whole form and sends the receipt
// to the server.
class ScalePage final : public QWidget {
    Q_OBJECT

public:
    // What the weight panel shows before the first frame.
    static inline const QString initialWeightText = QStringLiteral("000000");
    // A full 9600-baud line carries 80 frames a second, more than anyone reads off a display: the screen
    // follows the weight at most this often, and always shows the latest one.
    static constexpr int shortestRedrawIntervalMs = 40;
    // How much later than that a weight shows when no frame follows it: a frame's time on a full line.
    static constexpr int quietLineGraceMs = 13;

    static inline const QString successTitle = QStringLiteral("Амжилттай");
    static inline const QString successMessage = QStringLiteral("Баталгаажуулалт амжилттай");
    static inline const QString failureTitle = QStringLiteral("Алдаа");
    // A receipt the server did not answer for, kept in the outbox.
    static inline const QString keptTitle = QStringLiteral("Хадгалсан");
    static inline const QString keptMessage = QStringLiteral("Сервер холбогдоход автоматаар илгээнэ");
    // The local database refused a first weighing.
    static inline const QString firstWeighingNotStoredMessage = QStringLiteral("Эхний жинг хадгалж чадсангүй");
    // The receipt's commercial fields: they stay for the next truck after a receipt or a first weighing, where
    // everything of the truck itself (plate, weights, trailers, containers, driver, receipt number) is cleared.
    static inline const QStringList carriedKeys = {QStringLiteral("contractNo"),   QStringLiteral("receiptDate"),
                                                   QStringLiteral("supplierName"), QStringLiteral("buyerName"),
                                                   QStringLiteral("productName"),  QStringLiteral("routeName"),
                                                   QStringLiteral("transportName")};
    // The list's "how long ago" and its overstay mark follow the clock this often.
    static constexpr int siteListRefreshMs = 60 * 1000;

    static constexpr int itemGap = 20;
    static constexpr int panelWidth = 1180;
    static constexpr int panelRadius = 10;
    static constexpr int panelPadding = 20;
    // Space kept above and below a field that the list scrolls into view.
    static constexpr int focusedFieldMargin = 20;

    explicit ScalePage(AppContext& context, QWidget* parent = nullptr);
    ~ScalePage() override;

    const QString& weightText() const { return m_weightText; }
    // The checked reading the weight text shows; none before the first one.
    const std::optional<WeightReading>& weightReading() const { return m_reading; }
    WeightState weightState() const { return m_weightState; }
    bool isWeightStable() const { return m_weightStable; }
    bool isBusy() const { return m_busy; }
    // Reaches the page's form-state holder.
    QObject* formHandle() const { return m_formHandle; }

    // Validates the form and, when every field passes, sends the receipt. A press while a send is under
    // way is ignored (it would store the same receipt twice); a receipt whose number was stored or kept today
    // (the journal knows), or the receipt just stored typed again, asks "Энэ баримтыг дахин илгээх үү?" first,
    // and only "Тийм, дахин илгээх" sends it: the same receipt still waiting in the outbox under its own key
    // (the server stores it once), any other as a new receipt under a new key.
    void onSubmit();
    // The success banner.
    void showSnackbar();

    // Stores the form's first weighing of its plate with the captured weight, then clears the form. A plate
    // that fails its check, no captured weight, or a plate already on site stores nothing and says why.
    void storeFirstWeighing();
    // Fills the form with the vehicle's first weighing; the confirmation of that receipt completes it.
    void chooseVehicle(const VehicleOnSite& vehicle);
    // The vehicle whose first weighing the form holds, while its plate is in the plate field.
    const std::optional<VehicleOnSite>& chosenVehicle() const { return m_chosen; }
    // The plate's stored empty weight into "Ачаагүй жин", when it has one young enough.
    void takeStoredTare();
    const OnSiteSettings& onSiteSettings() const { return m_onSiteSettings; }

Q_SIGNALS:
    // The weight text was replaced by a reading's weight; the screen follows within a redraw interval and a
    // frame's time.
    void weightTextChanged(const QString& weightText);
    // The reading step has done what it does: the page is attached to the line, or it never will be.
    void readingStepEnded();
    // A submission that got past validation has ended, stored or not (the page's state already shows it).
    void submissionEnded(bool stored);

private:
    // The reading step: opens the saved port through the process's indicator connection and attaches
    // the page to it. Reports nothing to the operator; lookup and configuration failures are logged.
    QCoro::Task<> _readIndicator();
    // The reading handler: the weight text becomes the reading's weight.
    void _onReading(const WeightReading& reading);
    // The indicator's PRINT key: "Жин авах" on the weight field the operator chose last, when the weight can be
    // taken; logged either way.
    void _onPrintKey(const WeightReading& reading);
    // What the page makes of its weight now.
    WeightVerdict _verdict() const;
    // The reading's weight as the panel shows it: none for a fault the indicator reports.
    static QString shownText(const WeightReading& reading);
    // Takes the attached line's state and newest reading, and shows them at once.
    void _takeLineState();
    // Follows the connection's weight state.
    void _onWeightState();
    // Redraws now when the redraw interval has passed since the last redraw; otherwise the next frame after
    // it does, or, when none comes, a timer shortly after.
    void _scheduleRedraw();
    // Validates the form and sends its receipt, after asking when it is the one just stored.
    void _submit();
    // Sends the receipt, or completes the chosen vehicle with it, and keeps the weights' sources for its ticket.
    void _send(const Json& body, const Ticket::WeightSources& sources,
               const std::optional<OnSiteCompletion>& completion);
    // The chosen vehicle's completion by the saved form, when its plate is still the one in the form.
    std::optional<OnSiteCompletion> _completion() const;
    // Every field back to how a new page has it, and no vehicle chosen.
    void _clearForm();
    // The form for the next truck: the vehicle, its trailers and containers, the driver and the receipt number
    // are cleared, the commercial fields stay (carriedKeys) and are remembered as carried over.
    void _clearForTheNextTruck();
    // What the form holds of the truck on the bridge: every value but the weights and the commercial fields
    // carried over unchanged from the truck before.
    FormValues _truckValues() const;
    // Keeps what the form holds in the draft for the next weighing page, or drops the draft when nobody is signed
    // in (a logout).
    void _keepDraft();
    // Takes up the draft the last weighing page of this operator left.
    void _takeUpDraft();
    // The list of vehicles on site as the local database has them now.
    void _showVehiclesOnSite();
    // Follows the plate: the note that it is on site, the stored empty weight it has, the chosen vehicle.
    void _onPlateChanged(const QString& plate);
    void _removeFromSite(const VehicleOnSite& vehicle, const QString& reason);
    // Shows what the submission reports: the busy flag, the banners, the pictures and the ticket.
    void _followSubmission();
    // Follows the run's lane, when one is configured.
    void _followLane();
    // Scrolls the list so that the field holding the keyboard focus (with its caption and message) shows.
    void _showFocusedField();
    // Brings the screen in line with the page's state.
    void _redraw();
    void _buildLayout();

    AppContext& m_context;
    const OnSiteSettings m_onSiteSettings;
    QString m_weightText = initialWeightText;
    std::optional<WeightReading> m_reading;
    // Until the reading step knows better, the weight shown is not the scale's.
    WeightState m_weightState = WeightState::stale;
    bool m_weightStable = false;
    bool m_busy = false;
    FormState* m_form;
    QPointer<QObject> m_formHandle;
    // The receipt's way to the server; the busy flag is set while any of its sends runs.
    ReceiptSubmission* m_submission;
    QPointer<IndicatorConnection> m_connection;
    QTimer* m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    QScrollArea* m_list = nullptr;
    CameraStrip* m_cameraStrip = nullptr;
    ScaleInfo* m_scaleInfo = nullptr;
    VehicleInfo* m_vehicleInfo = nullptr;
    SiteVehiclesPanel* m_sitePanel = nullptr;
    QTimer* m_siteListTimer;
    std::optional<VehicleOnSite> m_chosen;
    // The commercial fields as the last receipt or first weighing left them for the next truck.
    FormValues m_carried;
    // The weights' sources of the receipt last confirmed, for its ticket.
    std::optional<Ticket::WeightSources> m_sentSources;
};
