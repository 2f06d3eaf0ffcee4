#pragma once

#include "indicator/line_detector.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class Button;
class DropdownField;
class LineDetector;
class QLabel;
class QLineEdit;
struct JournalCheck;
struct AppContext;

// Where the operator chooses the scale indicator's COM port: the ports present, listed anew on every
// redraw, in a drop-down whose choice is saved at once; the ticket printer (the system's printers and "PDF
// файл", "Printer" for none), saved at once too; what the indicator's line speaks (the preference
// `indicatorProtocol`) and whether its line sends check bytes (`indicatorCheckBytes`), saved at once and taken by
// the next weighing page; under the port the line's speed, data bits, parity and stop bits, saved at once and
// taken at the port's next open; "Шугам таних", which borrows the port from the indicator connection, listens
// for how the line is set and, once the installer confirms what it found, saves it; and
// "Хадгалах", which re-enters through the splash page so that a new weighing page opens the chosen port.
// Below them, in small print: the site server's address (an administrator's setting, read-only here), where the log
// is, the journal's state (a line "Журнал эвдэрсэн байна" with the first bad row's number
// in the error colour when the verification in the background found it broken, a quiet line when it verified,
// nothing before) and what identifies the running software (version, source revision, the executable's SHA-256,
// read once on a thread of its own). Made each time the drawer opens; after its first frame it reads the saved
// port once.
class SettingsDrawer final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsDrawer(AppContext& context, QWidget* parent = nullptr);
    // A detection under way is stopped and the port given back.
    ~SettingsDrawer() override;

    // The port shown as chosen: the saved one, once it was read after the first frame.
    const std::optional<QString>& selectedPort() const { return m_selectedPort; }
    DropdownField* portSelector() const { return m_portSelector; }
    DropdownField* printerSelector() const { return m_printerSelector; }
    DropdownField* protocolSelector() const { return m_protocolSelector; }
    DropdownField* checkBytesSelector() const { return m_checkBytesSelector; }
    DropdownField* baudSelector() const { return m_baudSelector; }
    DropdownField* dataBitsSelector() const { return m_dataBitsSelector; }
    DropdownField* paritySelector() const { return m_paritySelector; }
    DropdownField* stopBitsSelector() const { return m_stopBitsSelector; }
    Button* saveButton() const { return m_saveButton; }
    Button* findLineButton() const { return m_findLineButton; }
    // What the line detection is doing or found.
    QLabel* lineDetectionStatus() const { return m_lineStatus; }
    Button* takeFoundLineButton() const { return m_takeFoundLine; }
    Button* dropFoundLineButton() const { return m_dropFoundLine; }
    bool isFindingLine() const;

    static inline const QString findLineCaption = QStringLiteral("Шугам таних");
    static inline const QString noPortToFindText = QStringLiteral("Эхлээд пүүгээ сонгоно уу.");
    static inline const QString lineNotFoundText =
        QStringLiteral("Жин уншигдсангүй: 1200-19200 бодын хурдаар 8N1, 7E1, 7O1 тохиргоо бүрийг сонсож үзсэн. "
                       "Кабель, пүү, индикаторын гаралтыг шалгаад дахин оролдоно уу.");
    static inline const QString portNotOpenedText =
        QStringLiteral("Пүүг нээж чадсангүй. Өөр програм ашиглаж байж магадгүй.");
    static inline const QString lineKeptText = QStringLiteral("Тохиргоог өөрчилсөнгүй.");
    // "Олдлоо: text, 9600 7E1. Уншсан жин: 035000 кг." and the like.
    static QString foundLineText(const LineFound& found);
    QLabel* journalStatus() const { return m_journalStatus; }
    // The section "Зам": the lane's module (`laneModbus`, empty for none) and its unit id (`laneUnitId`).
    QLineEdit* laneModbusField() const { return m_laneModbus; }
    QLineEdit* laneUnitField() const { return m_laneUnit; }
    QLabel* laneError() const { return m_laneError; }
    QLabel* softwareIdentity() const { return m_softwareIdentity; }

    static inline const QString journalBrokenText = QStringLiteral("Журнал эвдэрсэн байна");
    // The journal line for what a verification found: "Журнал эвдэрсэн байна (№ 3-р мөр)" or "Журнал бүтэн: 12
    // мөр".
    static QString journalLine(const JournalCheck& check);

    // Saves `port` as the scale indicator's port; completes when the session store has it.
    QCoro::Task<> onChangeSerialPort(QString port);

    static constexpr int outerMargin = 30;
    static constexpr int panelRadius = 15;
    static constexpr int panelPadding = 20;
    static constexpr int titlePixelSize = 16;
    static constexpr int entryPixelSize = 16;
    static constexpr int logPathPixelSize = 12;
    static constexpr int printerEntryIndent = 10;
    static constexpr int captionPixelSize = 12;

Q_SIGNALS:
    // The line detection ended: found, found nothing, or could not use the port.
    void lineDetectionEnded();
    // The saved port was read after the first frame and the drawer redrawn with it.
    void savedPortRead();
    // A chosen port reached the session store (or failed to).
    void portChangeEnded(const QString& port);

private:
    // Lists the ports again and brings both selectors in line with the state.
    void _redraw();
    void _fillPrinters();
    void _fillProtocols();
    // The line's four selectors and the check-bytes selector show what the preferences hold.
    void _fillLine();
    // Saves one indicator preference at once; the next weighing page or open takes it.
    void _saveIndicatorPreference(const char* key, const QString& value);
    QCoro::Task<> _readSavedPort();
    void _onPortActivated(int index);
    void _save();
    void _findLine();
    // The detection has ended: the port goes back to the indicator connection.
    void _endLineDetection(const QString& status);
    void _takeFoundLine();
    void _showJournalCheck(const JournalCheck& check);
    // Saves the section "Зам" when it reads as a module (or is empty: no lane) and hands it to the run's lane;
    // otherwise shows "Алдаа!" and keeps what was saved.
    void _saveLane();
    void _showIdentity();

    AppContext& m_context;
    std::optional<QString> m_selectedPort;
    // The entry the operator chose in this drawer; it is what the selector shows from then on.
    std::optional<QString> m_chosenPort;
    DropdownField* m_portSelector;
    DropdownField* m_printerSelector;
    DropdownField* m_protocolSelector;
    DropdownField* m_checkBytesSelector;
    DropdownField* m_baudSelector;
    DropdownField* m_dataBitsSelector;
    DropdownField* m_paritySelector;
    DropdownField* m_stopBitsSelector;
    Button* m_saveButton;
    QLineEdit* m_laneModbus;
    QLineEdit* m_laneUnit;
    QLabel* m_laneError;
    Button* m_findLineButton;
    QLabel* m_lineStatus;
    QWidget* m_foundLineAnswers;
    Button* m_takeFoundLine;
    Button* m_dropFoundLine;
    LineDetector* m_lineDetector = nullptr;
    std::optional<LineFound> m_foundLine;
    // The drawer borrowed the indicator connection's port and owes it back.
    bool m_borrowsPort = false;
    QLabel* m_journalStatus;
    QLabel* m_softwareIdentity;
};
