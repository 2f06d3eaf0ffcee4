#pragma once

#include <QCoroTask>
#include <QWidget>

class BusySpinner;
struct AppContext;

// The first screen of every run, and the one shown after each sign-in, logout and port save: the whole
// window in `colorBlue` with a white busy spinner in its centre. Once after its first frame it asks the
// server whether the stored token is still accepted and pushes the main page or the login screen.
class SplashPage final : public QWidget {
    Q_OBJECT

public:
    explicit SplashPage(AppContext& context, QWidget* parent = nullptr);

    BusySpinner* spinner() const { return m_spinner; }

    static constexpr int spinnerDiameter = 36;
    static constexpr qreal spinnerStroke = 4;

Q_SIGNALS:
    // The check ended and the next screen was pushed (tests wait for this).
    void sessionChecked(bool accepted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> _checkSession();

    AppContext& m_context;
    BusySpinner* m_spinner;
};
