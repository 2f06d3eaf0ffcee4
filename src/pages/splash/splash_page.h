#pragma once

#include <QWidget>

struct AppContext;

// Placeholder until the screen is built: shows its name only.
class SplashPage final : public QWidget {
    Q_OBJECT

public:
    explicit SplashPage(AppContext& context, QWidget* parent = nullptr);

private:
    AppContext& m_context;
};
