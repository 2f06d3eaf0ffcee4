#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class IndicatorConnection;
class QLabel;
struct AppContext;

// The weighing page. Its state is the weight text that the weight panel shows, the busy flag of the
// confirm control and the handle of its form. After its first frame it reads the saved scale indicator
// port once and, from then on, takes each frame's weight while it is the page on screen.
class ScalePage final : public QWidget {
    Q_OBJECT

public:
    // What the weight panel shows before the first frame.
    static inline const QString initialWeightText = QStringLiteral("000000");

    explicit ScalePage(AppContext& context, QWidget* parent = nullptr);
    ~ScalePage() override;

    const QString& weightText() const { return m_weightText; }
    bool isBusy() const { return m_busy; }
    // Reaches the page's form-state holder once the weighing form stands; empty until then.
    QObject* formHandle() const { return m_formHandle; }

Q_SIGNALS:
    // The weight text was replaced by a frame's weight (already on screen when this is emitted).
    void weightTextChanged(const QString& weightText);
    // The reading step has done what it does: the page is attached to the line, or it never will be.
    void readingStepEnded();

private:
    // The reading step: opens the saved port through the process's indicator connection and attaches
    // the page to it. Reports nothing to the operator; lookup and configuration failures are logged.
    QCoro::Task<> _readIndicator();
    // The frame handler: the weight text becomes the frame's weight.
    void _onFrame(const QString& frame);
    // Brings the screen in line with the page's state.
    void _redraw();
    void _buildLayout();

    AppContext& m_context;
    QString m_weightText = initialWeightText;
    bool m_busy = false;
    QPointer<QObject> m_formHandle;
    QPointer<IndicatorConnection> m_connection;
    QLabel* m_weightLabel = nullptr;
};
