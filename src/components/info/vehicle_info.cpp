/*
 * Builds the vehicle section of the weighing form: the plate, then the unladed, full and net
 * weights, each weight with a line telling where it came from. A weight enters by typing, by
 * capture from the scale or through fillWeight, and its source is kept beside the text in
 * m_weights. Changes to a weight's text end in showSource, which redraws the source line and, for
 * the two truck weights, recomputes the net one. A changed plate runs through followPlate, which
 * empties weights that belong to another truck. The code finds a weight by its field's object
 * name, which has to equal the form key.
 */
#include "components/info/vehicle_info.h"

#include "components/info/section_layout.h"
#include "components/ui/button.h"
#include "components/ui/form_text_field.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "indicator/weight_reading.h"
#include "localdb/plate_key.h"
#include "localdb/vehicles_on_site.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kNotePixelSize = 12;

// A weight of one truck: measured on the bridge, its first weighing or its stored empty weight.
bool belongsToAPlate(const WeightSource& source) {
    // Decided by exclusion, so a new kind of source counts as one truck's weight and is emptied on
    // a plate change unless it is listed here.
    return source.kind != WeightSource::Kind::typed && source.kind != WeightSource::Kind::computed;
}

// No value and text that gives no weight both come back as nullopt, so callers need a single test.
std::optional<qint64> kilogramsIn(const FieldValue& value) {
    return value ? WeightText::kilograms(*value) : std::nullopt;
}

} // namespace

VehicleInfo::VehicleInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vehicleInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Автомашин"));
    FormTextField* plate =
        makeSectionTextField(form, {VehicleInfo::plateKey, QStringLiteral("Улсын дугаар"), validatePlateNo}, this);
    m_plate = plate;
    layout->addWidget(plate);
    m_onSiteNote = new QPushButton(VehiclesOnSite::alreadyOnSiteMessage, this);
    m_onSiteNote->setObjectName(QStringLiteral("onSiteNote"));
    m_onSiteNote->setCursor(Qt::PointingHandCursor);
    m_onSiteNote->setFlat(true);
    m_onSiteNote->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: %1px 0 0 %2px; text-align: left; color: %3;"
                       " font-size: %4px; text-decoration: underline; }")
            .arg(sourceGap)
            .arg(FormFieldFrame::boxPaddingHorizontal)
            .arg(AppColors::colorBlue.name())
            .arg(kNotePixelSize));
    // Hidden, the note takes no room in the column; setOnSiteNote alone brings it up.
    m_onSiteNote->hide();
    connect(m_onSiteNote, &QPushButton::clicked, this, &VehicleInfo::onSiteNotePressed);
    layout->addWidget(m_onSiteNote);
    // The weights follow the plate before plateChanged goes out, so its listeners already find the
    // other truck's weights emptied.
    connect(plate->input(), &QLineEdit::textChanged, this, [this](const QString& text) {
        followPlate(text);
        Q_EMIT plateChanged(text);
    });
    layout->addSpacing(SectionMetrics::fieldGap);

    // The field has to be stored in m_weights before withCaptureButton and addSourceLine run,
    // since both look it up there.
    m_weights[unladedIndex].field =
        makeSectionTextField(form, {VehicleInfo::unladedKey, QStringLiteral("Ачаагүй жин"), validateWeight}, this);
    layout->addWidget(withCaptureButton(m_weights[unladedIndex].field, m_captureUnladed));
    layout->addWidget(addSourceLine(m_weights[unladedIndex]));
    layout->addSpacing(SectionMetrics::fieldGap);
    // The full weight's check also compares it with the unladed one, whatever either's source.
    const FieldCheck fullCheck = [&form](const FieldValue& value) -> FieldMessage {
        if (FieldMessage message = validateWeight(value))
            return message;
        const std::optional<qint64> full = kilogramsIn(value);
        // Looked up each time the check runs, so it compares with the unladed weight of that
        // moment. The lambda holds the form by reference, so the form must outlive the check.
        const std::optional<qint64> unladed = kilogramsIn(form.value(VehicleInfo::unladedKey));
        const WeightSource any = WeightSource::typedByHand();
        if (full && unladed && NetWeight::of(*full, any, *unladed, any).status == NetWeight::Status::fullBelowUnladed)
            return NetWeight::fullBelowUnladedMessage;
        return std::nullopt;
    };
    m_weights[fullIndex].field =
        makeSectionTextField(form, {VehicleInfo::fullKey, QStringLiteral("Ачаатай жин"), fullCheck}, this);
    layout->addWidget(withCaptureButton(m_weights[fullIndex].field, m_captureFull));
    layout->addWidget(addSourceLine(m_weights[fullIndex]));
    layout->addSpacing(SectionMetrics::fieldGap);
    m_weights[netIndex].field =
        makeSectionTextField(form, {VehicleInfo::netKey, QStringLiteral("Цэвэр жин"), validateWeight}, this);
    layout->addWidget(m_weights[netIndex].field);
    layout->addWidget(addSourceLine(m_weights[netIndex]));
    layout->addStretch();

    // Connected only once all three weights have their field and source line: a handler for one
    // weight can go on to recompute the net weight, which touches the others.
    for (int index : {unladedIndex, fullIndex, netIndex})
        followTyping(index);
    for (int index : {unladedIndex, fullIndex})
        m_weights[index].field->input()->installEventFilter(this);
    // Both capture buttons start disabled, until a weight is handed in.
    setCapturableWeight(std::nullopt);
}

// Remembers which truck weight had the focus last. Focus moving on to the plate, the net weight or
// a button leaves the choice as it was. The event itself is passed on, so the input still handles
// its focus.
bool VehicleInfo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        for (int index : {unladedIndex, fullIndex}) {
            if (watched == m_weights[index].field->input())
                m_chosenIndex = index;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Before any focus or capture the unladed weight is the chosen one.
QString VehicleInfo::chosenWeightField() const {
    return m_weights[m_chosenIndex.value_or(unladedIndex)].field->objectName();
}

bool VehicleInfo::captureInto(const QString& fieldName) {
    const int index = indexOf(fieldName);
    // The index is tested first, so an unknown name (-1) or the net weight never reaches capture.
    // False also comes back when no weight can be captured at the moment.
    return (index == unladedIndex || index == fullIndex) && capture(index);
}

QWidget* VehicleInfo::withCaptureButton(FormTextField* field, Button*& button) {
    auto* row = new QWidget(this);
    // As tall as the field, like the fields without a button.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(captureGap);
    field->setParent(row);
    rowLayout->addWidget(field, 1, Qt::AlignTop);
    // The button stands beside the input box, as tall as it, whatever message shows under the box.
    const int index = field == m_weights[unladedIndex].field ? unladedIndex : fullIndex;
    // Written through the reference into the caller's member, which setCapturableWeight and
    // captureButton use later.
    button = new Button({.label = captureCaption,
                         .onPressed = [this, index] { capture(index); },
                         .height = field->input()->sizeHint().height()},
                        row);
    button->setObjectName(field->objectName() + QStringLiteral("Capture"));
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->setSpacing(0);
    // The top margin equals the caption's height plus its gap, which brings the button level with
    // the input box and not with the caption.
    buttonColumn->setContentsMargins(
        0, field->findChild<QLabel*>(QStringLiteral("label"))->sizeHint().height() + FormFieldFrame::captionGap, 0, 0);
    buttonColumn->addWidget(button, 0, Qt::AlignTop);
    rowLayout->addLayout(buttonColumn);
    return row;
}

QLabel* VehicleInfo::addSourceLine(Weight& weight) {
    weight.sourceLine = makeStyledLabel(QString(), sourcePixelSize, QFont::Normal, ToolkitColors::grey700, this);
    weight.sourceLine->setObjectName(weight.field->objectName() + QStringLiteral("Source"));
    weight.sourceLine->setTextFormat(Qt::PlainText);
    weight.sourceLine->setContentsMargins(FormFieldFrame::boxPaddingHorizontal, sourceGap, 0, 0);
    // One line high even while empty, so a source appearing moves nothing below it.
    weight.sourceLine->setMinimumHeight(weight.sourceLine->fontMetrics().height() + sourceGap);
    return weight.sourceLine;
}

// Uses two signals: textEdited fires for the user's edits only, textChanged also for setText and
// clear. The first marks a weight as typed, the second forgets the source of an emptied one and
// redraws.
void VehicleInfo::followTyping(int index) {
    QLineEdit* input = m_weights[index].field->input();
    // Only the operator's own typing makes a weight typed (textEdited); what is filled in here keeps its source.
    connect(input, &QLineEdit::textEdited, this, [this, index](const QString& text) {
        m_weights[index].source =
            text.isEmpty() ? std::nullopt : std::optional<WeightSource>(WeightSource::typedByHand());
        m_weights[index].forPlate.clear();
        m_weights[index].clearedByPlate = false;
        showSource(index);
    });
    connect(input, &QLineEdit::textChanged, this, [this, index](const QString& text) {
        if (text.isEmpty()) {
            m_weights[index].source.reset();
            m_weights[index].forPlate.clear();
        }
        showSource(index);
    });
}

void VehicleInfo::setCapturableWeight(std::optional<qint64> kilograms) {
    m_capturable = kilograms;
    m_captureUnladed->setEnabled(kilograms.has_value());
    m_captureFull->setEnabled(kilograms.has_value());
}

Button* VehicleInfo::captureButton(const QString& fieldName) const {
    if (fieldName == VehicleInfo::unladedKey)
        return m_captureUnladed;
    if (fieldName == VehicleInfo::fullKey)
        return m_captureFull;
    return nullptr;
}

int VehicleInfo::indexOf(const QString& fieldName) const {
    for (int index : {unladedIndex, fullIndex, netIndex})
        if (m_weights[index].field->objectName() == fieldName)
            return index;
    return -1;
}

// An empty field has no source, even if one is still recorded. Text without a recorded source
// counts as typed by hand.
std::optional<WeightSource> VehicleInfo::source(const QString& fieldName) const {
    const int index = indexOf(fieldName);
    if (index < 0 || m_weights[index].field->input()->text().isEmpty())
        return std::nullopt;
    return m_weights[index].source.value_or(WeightSource::typedByHand());
}

Ticket::WeightSources VehicleInfo::sources() const {
    // An empty weight is given as typed, so the result has a source in all three places.
    const auto of = [this](const QString& key) { return source(key).value_or(WeightSource::typedByHand()); };
    return {of(VehicleInfo::unladedKey), of(VehicleInfo::fullKey), of(VehicleInfo::netKey)};
}

void VehicleInfo::fillWeight(const QString& fieldName, qint64 kilograms, const WeightSource& source) {
    const int index = indexOf(fieldName);
    if (index < 0)
        return;
    // The source first: the text's change shows it.
    m_weights[index].source = source;
    m_weights[index].clearedByPlate = false;
    // Stays empty while the plate is incomplete; followPlate then ties the weight to the first
    // complete plate.
    m_weights[index].forPlate = belongsToAPlate(source) ? completePlateKey() : QString();
    m_weights[index].field->input()->setText(QString::number(kilograms));
    // Needed when the same number is already there: setText then emits no textChanged, and the new
    // source would not show.
    showSource(index);
}

std::optional<VehicleInfo::Captured> VehicleInfo::capturedWeight() const {
    std::optional<Captured> latest;
    for (int index : {unladedIndex, fullIndex}) {
        const Weight& weight = m_weights[index];
        const std::optional<qint64> kg = WeightText::kilograms(weight.field->input()->text());
        if (!kg || !weight.source || weight.source->kind != WeightSource::Kind::scale)
            continue;
        // The later capture wins, and on equal times the full weight, being second in the loop.
        // Unladed at 10:00 and full at 10:20 gives the full one.
        if (!latest || weight.source->at >= latest->source.at)
            latest = Captured{weight.field->objectName(), *kg, *weight.source};
    }
    return latest;
}

VehicleInfo::WeightStates VehicleInfo::weightStates() const {
    WeightStates states;
    for (int index : {unladedIndex, fullIndex, netIndex})
        states[index] = {m_weights[index].source, m_weights[index].forPlate, m_weights[index].clearedByPlate};
    return states;
}

// The texts must be back in the fields first: an empty field gets no source or plate here, only
// its note.
void VehicleInfo::restoreWeightStates(const WeightStates& states) {
    for (int index : {unladedIndex, fullIndex, netIndex}) {
        Weight& weight = m_weights[index];
        const bool empty = weight.field->input()->text().isEmpty();
        weight.source = empty ? std::nullopt : states[index].source;
        weight.forPlate = empty ? QString() : states[index].forPlate;
        weight.clearedByPlate = states[index].clearedByPlate;
    }
    // A second loop, because showing a truck weight recomputes the net one. Done before the net
    // weight's source is restored, that could overwrite a net weight the operator typed.
    for (int index : {unladedIndex, fullIndex, netIndex})
        showSource(index);
}

QString VehicleInfo::completePlateKey() const {
    const QString plate = m_plate->input()->text();
    // validatePlateNo answers a message for a plate it rejects, so a message means there is no
    // complete key.
    return validatePlateNo(plate) ? QString() : PlateKey::of(plate);
}

void VehicleInfo::followPlate(const QString& plate) {
    // Emptying the field is no other truck yet: the plate typed next decides.
    if (PlateKey::of(plate).isEmpty())
        return;
    const QString complete = completePlateKey();
    for (int index : {unladedIndex, fullIndex}) {
        Weight& weight = m_weights[index];
        if (!weight.source || !belongsToAPlate(*weight.source) || weight.field->input()->text().isEmpty())
            continue;
        // Taken before the plate was complete: the weight joins the plate as soon as one is, and
        // until then this stores an empty key again.
        if (weight.forPlate.isEmpty()) {
            weight.forPlate = complete;
            continue;
        }
        // Keys are compared, not texts, so an edit that leaves the key the same keeps the weight.
        // An edit that changes it, even by one deleted character, empties the field.
        if (weight.forPlate == PlateKey::of(plate))
            continue;
        weight.field->input()->clear();
        // Set after clear(), whose textChanged handler has already redrawn the line without the
        // note; hence the second showSource.
        weight.clearedByPlate = true;
        showSource(index);
    }
}

void VehicleInfo::clearPlateNotes() {
    for (Weight& weight : m_weights)
        weight.clearedByPlate = false;
    for (int index : {unladedIndex, fullIndex, netIndex})
        showSource(index);
}

void VehicleInfo::setOnSiteNote(bool shown) {
    m_onSiteNote->setVisible(shown);
}

bool VehicleInfo::capture(int index) {
    // The choice is remembered even when the capture is refused below.
    m_chosenIndex = index;
    // The button may still be pressed in the moment the weight stops being capturable.
    if (!m_capturable)
        return false;
    const QString fieldName = m_weights[index].field->objectName();
    const qint64 kilograms = *m_capturable;
    const WeightSource source = WeightSource::fromScale(QDateTime::currentDateTimeUtc());
    fillWeight(fieldName, kilograms, source);
    // Sent last, so listeners find the field, its source and the net weight already updated.
    Q_EMIT weightCaptured(fieldName, kilograms, source);
    return true;
}

void VehicleInfo::showSource(int index) {
    const std::optional<WeightSource> shown = source(m_weights[index].field->objectName());
    // A source goes before the note, so the note about the changed plate shows only while the
    // field is empty.
    m_weights[index].sourceLine->setText(shown                             ? shown->fieldText()
                                         : m_weights[index].clearedByPlate ? plateChangedNote
                                                                           : QString());
    // Leaving out the net weight ends the loop: updateNetWeight fills or clears the net field,
    // which calls showSource again for that index.
    if (index != netIndex)
        updateNetWeight();
}

void VehicleInfo::updateNetWeight() {
    Weight& net = m_weights[netIndex];
    // The operator's own net weight stays until he clears it.
    if (net.source && net.source->kind == WeightSource::Kind::typed && !net.field->input()->text().isEmpty())
        return;
    const std::optional<qint64> full = WeightText::kilograms(m_weights[fullIndex].field->input()->text());
    const std::optional<qint64> unladed = WeightText::kilograms(m_weights[unladedIndex].field->input()->text());
    if (full && unladed) {
        // A field with text always has a source, so both can be dereferenced once the two weights
        // are read.
        const NetWeight weight =
            NetWeight::of(*full, *source(VehicleInfo::fullKey), *unladed, *source(VehicleInfo::unladedKey));
        if (weight.status == NetWeight::Status::computed) {
            fillWeight(VehicleInfo::netKey, weight.kg, WeightSource::computedNet());
            return;
        }
    }
    // A net weight computed from weights that changed since no longer holds: the operator types it.
    if (net.source && net.source->kind == WeightSource::Kind::computed)
        net.field->input()->clear();
}
