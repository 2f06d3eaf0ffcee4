#pragma once

#include <QVariantMap>
#include <QWidget>
#include <functional>

class QLabel;
class QTimer;

// success green, error red, info blue; warning yellow (something waits for the operator, nothing failed).
enum class AlertKind { success, error, info, warning };

// The top alert banner: laid over every screen at the top of the window. Showing it with a title, a
// message, a kind and a payload replaces what it showed before; it hides by itself after a few seconds.
// Tapping it hands the payload to the tap action and hides it.
class AlertBanner final : public QWidget {
    Q_OBJECT

public:
    using TapAction = std::function<void(const QVariantMap& payload)>;
    static constexpr int visibleMilliseconds = 4000;
    // Longer texts are cut (a server's message can be anything).
    static constexpr qsizetype maxTextLength = 500;

    explicit AlertBanner(QWidget* parent = nullptr);

    void showAlert(AlertKind kind, const QString& title, const QString& message, const QVariantMap& payload = {});
    void setTapAction(TapAction action) { m_tapAction = std::move(action); }

    AlertKind kind() const { return m_kind; }
    QString title() const;
    QString message() const;

    // Places the banner at the top of the host, centred.
    void placeInHost(const QSize& hostSize);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_message;
    QTimer* m_hideTimer;
    AlertKind m_kind = AlertKind::info;
    QVariantMap m_payload;
    TapAction m_tapAction;
};
